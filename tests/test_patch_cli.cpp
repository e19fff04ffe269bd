// quillon-cli patch verbs end to end: exit codes and the files they leave.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/patch_fixtures.h"

namespace quillon::test {
namespace {

// Runs the program through the shell and gives its exit code, or -1 when it did not end by
// exiting, for example on a signal. Standard output is dropped. The error file is written anew by
// each call, so it holds the words of the latest run. The arguments go to the shell unquoted, so a
// path with a blank in it would fall apart.
int Cli(const std::string& args, const std::string& errFile) {
    std::string cmd = std::string(QUILLON_CLI_PATH) + " " + args + " >/dev/null 2>" + errFile;
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}
std::string Text(const std::string& path) {
    auto b = ReadBytes(path);
    return std::string(b.begin(), b.end());
}

// Sixteen objects of 700 bytes, even ones .cat and odd ones .xpr. A seed other than 0 flips bits
// in one byte each of object 4, a .cat, and object 13, an .xpr, so a choice by extension picks
// exactly one of the two changes. Just the low eight bits of the seed count.
std::vector<tPatchObject> Objects(uint32_t seed) {
    std::vector<tPatchObject> objs;
    for (int i = 0; i < 16; ++i) objs.push_back({"f" + std::to_string(i) + (i % 2 ? ".xpr" : ".cat"),
                                                 PatternBytes(700, uint32_t(i + 1))});
    if (seed) {
        objs[4].bytes[9] ^= uint8_t(seed);
        objs[13].bytes[0] ^= uint8_t(seed);
    }
    return objs;
}

TEST(PatchCli, VerbsRoundTrip) {
    cScratchDir dir;
    const std::string err = dir.File("err.txt");
    WriteBytes(dir.File("o.afs"), BuildPatchAfs(Objects(0)));
    // The same objects from another start, so a patch that landed at the offset it was made from
    // would miss here.
    WriteBytes(dir.File("c.afs"), BuildPatchAfs(Objects(0), 0x4000));
    WriteBytes(dir.File("m.afs"), BuildPatchAfs(Objects(0x40)));

    // Batch: the xpr objects only, then applied to a copy at other offsets.
    EXPECT_EQ(Cli("make-patches " + dir.File("o.afs") + " " + dir.File("m.afs") + " " + dir.File("p") + " --xpr", err),
              0);
    // A patch in the folder is named after the object, with its index before the ending. Object 4
    // changed too, but --xpr leaves it out.
    EXPECT_TRUE(std::filesystem::exists(dir.File("p/f13.xpr.13.tol")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("p/f4.cat.4.tol")));
    EXPECT_EQ(Cli("apply-patches " + dir.File("c.afs") + " " + dir.File("p"), err), 0);
    auto c = ReadBytes(dir.File("c.afs"));
    uint32_t at13 = PatchAfsOffset(Objects(0), 0x4000, 13);
    EXPECT_EQ(c[at13], Objects(0x40)[13].bytes[0]);

    // One object against another object of the original; then applied there.
    EXPECT_EQ(Cli("make-patch " + dir.File("o.afs") + " " + dir.File("m.afs") + " " + dir.File("x.tol") +
                      " --object 4 --original-object 6",
                  err),
              0);
    // x.tol turns original object 6 into modified object 4, so it has to be applied to object 6.
    // That works because all these objects are 700 bytes long.
    EXPECT_EQ(Cli("apply-patch " + dir.File("x.tol") + " " + dir.File("o.afs") + " --object 6", err), 0);
    auto o = ReadBytes(dir.File("o.afs"));
    uint32_t at6 = PatchAfsOffset(Objects(0), 0x800, 6);
    EXPECT_EQ(tBytes(o.begin() + at6, o.begin() + at6 + 700), Objects(0x40)[4].bytes);

    // Whole files.
    WriteBytes(dir.File("a.bin"), tBytes(300, 1));
    WriteBytes(dir.File("b.bin"), tBytes(300, 2));
    EXPECT_EQ(Cli("make-patch " + dir.File("a.bin") + " " + dir.File("b.bin") + " " + dir.File("w.tol"), err), 0);
    EXPECT_EQ(Cli("apply-patch " + dir.File("w.tol") + " " + dir.File("a.bin"), err), 0);
    EXPECT_EQ(ReadBytes(dir.File("a.bin")), tBytes(300, 2));

    // Refusals exit 1 with the message.
    WriteBytes(dir.File("short.bin"), tBytes(10, 1));
    EXPECT_EQ(Cli("apply-patch " + dir.File("w.tol") + " " + dir.File("short.bin"), err), 1);
    EXPECT_NE(Text(err).find("Patch NOT Applied"), std::string::npos);
    EXPECT_EQ(Cli("make-patch " + dir.File("short.bin") + " " + dir.File("b.bin") + " " + dir.File("n.tol"), err), 1);
    EXPECT_NE(Text(err).find("Patch NOT Generated"), std::string::npos);
    EXPECT_EQ(Cli("make-patches " + dir.File("short.bin") + " " + dir.File("m.afs") + " " + dir.File("q") + " --all",
                  err),
              1);
    EXPECT_NE(Text(err).find("Unable to open original afs file abort!"), std::string::npos);
    EXPECT_EQ(Cli("apply-patch " + dir.File("x.tol") + " " + dir.File("o.afs") + " --object 99", err), 1);
}

// Where the window ends without a word, the verb says why, writes nothing and exits 1.
TEST(PatchCli, ObjectPatchAgainstWhatIsNoArchiveSaysWhy) {
    cScratchDir dir;
    const std::string err = dir.File("err.txt");
    WriteBytes(dir.File("o.afs"), BuildPatchAfs(Objects(0)));
    WriteBytes(dir.File("m.afs"), BuildPatchAfs(Objects(0x40)));
    WriteBytes(dir.File("plain.bin"), tBytes(5000, 7));
    // The first case has no archive to look in. The second asks for object 16 where the indices
    // run from 0 to 15, so it checks the first one past the end.
    struct tCase {
        std::string original, options, reason;
    } cases[] = {
        {dir.File("plain.bin"), "--object 4", dir.File("plain.bin") + " is not an AFS archive; no patch was written"},
        {dir.File("o.afs"), "--object 4 --original-object 16",
         "The original archive " + dir.File("o.afs") + " has no object 16; no patch was written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(Cli("make-patch " + c.original + " " + dir.File("m.afs") + " " + dir.File("x.tol") + " " + c.options,
                      err),
                  1);
        // Compared as a whole, so a second message or a stray line would fail as well.
        EXPECT_EQ(Text(err), "Error: " + c.reason + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir.File("x.tol")));
    }
}

