/*
 * Checks what the list verb prints for AFS archives, CAT data and XPR files by running the built
 * program through a shell. Input is built byte by byte in a temporary folder, apart from one
 * sample file, and its quoted path goes to RunCli, whose exit code, stdout and stderr are then
 * compared. The text, JSON, object and refusal tests share the archive from MakeArchive, so
 * changing its objects or their order shifts the numbers expected in several of them.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/afs_builder.h"
#include "support/cat_builder.h"
#include "texture/xbox_format.h"
#include "xpr/xpr_builder.h"

using namespace quillon;
using namespace quillon::fixture;
namespace fs = std::filesystem;

namespace {

struct tRun {
    // Stays -1 when the program could not be started; a real exit status is 0 to 255, so the two
    // cannot be confused.
    int rc = -1;
    std::string out, err;
};

// Runs the built quillon-cli with args; stdout and stderr are captured apart.
tRun RunCli(const std::string& args, const fs::path& dir) {
    const fs::path errFile = dir / "stderr.txt";
    // The shell parses args as they stand, so a path in them must go through Quoted. stderr goes
    // to a file because popen hands back one stream only.
    std::string cmd = std::string("'") + QUILLON_CLI_PATH + "' " + args + " 2>'" + errFile.string() + "'";
    tRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // stdout has been read to its end by now, so the program cannot be stuck on a full pipe while
    // pclose waits for it. stderr.txt is read only after this, once the program has finished
    // writing it.
    int status = pclose(p);
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto e = ReadBytes(errFile);
    r.err.assign(e.begin(), e.end());
    return r;
}

class CliList : public ::testing::Test {
protected:
    // Named after the running test, which gtest has already set when it constructs the fixture, so
    // tests do not share files.
    fs::path dir = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    void TearDown() override { fs::remove_all(dir); }
    std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

    // Three objects, each there for a reason: 0 has a size that needs padding, 1 is CAT data with
    // one option row and two materials, and 2 has neither an extension nor recognizable content.
    fs::path MakeArchive() {
        cCatBuilder cat;
        cat.Row(9, 1).Material(0x80ff00ff, 1, 0.5f).Material(0x12345678, 2, 1.0f);
        cAfsBuilder b(SmallAfsLayout(0x40));
        b.Add("model.xpr", std::vector<uint8_t>(20, 1)).Date(2004, 5, 6, 7, 8, 9);
        b.Add("suit.cat", cat.Build()).Date(1999, 12, 31, 23, 59, 58);
        // No Date call here: the listing is expected to show the builder's default, 2004/03/18
        // 12:30:00.
        b.Add("noext", "x");
        fs::path p = dir / "small.afs";
        WriteBytes(p, b.Build());
        return p;
    }
};

}  // namespace

// Without a directory: generated names, the table's sizes, and no date.
TEST_F(CliList, ArchiveWithoutADirectory) {
    cAfsBuilder b(SmallAfsLayout(0x40));
    b.Layout().withDirectory = false;
    // With no names stored, the extension can only come from the first bytes: XPR0 gives .xpr and
    // DDS gives .dds.
    b.Add("", std::string("XPR0") + std::string(12, 'x')).Add("", "DDS 1234");
    fs::path p = dir / "nodir.afs";
    WriteBytes(p, b.Build());
    tRun t = RunCli("list " + Quoted(p), dir);
    ASSERT_EQ(t.rc, 0) << t.err;
    // The first object fills 0x40 to 0x50 exactly. The second has 8 bytes but room for 16, since
    // space is handed out in steps of 16.
    EXPECT_EQ(t.out, "0\t00000.xpr\t0x00000040\t16\t16\t16\t-\n1\t00001.dds\t0x00000050\t8\t8\t16\t-\n");
    tRun j = RunCli("list --json " + Quoted(p), dir);
    ASSERT_EQ(j.rc, 0) << j.err;
    auto rows = nlohmann::json::parse(j.out).at("objects");
    EXPECT_EQ(rows.at(1).at("name"), "00001.dds");
    EXPECT_TRUE(rows.at(1).at("date").is_null());
}

// A CAT object of an archive without a directory is named and listed as CAT data, and
// set-material writes into it.
TEST_F(CliList, CatObjectOfAnArchiveWithoutADirectory) {
    cCatBuilder cat;
    cat.Material(7, 7, 2.0f);
    cAfsBuilder b(SmallAfsLayout(0x40));
    b.Layout().withDirectory = false;
    // Object 0 is 16 bytes of no known kind, so the CAT data sits at index 1 and a command that
    // ignored --object would miss it.
    b.Add("", std::string(16, 'x')).Add("", cat.Build());
    fs::path p = dir / "nodir.afs";
    WriteBytes(p, b.Build());
    tRun t = RunCli("list --json " + Quoted(p), dir);
    ASSERT_EQ(t.rc, 0) << t.err;
    EXPECT_EQ(nlohmann::json::parse(t.out).at("objects").at(1).at("name"), "00001.cat");
    // The builder scales Power with its last argument (0.5 gives 5 and 1.0 gives 10 in the listing
    // below), so the 3 read back can only come from this write.
    tRun set = RunCli("set-material -q " + Quoted(p) + " 0 --object 1 --Power 3", dir);
    ASSERT_EQ(set.rc, 0) << set.err;
    tRun o = RunCli("list --json --object 1 " + Quoted(p), dir);
    ASSERT_EQ(o.rc, 0) << o.err;
    EXPECT_EQ(nlohmann::json::parse(o.out).at("materials").at(0).at("power"), 3.0);
}

// Compares the whole listing, so column order, tabs and number formats are all fixed by this test.
TEST_F(CliList, ArchiveAsTextAndJson) {
    fs::path p = MakeArchive();
    tRun t = RunCli("list " + Quoted(p), dir);
    ASSERT_EQ(t.rc, 0) << t.err;
    // 196 bytes, of which the two materials take 160: 20 values of 4 bytes each.
    const uint32_t catSize = 20 + 16 + 160;
    const uint32_t end = uint32_t(fs::file_size(p));
    // Object 0 has 20 bytes in a 32-byte slot, so the CAT data starts at 0x60. Its 196 bytes round
    // up to 208, which puts noext at 0x130.
    const uint32_t catAt = 0x40 + 32, noextAt = uint32_t(catAt + cAfsBuilder::Align(catSize, 16));
    // The columns are index, name, offset, size, length, room and date. The last object has no
    // successor, so its room runs to the end of the file.
    std::string expected = "0\tmodel.xpr\t0x00000040\t20\t20\t32\t2004/05/06 07:08:09\n"
                           "1\tsuit.cat\t0x00000060\t" + std::to_string(catSize) + "\t" + std::to_string(catSize) +
                           "\t" + std::to_string(noextAt - catAt) + "\t1999/12/31 23:59:58\n"
                           "2\tnoext\t" + [&] { char b[16]; std::snprintf(b, 16, "0x%08x", noextAt); return std::string(b); }() +
                           "\t1\t1\t" + std::to_string(end - noextAt) + "\t2004/03/18 12:30:00\n";
    EXPECT_EQ(t.out, expected);

    tRun j = RunCli("list --json " + Quoted(p), dir);
    ASSERT_EQ(j.rc, 0) << j.err;
    const auto report = nlohmann::json::parse(j.out);
    EXPECT_EQ(report.at("kind"), "afs");
    EXPECT_EQ(report.at("hasDirectory"), true);
    const auto& arr = report.at("objects");
    ASSERT_EQ(arr.size(), 3u);
    // Compared as a whole object: a key added to the report or dropped from it fails here.
    EXPECT_EQ(arr[1], nlohmann::json({{"index", 1}, {"name", "suit.cat"}, {"offset", catAt}, {"size", catSize},
                                      {"length", catSize}, {"maxSize", noextAt - catAt},
                                      {"date", "1999/12/31 23:59:58"}}));
}

TEST_F(CliList, CatObjectAndLooseCat) {
    fs::path p = MakeArchive();
    tRun t = RunCli("list --object 1 " + Quoted(p), dir);
    ASSERT_EQ(t.rc, 0) << t.err;
    // The 16 colour values step by 0.01 from the number given to Material, so a swapped or shifted
    // field shows up as a wrong value.
    EXPECT_EQ(t.out,
              "option\t0\t9\t1\n"
              "material\t0\tID 3\tcolor 0x80ff00ff\ta 1\tDiffuse 0.5 0.51 0.52 0.53\tAmbient 0.54 0.55 0.56 0.57"
              "\tSpecular 0.58 0.59 0.6 0.61\tEmissive 0.62 0.63 0.64 0.65\tPower 5\n"
              "material\t1\tID 3\tcolor 0x12345678\ta 2\tDiffuse 1 1.01 1.02 1.03\tAmbient 1.04 1.05 1.06 1.07"
              "\tSpecular 1.08 1.09 1.1 1.11\tEmissive 1.12 1.13 1.14 1.15\tPower 10\n");

    cCatBuilder cat;
    cat.Material(7, 7, 2.0f);
    // The upper-case extension must not keep the file from being listed as CAT data.
    WriteBytes(dir / "loose.CAT", cat.Build());
    tRun j = RunCli("list --json " + Quoted(dir / "loose.CAT"), dir);
    ASSERT_EQ(j.rc, 0) << j.err;
    auto doc = nlohmann::json::parse(j.out);
    EXPECT_EQ(doc["header"], nlohmann::json({32, 20, 0, 0, 0}));
    ASSERT_EQ(doc["materials"].size(), 1u);
    EXPECT_EQ(doc["materials"][0]["color"], 7);
    // The five header numbers take 20 bytes, and 8 more come before the first material.
    EXPECT_EQ(doc["materials"][0]["offset"], 28);
    EXPECT_EQ(doc["materials"][0]["diffuse"].size(), 4u);
    EXPECT_TRUE(doc["options"].empty());
}

TEST_F(CliList, RefusalsExitWith1AndTellWhy) {
    fs::path p = MakeArchive();
    auto bytes = ReadBytes(p);
    // Overwrites the object count, which follows the 4-byte signature, and leaves the rest of the
    // archive as it was.
    le::Put32(&bytes[4], 0);
    WriteBytes(dir / "zero.afs", bytes);
    tRun z = RunCli("list " + Quoted(dir / "zero.afs"), dir);
    EXPECT_EQ(z.rc, 1);
    EXPECT_NE(z.err.find("The archive holds no objects"), std::string::npos) << z.err;
    EXPECT_TRUE(z.out.empty());

    WriteBytes(dir / "plain.bin", {1, 2, 3});
    tRun n = RunCli("list " + Quoted(dir / "plain.bin"), dir);
    EXPECT_EQ(n.rc, 1);
    EXPECT_NE(n.err.find("plain.bin is not a valid xpr, cat or afs file"), std::string::npos) << n.err;

    tRun missing = RunCli("list " + Quoted(dir / "missing.afs"), dir);
    EXPECT_EQ(missing.rc, 1);
    EXPECT_NE(missing.err.find("No such file or folder: " + (dir / "missing.afs").string()), std::string::npos);

    // One past the last index, as the archive holds objects 0 to 2.
    tRun far = RunCli("list --object 3 " + Quoted(p), dir);
    EXPECT_EQ(far.rc, 1);
    // This object exists but holds a single byte that is neither CAT nor XPR data; the message has
    // to name it.
    tRun plain = RunCli("list --object 2 " + Quoted(p), dir);
    EXPECT_EQ(plain.rc, 1);
    EXPECT_NE(plain.err.find("noext"), std::string::npos);
}

// An XPR whose texture data lies past the end of the file: the listing shows what could be
// read, the parse's error goes to stderr and into the report as an error, and the verb exits
// with 1 (only partly done).
TEST_F(CliList, DamagedXprIsListedAsFarAsItGoesAndFails) {
    tXprBuild build;
    // DXT1 takes half a byte per pixel, so 64 x 64 pixels need 2048 bytes, and the cut below
    // removes 1024 of them.
    build.textures.push_back({MakeFormatWord(kFmtDxt1, 64, 64), std::vector<uint8_t>(2048, 0x11)});
    auto bytes = BuildXpr(build);
    bytes.resize(bytes.size() - 1024);  // the texture's data is cut short
    WriteBytes(dir / "cut.xpr", bytes);
    tRun text = RunCli("list " + Quoted(dir / "cut.xpr"), dir);
    EXPECT_EQ(text.rc, 1) << text.err;
    EXPECT_NE(text.err.find("lies outside the xpr"), std::string::npos) << text.err;
    tRun j = RunCli("list --json " + Quoted(dir / "cut.xpr"), dir);
    EXPECT_EQ(j.rc, 1);
    // stdout must still be a complete JSON document although the run failed.
    const auto report = nlohmann::json::parse(j.out);
    EXPECT_EQ(report["exitCode"], 1);
    bool anError = false;
    // Notes may stand among the messages, so one marked as an error is enough.
    for (const auto& m : report["messages"]) anError = anError || m["error"].get<bool>();
    EXPECT_TRUE(anError) << j.out;
    EXPECT_GE(report["counts"]["errors"].get<int>(), 1);
}

// A real XPR whose user data is font glyphs, no model: listed whole, exit 0, and the parse's
// word about the user data is a note, not an error.
TEST_F(CliList, UserDataThatIsNoModelIsANote) {
    const fs::path sample = fs::path(QUILLON_SAMPLES_DIR) / "xpr" / "debugfont_a4r4g4b4.xpr";
    if (!fs::exists(sample)) GTEST_SKIP() << "the samples folder " << sample.parent_path() << " is absent";
    tRun r = RunCli("list --json " + Quoted(sample), dir);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("Note: The user data is no model"), std::string::npos) << r.err;
    const auto report = nlohmann::json::parse(r.out);
    for (const auto& m : report["messages"]) EXPECT_FALSE(m["error"].get<bool>()) << m.dump();
}
