// In-place writes of object bytes on an archive whose table is damaged: an object placed past
// the end of the file, or over the archive's own directory or table. Nothing may be written
// there: the file would grow, or lose the records that describe it.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/object_bounds.h"
#include "app/object_commands.h"
#include "app/patch_commands.h"
#include "core/afs_file.h"
#include "core/le.h"
#include "patch/patch_region.h"
#include "support/object_fixtures.h"
#include "support/scripted_desktop.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;
using objtest::Pattern;
using objtest::ReadAll;
using objtest::WriteAll;

class ReviewInPlace : public ::testing::Test {
protected:
    // Three objects, the directory after the last one.
    void SetUp() override {
        archive = tmp / "game.afs";
        offsets = objtest::WriteAfsFixture(archive, {{"a.bin", Pattern(1000, 1)}, {"b.bin", Pattern(3000, 2)},
                                                     {"c.bin", Pattern(10, 3)}});
        good = ReadAll(archive);
        dirOffset = le::U32(&good[offsets[0] - 8]);
    }
    // The good archive with the table offsets of the given objects replaced, opened.
    void OpenDamaged(std::vector<std::pair<uint32_t, uint32_t>> entries) {
        doc.Close();
        std::vector<uint8_t> bytes = good;
        for (auto [index, offset] : entries) le::Put32(&bytes[8 + 8 * index], offset);
        WriteAll(archive, bytes);
        before = bytes;
        ASSERT_TRUE(doc.Open(archive.string()).IsOk());
    }
    tCommandContext Ctx(int kind) {
        return {.desktop = desktop,
                .doc = doc,
                .openFile =
                    [this](const std::string& p) {
                        opened.push_back(p);
                        doc.Open(p);
                    },
                .kind = kind};
    }
    // A patch of `size` bytes that changes every 100th byte.
    std::string MakePatch(size_t size, const std::string& name) {
        const std::string a = (tmp / "orig.bin").string(), b = (tmp / "mod.bin").string();
        std::vector<uint8_t> bytes = Pattern(size, 9);
        WriteAll(a, bytes);
        for (size_t k = 0; k < bytes.size(); k += 100) bytes[k] ^= 0xA5;
        WriteAll(b, bytes);
        fs::create_directories(tmp / "patches");
        const std::string patch = (tmp / "patches" / name).string();
        cPatchRegion modified(b, false), original(a, false);
        EXPECT_TRUE(modified.Generate(original, patch));
        return patch;
    }
    bool Unchanged() {
        doc.Close();
        return ReadAll(archive) == before;
    }

    objtest::cTempDir tmp;
    cScriptedDesktop desktop;
    cDocument doc;
    fs::path archive;
    std::vector<uint32_t> offsets;
    uint32_t dirOffset = 0;
    std::vector<uint8_t> good, before;
    std::vector<std::string> opened;
};

TEST(ReviewInPlaceRange, InsideTheFileAndClearOfTableAndDirectory) {
    objtest::cTempDir tmp;
    const auto offsets = objtest::WriteAfsFixture(tmp / "x.afs", {{"a.bin", Pattern(100, 1)}, {"b.bin", Pattern(10, 2)}});
    cBinaryFile f((tmp / "x.afs").string(), cBinaryFile::eMode::Read);
    cAfsFile afs;
    ASSERT_TRUE(afs.Load(f).IsOk());
    const uint64_t total = afs.FileLength(), dir = afs.DirectoryOffset();
    EXPECT_TRUE(InPlaceRangeFits(afs, offsets[0], 100));
    EXPECT_TRUE(InPlaceRangeFits(afs, offsets[1], dir - offsets[1]));  // up to the directory
    EXPECT_FALSE(InPlaceRangeFits(afs, offsets[1], dir - offsets[1] + 1));
    EXPECT_FALSE(InPlaceRangeFits(afs, dir, 1));
    EXPECT_FALSE(InPlaceRangeFits(afs, 8, 4));                 // the table
    EXPECT_FALSE(InPlaceRangeFits(afs, total, 1));             // past the end
    EXPECT_FALSE(InPlaceRangeFits(afs, 0xFFFFFF00u, 0x200));  // would wrap in 32 bits
    EXPECT_TRUE(InPlaceRangeFits(afs, total + 100, 0));        // nothing to write
}

TEST_F(ReviewInPlace, ImportObjectNeverWritesOutsideTheArchiveData) {
    // Past the end, over the directory, over the table.
    for (uint32_t offset : {0x100000u, dirOffset, 8u}) {
        SCOPED_TRACE(offset);
        desktop.messages.clear();
        OpenDamaged({{1, offset}});
        const fs::path file = tmp / "b.new";
        WriteAll(file, Pattern(3000, 7));
        desktop.files.push_back(file.string());
        auto ctx = Ctx(1);
        ImportObject(ctx);
        ASSERT_EQ(desktop.messages.size(), 1u);
        EXPECT_NE(desktop.messages[0].text.find("outside the archive's data"), std::string::npos)
            << desktop.messages[0].text;
        EXPECT_TRUE(Unchanged());
    }
}

TEST_F(ReviewInPlace, ImportObjectsDoesNotWriteAnObjectPlacedPastTheEnd) {
    // Object 1 past the end, object 2 further on: its room (the gap to object 2) is large
    // enough, so only the position gives it away.
    OpenDamaged({{1, 0x100000}, {2, 0x200000}});
    desktop.settings.SetInt("ChkImportSmall", 1);
    const fs::path folder = tmp / "in";
    fs::create_directories(folder);
    WriteAll(folder / "b.bin", Pattern(3000, 7));
    desktop.folders.push_back(folder.string());
    desktop.answers[eQuestion::AfsResize] = eAnswer::Ok;  // then no target file
    auto ctx = Ctx(kKindArchiveRoot);
    ImportObjects(ctx);
    for (const auto& m : desktop.messages) EXPECT_EQ(m.text.find("objects imported"), std::string::npos) << m.text;
    EXPECT_TRUE(Unchanged());
}

TEST_F(ReviewInPlace, ApplyPatchRefusesAnObjectPlacedPastTheEnd) {
    OpenDamaged({{1, 0x100000}});
    const std::string patch = MakePatch(3000, "b.bin.1.tol");
    desktop.files.push_back(patch);
    auto ctx = Ctx(1);
    ApplyPatch(ctx);
    ASSERT_FALSE(desktop.messages.empty());
    EXPECT_NE(desktop.messages.back().text.find("outside the archive's data"), std::string::npos)
        << desktop.messages.back().text;
    EXPECT_TRUE(doc.Stream().IsOpen());  // ended before the stream was closed
    EXPECT_TRUE(Unchanged());
}

TEST_F(ReviewInPlace, ApplyMultiplePatchesCountsAnObjectPlacedOverTheDirectoryAsFailed) {
    OpenDamaged({{1, dirOffset}});
    MakePatch(3000, "b.bin.1.tol");
    desktop.folders.push_back((tmp / "patches").string());
    auto ctx = Ctx(kKindArchiveRoot);
    ApplyMultiplePatches(ctx);
    ASSERT_FALSE(desktop.progress.empty());
    EXPECT_EQ(desktop.progress.back()->texts, std::vector<std::string>{"Patch b.bin.1.tol FAILED"});
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(Unchanged());
}

}  // namespace
}  // namespace quillon::test