// A patch set that misses a changed object does not carry the mod: make-patches names it
// with its reason on stderr (a file here, no terminal) and in the report's skipped, and
// exits 1, though the patches it could make are written.
TEST(PatchCli, MakePatchesNamesWhatThePatchesLeaveOutAndExits1) {
    cScratchDir dir;
    const std::string err = dir.File("err.txt");
    auto grown = Objects(0x40);
    // From 700 to 900 bytes: this one changed but cannot be patched. Objects 4 and 13 keep their
    // size and still get patches, which the check for f4.cat.4.tol relies on.
    grown[6].bytes.resize(900, 1);
    grown.push_back({"added.xpr", PatternBytes(50, 3)});
    WriteBytes(dir.File("o.afs"), BuildPatchAfs(Objects(0)));
    WriteBytes(dir.File("m.afs"), BuildPatchAfs(grown));
    const std::string args = "make-patches " + dir.File("o.afs") + " " + dir.File("m.afs") + " " + dir.File("p") + " --all";
    EXPECT_EQ(Cli(args, err), 1);
    const std::string text = Text(err);
    EXPECT_NE(text.find("These objects changed but have no patch; the patches do not carry them:\n"
                        "f6.cat (its size changed; a patch carries only objects of unchanged size)\n"
                        "added.xpr (it is only in the modified archive)"),
              std::string::npos)
        << text;
    EXPECT_TRUE(std::filesystem::exists(dir.File("p/f4.cat.4.tol")));

    const std::string json = dir.File("report.json");
    // Not run through Cli, because that drops standard output and the report is written there.
    // Here it is enough that the status is not 0; the exact code is read from the report.
    EXPECT_EQ(std::system((std::string(QUILLON_CLI_PATH) + " " + args + " --json >" + json + " 2>/dev/null").c_str()) != 0,
              true);
    const auto report = nlohmann::json::parse(Text(json));
    EXPECT_EQ(report.at("exitCode"), 1);
    EXPECT_EQ(report.at("skipped"),
              nlohmann::json::parse(R"([{"item": "f6.cat", "kind": "fit", "reason": "its size changed; a patch carries )"
                                    R"(only objects of unchanged size"}, {"item": "added.xpr", "kind": "noMatch", )"
                                    R"("reason": "it is only in the modified archive"}])"));
}

}  // namespace
}  // namespace quillon::test
