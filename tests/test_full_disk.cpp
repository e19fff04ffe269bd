// A real full disk: the archive rebuild and the batch export write into a 4 MiB memory file
// system that the test mounts (as root only; otherwise the tests are skipped). Both must end
// with one error message and no success message, leave the open archive as it was and remove
// the file they could not finish.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/document.h"
#include "app/object_commands.h"
#include "support/object_fixtures.h"
#include "support/scripted_desktop.h"

namespace quillon::test {
namespace {
using namespace quillon::objtest;

namespace fs = std::filesystem;

// A 4 MiB tmpfs mounted on a fresh folder, unmounted when done.
class cSmallDisk {
public:
    explicit cSmallDisk(fs::path dir) : m_dir(std::move(dir)) {
        fs::create_directories(m_dir);
        if (::geteuid() != 0) {
            m_why = "mounting a small file system needs root";
            return;
        }
        if (::mount("tmpfs", m_dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0) {
            m_why = std::string("mount failed: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
    }
    ~cSmallDisk() {
        if (m_mounted) ::umount2(m_dir.c_str(), MNT_DETACH);
    }
    cSmallDisk(const cSmallDisk&) = delete;
    cSmallDisk& operator=(const cSmallDisk&) = delete;

    bool Mounted() const { return m_mounted; }
    const std::string& Why() const { return m_why; }
    const fs::path& Path() const { return m_dir; }

private:
    fs::path m_dir;
    bool m_mounted = false;
    std::string m_why;
};

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        disk = std::make_unique<cSmallDisk>(tmp / "small");
        if (!disk->Mounted()) GTEST_SKIP() << disk->Why();
    }
    void TearDown() override {
        doc.Close();
        disk.reset();
    }

    void Open(const std::vector<tFixtureObject>& objects) {
        archive = tmp / "game.afs";
        WriteAfsFixture(archive, objects);
        ASSERT_TRUE(doc.Open(archive.string()).IsOk());
        before = ReadAll(archive);
    }
    void Run(void (*command)(tCommandContext&)) {
        tCommandContext ctx{.desktop = desktop,
                            .doc = doc,
                            .openFile = [this](const std::string& p) { opened.push_back(p); },
                            .kind = kKindArchiveRoot};
        command(ctx);
    }
    std::vector<std::string> FilesOnDisk() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(disk->Path())) names.push_back(e.path().filename().string());
        return names;
    }

    cTempDir tmp;  // on the ordinary disk: the open archive and the import folder
    std::unique_ptr<cSmallDisk> disk;
    cScriptedDesktop desktop;
    cDocument doc;
    fs::path archive;
    std::vector<uint8_t> before;
    std::vector<std::string> opened;
};

constexpr size_t kMiB = size_t(1) << 20;

TEST_F(FullDisk, RebuildIntoAFullDiskFailsCleanly) {
    Open({{"a.bin", Pattern(1000, 1)}, {"b.bin", Pattern(3000, 2)}, {"c.bin", Pattern(10, 3)}});
    const fs::path folder = tmp / "in";
    fs::create_directories(folder);
    WriteAll(folder / "b.bin", Pattern(5 * kMiB, 7));  // does not fit its room: a rebuild, larger than the disk
    const fs::path target = disk->Path() / "new.afs";
    desktop.folders.push_back(folder.string());
    desktop.files.push_back(target.string());
    Run(ImportObjects);

    EXPECT_EQ(desktop.Log(),
              (std::vector<std::string>{std::string("AFS Resize: ") + objmsg::kResizeQuestion,
                                        "Error: Unable to write the new archive " + target.string() +
                                            ".\rNo file was replaced; the open archive was not changed."
                                            "\rNo space left on device"}));  // the system's reason
    ASSERT_EQ(desktop.messages.size(), 2u);
    EXPECT_EQ(desktop.messages[1].icon, eIcon::Error);
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(FilesOnDisk().empty());
    EXPECT_EQ(ReadAll(archive), before);
}

TEST_F(FullDisk, BatchExportToAFullDiskFailsCleanly) {
    // 1.5 MiB each: the first two fit in 4 MiB, the third does not.
    Open({{"a.bin", Pattern(3 * kMiB / 2, 1)}, {"b.bin", Pattern(3 * kMiB / 2, 2)}, {"c.bin", Pattern(3 * kMiB / 2, 3)},
          {"d.bin", Pattern(10, 4)}});
    desktop.folders.push_back(disk->Path().string());
    Run(ExportObjects);

    EXPECT_EQ(desktop.Log(),
              std::vector<std::string>{"Error: Unable to write " + (disk->Path() / "c.bin").string()});
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].icon, eIcon::Error);
    // The objects written in full stay; the one cut short by the full disk is removed, and
    // nothing after it is tried.
    EXPECT_EQ(ReadAll(disk->Path() / "a.bin"), Pattern(3 * kMiB / 2, 1));
    EXPECT_EQ(ReadAll(disk->Path() / "b.bin"), Pattern(3 * kMiB / 2, 2));
    EXPECT_FALSE(fs::exists(disk->Path() / "c.bin"));
    EXPECT_FALSE(fs::exists(disk->Path() / "d.bin"));
    EXPECT_EQ(ReadAll(archive), before);
}

TEST_F(FullDisk, ExportOfOneObjectToAFullDiskFailsCleanly) {
    Open({{"a.bin", Pattern(10, 1)}, {"big.bin", Pattern(5 * kMiB, 2)}});
    const fs::path out = disk->Path() / "big.bin";
    desktop.files.push_back(out.string());
    tCommandContext ctx{.desktop = desktop,
                        .doc = doc,
                        .openFile = [this](const std::string& p) { opened.push_back(p); },
                        .kind = 1};
    ExportObject(ctx);
    EXPECT_EQ(desktop.Log(), std::vector<std::string>{"Error: Unable to write " + out.string()});
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(ReadAll(archive), before);
}

}  // namespace
}  // namespace quillon::test
