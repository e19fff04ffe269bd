// quillon-cli's report of what a run did: a write that failed is a failed item and never a
// written file (its temporary file is gone from the disk and from the report), and a dry
// run's report tells what the real run would say and where it would fail.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/object_fixtures.h"
#include "support/run_program.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using objtest::cTempDir;
using objtest::Pattern;
using objtest::ReadAll;
using objtest::WriteAll;

json Parsed(const tRunResult& r) {
    json j = json::parse(r.out, nullptr, false);
    EXPECT_TRUE(j.is_object()) << r.out << r.err;
    return j.is_object() ? j : json::object();
}

class CliOutcome : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Cli({"make-demo", (tmp / "demo").string(), "-q"}).exitCode, 0);
    }
    std::string Demo(const char* name) const { return (tmp / "demo" / name).string(); }
    cTempDir tmp;
};

// A file system of 8 KiB, mounted for the test (as root only; otherwise the test is skipped).
class cTinyDisk {
public:
    explicit cTinyDisk(fs::path dir) : m_dir(std::move(dir)) {
        fs::create_directories(m_dir);
        if (::geteuid() != 0) {
            m_why = "mounting a small file system needs root";
        } else if (::mount("tmpfs", m_dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8k") != 0) {
            m_why = std::string("mount failed: ") + std::strerror(errno);
        } else {
            m_mounted = true;
        }
    }
    ~cTinyDisk() {
        if (m_mounted) ::umount2(m_dir.c_str(), MNT_DETACH);
    }
    cTinyDisk(const cTinyDisk&) = delete;
    cTinyDisk& operator=(const cTinyDisk&) = delete;
    bool Mounted() const { return m_mounted; }
    const std::string& Why() const { return m_why; }
    std::string Dir() const { return m_dir.string(); }
    std::string File(const char* name) const { return (m_dir / name).string(); }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir)) names.push_back(e.path().filename().string());
        return names;
    }

private:
    fs::path m_dir;
    bool m_mounted = false;
    std::string m_why;
};

// Exports and rebuilds onto a disk too small for them: each fails, names its target among
// the failed items (the XPR rebuild's reason is its message, of no kind yet), lists nothing of its temporary file as written, and leaves
// no temporary file behind.
TEST_F(CliOutcome, AWriteThatFailedIsAFailedItemAndNoWrittenFile) {
    cTinyDisk disk(tmp / "tiny");
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    ASSERT_EQ(Cli({"export-model", Demo("stage01.xpr"), (tmp / "model").string(), "-q"}).exitCode, 0);
    fs::create_directories(tmp / "grown");
    WriteAll(tmp / "grown" / "readme.txt", Pattern(100, 3));  // larger than its object: a rebuild
    struct tCase {
        std::vector<std::string> args;
        std::string target;  // the file named as failed
        const char* kind;    // and why, by kind
    };
    const tCase cases[] = {
        {{"export-object", Demo("demo.afs"), "3", disk.File("big.xpr")}, disk.File("big.xpr"), "write"},
        {{"export-objects", Demo("demo.afs"), disk.Dir()}, disk.File("textures_dxt1.xpr"), "write"},
        {{"rebuild-xpr", Demo("stage01.xpr"), (tmp / "model").string(), "stage01", disk.File("new.xpr")},
         disk.File("new.xpr"), "other"},
        {{"import-objects", Demo("demo.afs"), (tmp / "grown").string(), "--output", disk.File("new.afs")},
         disk.File("new.afs"), "write"},
    };
    for (const tCase& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        SCOPED_TRACE(args[0]);
        for (const auto& name : disk.Names()) fs::remove(disk.File(name.c_str()));
        const tRunResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        const json j = Parsed(r);
        for (const auto& f : j["written"])
            EXPECT_EQ(f["path"].get<std::string>().find(".quillon"), std::string::npos) << f;
        bool named = false;
        for (const auto& f : j["failed"])
            named = named || (fs::path(f["item"].get<std::string>()).lexically_normal() == fs::path(c.target) &&
                              f["kind"] == c.kind);
        EXPECT_TRUE(named) << j["failed"];
        EXPECT_EQ(j["counts"]["failed"], j["failed"].size());
        for (const auto& name : disk.Names()) EXPECT_EQ(name.find(".quillon"), std::string::npos) << name;
    }
}

// A dry run's messages say what the real run would say, in the report as on the screen; a
// write the real run could not make (its undo record has nowhere to go) is a failed item.
TEST_F(CliOutcome, ADryRunReportTellsWhatWouldBeAndWhatWouldFail) {
    WriteAll(tmp / "object.bin", Pattern(73, 9));
    const std::vector<std::string> args = {"import-object", Demo("demo.afs"), "0", (tmp / "object.bin").string(),
                                           "--dry-run", "--json"};
    const json fine = Parsed(Cli(args));
    EXPECT_EQ(fine["exitCode"], 0);
    ASSERT_FALSE(fine["messages"].empty());
    for (const auto& m : fine["messages"])
        EXPECT_EQ(m["text"].get<std::string>().rfind("Dry run, the real run would say: ", 0), 0u) << m;

    WriteAll(tmp / "blocker", {1});
    const char* old = std::getenv("XDG_STATE_HOME");
    const std::string kept = old ? old : "";
    ::setenv("XDG_STATE_HOME", (tmp / "blocker" / "state").c_str(), 1);
    const json blocked = Parsed(Cli(args));
    if (old) ::setenv("XDG_STATE_HOME", kept.c_str(), 1);
    else ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(blocked["exitCode"], 1);
    ASSERT_EQ(blocked["failed"].size(), 1u) << blocked;
    EXPECT_EQ(blocked["failed"][0]["item"], Demo("demo.afs"));
    EXPECT_EQ(blocked["failed"][0]["kind"], "write");
    EXPECT_NE(blocked["failed"][0]["reason"].get<std::string>().find("its undo record could not be saved"),
              std::string::npos);
}

// The messages a script is told in its own words: what the command's message stands for
// (a refusal of the whole import by the size check), not its text, adds what a flag did.
TEST_F(CliOutcome, ASizeCheckRefusalSaysWhichFlagWroteNothing) {
    const fs::path dds = tmp / "dds";
    ASSERT_EQ(Cli({"export-textures", Demo("stage01.xpr"), dds.string(), "-q"}).exitCode, 0);
    const auto first = ReadAll(dds / "stage01.00.dds");
    WriteAll(dds / "stage01.00.dds", std::vector<uint8_t>(first.begin(), first.begin() + 200));
    const auto before = ReadAll(Demo("stage01.xpr"));
    const tRunResult r = Cli({"import-textures", Demo("stage01.xpr"), dds.string(), "--check-sizes"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "Failed: One or more images are not the same size (or have mip map mismatches) as the originals\n"
              "Nothing was written (--check-sizes)\n"
              "Canceled: Abort\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadAll(Demo("stage01.xpr")), before);
}

// A FIFO named as an input is refused at once: opening it would wait for a writer that never
// comes, and the run would hang. A link to one is the same.
TEST_F(CliOutcome, AFifoGivenAsAnInputIsRefusedWithoutWaiting) {
    const fs::path fifo = tmp / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    fs::create_symlink(fifo, tmp / "link");
    const std::string archive = Demo("demo.afs");
    const std::vector<uint8_t> before = ReadAll(archive);
    for (const std::string& input : {fifo.string(), (tmp / "link").string()}) {
        const std::vector<std::vector<std::string>> cases = {
            {"list", input},
            {"import-object", archive, "0", input},
            {"apply-patch", archive, input},
            {"decode", input, (tmp / "out.png").string()},
            {"undo", input},
        };
        for (const auto& args : cases) {
            SCOPED_TRACE(args[0] + " " + input);
            std::vector<std::string> argv = args;
            argv.insert(argv.begin(), QUILLON_CLI_PATH);
            tRunOptions options;
            options.timeoutMs = 10000;
            const tRunResult r = RunProgram(argv, options);
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.exitCode, 1) << r.err;
            EXPECT_NE(r.err.find("is a FIFO or a socket, not a file"), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(ReadAll(archive), before);
    EXPECT_FALSE(fs::exists(tmp / "out.png"));
}

// Files named relative to the current folder, as a script names them: the report names each
// new file under its own name (never its temporary file's), and a dry run makes a missing
// folder in the current one, as the real run does, instead of failing on it.
TEST_F(CliOutcome, FilesNamedRelativeToTheCurrentFolder) {
    struct tCwd {
        fs::path was = fs::current_path();
        ~tCwd() { fs::current_path(was); }
    } cwd;
    fs::current_path(tmp.Path());
    ASSERT_EQ(Cli({"export-objects", "demo/demo.afs", "objs", "-q"}).exitCode, 0);
    struct tCase {
        std::vector<std::string> args;
        std::string written;
    };
    const std::vector<tCase> cases = {
        {{"export-object", "demo/demo.afs", "0", "readme.txt", "--json"}, "readme.txt"},
        {{"import-objects", "demo/demo.afs", "objs", "--output", "new.afs", "--json"}, "new.afs"},
        {{"import-objects", "demo/demo.afs", "objs", "--output", "made/new.afs", "--dry-run", "--json"}, "made/new.afs"},
        {{"import-objects", "demo/demo.afs", "objs", "--output", "new2.afs", "--dry-run", "--json"}, "new2.afs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[3]);
        const tRunResult r = Cli(c.args);
        const json j = Parsed(r);
        EXPECT_EQ(j["exitCode"], 0) << r.err;
        EXPECT_TRUE(j["failed"].empty()) << j["failed"];
        ASSERT_EQ(j["written"].size(), 1u) << j["written"];
        EXPECT_EQ(j["written"][0]["path"], c.written);
    }
    EXPECT_FALSE(fs::exists(tmp / "made"));
    EXPECT_FALSE(fs::exists(tmp / "new2.afs"));
}

}  // namespace
}  // namespace quillon::test
