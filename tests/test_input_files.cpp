// An output is never an input, and a batch that reads a folder takes only its own regular
// files: the identity check itself, then quillon-cli run as a program over the demo set, each
// case with a time limit (a FIFO that is opened blocks the command for good).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "app/document.h"
#include "app/xpr_tune_tool.h"
#include "core/input_files.h"
#include "support/dds_image.h"
#include "support/object_fixtures.h"
#include "support/run_program.h"
#include "support/scripted_desktop.h"
#include "support/xprtune_fixtures.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using objtest::cTempDir;
using objtest::ReadAll;
using objtest::WriteAll;

// quillon-cli, killed when it runs past a minute: a command that waited on a FIFO would
// otherwise hold the suite.
tRunResult TimedCli(std::vector<std::string> args) {
    tRunOptions options;
    options.timeoutMs = 60000;
    return Cli(std::move(args), options);
}

std::string Shown(const std::vector<std::string>& args) {
    std::string s = "quillon-cli";
    for (const auto& a : args) s += " " + a;
    return s;
}

TEST(InputFiles, EveryNameOfAnInputIsFoundAndNothingElse) {
    cTempDir dir;
    WriteAll(dir / "in.bin", {1, 2, 3});
    WriteAll(dir / "other.bin", {1, 2, 3});
    fs::create_hard_link(dir / "in.bin", dir / "hard.bin");
    fs::create_symlink("in.bin", dir / "soft.bin");
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(".", dir / "real" / "up");  // real/up/in.bin does not exist
    fs::create_directory_symlink("..", dir / "real" / "parent");
    fs::create_symlink("missing.bin", dir / "dangling.bin");
    const cInputFiles inputs{(dir / "in.bin").string(), (dir / "not-there.bin").string()};
    struct tCase {
        fs::path target;
        bool input;
    } cases[] = {
        {dir / "in.bin", true},
        {dir.Path() / "." / "in.bin", true},
        {dir / "hard.bin", true},
        {dir / "soft.bin", true},
        {dir.Path() / "real" / "parent" / "in.bin", true},
        {dir / "other.bin", false},
        {dir / "new.bin", false},
        {dir / "dangling.bin", false},
        {dir / "not-there.bin", false},  // an input that did not exist when it was added
        {dir.Path() / "real" / "up" / "in.bin", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inputs.Holds(c.target.string()), c.input) << c.target;
        if (c.input) {
            const std::string refusal = inputs.Refusal(c.target.string());
            EXPECT_NE(refusal.find(c.target.string()), std::string::npos) << refusal;
            EXPECT_NE(refusal.find((dir / "in.bin").string()), std::string::npos) << refusal;
        }
    }
    EXPECT_FALSE(cInputFiles{}.Holds((dir / "in.bin").string()));
}

TEST(InputFiles, FolderEntriesAreTakenForWhatTheyAreNotWhatTheyPointAt) {
    cTempDir dir;
    WriteAll(dir / "file", {1});
    fs::create_directory(dir / "folder");
    fs::create_symlink("file", dir / "link-to-file");
    fs::create_directory_symlink("folder", dir / "link-to-folder");
    fs::create_symlink("missing", dir / "dangling");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::map<std::string, eFolderEntry> expected = {
        {"file", eFolderEntry::File},           {"folder", eFolderEntry::Folder},
        {"link-to-file", eFolderEntry::Link},   {"link-to-folder", eFolderEntry::Link},
        {"dangling", eFolderEntry::Link},       {"fifo", eFolderEntry::Special},
    };
    std::map<std::string, eFolderEntry> seen;
    for (const auto& e : fs::directory_iterator(dir.Path())) seen[e.path().filename().string()] = FolderEntryKind(e);
    EXPECT_EQ(seen, expected);
}

// ---- the commands ----

class OutputIsNoInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_demo = new cTempDir;
        ASSERT_EQ(TimedCli({"make-demo", s_demo->Path().string(), "-q"}).exitCode, 0);
    }
    static void TearDownTestSuite() {
        delete s_demo;
        s_demo = nullptr;
    }
    // A demo file copied into this case's folder.
    std::string Demo(const std::string& name, const std::string& as = {}) {
        const fs::path to = dir / (as.empty() ? name : as);
        fs::create_directories(to.parent_path());
        fs::copy_file(s_demo->Path() / name, to);
        return to.string();
    }
    std::string At(const std::string& name) { return (dir / name).string(); }
    // Runs args, which must be refused (exit 1) with text on stderr, within the time limit.
    void Refused(const std::vector<std::string>& args, const std::string& text) {
        const tRunResult r = TimedCli(args);
        EXPECT_FALSE(r.timedOut) << Shown(args);
        EXPECT_EQ(r.exitCode, 1) << Shown(args) << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(text), std::string::npos) << Shown(args) << "\n" << r.err;
    }
    // Runs args with --json within the time limit; the report.
    json Report(std::vector<std::string> args) {
        args.push_back("--json");
        const tRunResult r = TimedCli(args);
        EXPECT_FALSE(r.timedOut) << Shown(args);
        try {
            return json::parse(r.out);
        } catch (const json::exception&) {
            ADD_FAILURE() << Shown(args) << "\n" << r.out << r.err;
            return json::object();
        }
    }
    static std::string ReasonFor(const json& report, const std::string& item) {
        for (const auto& s : report.value("skipped", json::array()))
            if (s.value("item", "") == item) return s.value("reason", "");
        return {};
    }

    static inline cTempDir* s_demo = nullptr;
    cTempDir dir;
};

// The PNG verbs write their input's name, or any other name of it, as a new file.
TEST_F(OutputIsNoInput, PreviewAndDecodeRefuseEveryNameOfTheirInput) {
    const std::string xpr = Demo("textures_dxt1.xpr");
    const std::string dds = At("t.dds");
    WriteAll(dds, MakeDdsImage("DXT1", 4, 4, ColourBlock(0xF800, 0x001F, 0x1B)));
    struct tVerb {
        std::string input;
        std::function<std::vector<std::string>(const std::string& out)> args;
    } verbs[] = {
        {xpr, [&](const std::string& out) { return std::vector<std::string>{"preview", xpr, "0", out}; }},
        {dds, [&](const std::string& out) { return std::vector<std::string>{"decode", dds, out}; }},
    };
    for (const auto& v : verbs) {
        const auto before = ReadAll(v.input);
        const std::string hard = v.input + ".hard.png", soft = v.input + ".soft.png";
        fs::create_hard_link(v.input, hard);
        fs::create_symlink(v.input, soft);
        Refused(v.args(v.input), "The output " + v.input + " is also an input of this command.");
        for (const auto& out : {hard, soft})
            Refused(v.args(out), "The output " + out + " is the same file as the input " + v.input + ".");
        EXPECT_EQ(ReadAll(v.input), before) << v.input;
        EXPECT_TRUE(fs::is_symlink(soft));
    }
}

// An archive named as one of its objects, in the folder its objects are exported to.
TEST_F(OutputIsNoInput, ExportObjectsLeavesTheArchiveItsFolderHolds) {
    const std::string afs = Demo("demo.afs", "out/readme.txt");
    fs::create_symlink("readme.txt", dir / "out" / "stage01.bin");  // another object's name
    const auto before = ReadAll(afs);
    const json report = Report({"export-objects", afs, At("out")});
    EXPECT_EQ(report.value("exitCode", -1), 1);
    EXPECT_EQ(ReasonFor(report, "readme.txt"), "its file would be the open archive");
    EXPECT_EQ(ReasonFor(report, "stage01.bin"), "its file would be the open archive");
    EXPECT_EQ(ReadAll(afs), before);
    EXPECT_TRUE(fs::is_regular_file(dir / "out" / "suit01.cat"));
}

// The patch verbs: the patch written over, or applied to, a file it is made from or read from.
TEST_F(OutputIsNoInput, PatchesAreNeverWrittenOverTheFilesTheyAreMadeFrom) {
    const std::string original = Demo("stage01.xpr", "o.xpr"), modified = Demo("stage01.xpr", "m.xpr");
    auto bytes = ReadAll(modified);
    bytes[100] ^= 0xFF;
    WriteAll(modified, bytes);
    const auto before = ReadAll(original);
    fs::create_hard_link(original, dir / "hard.tol");
    Refused({"make-patch", original, modified, original}, "is one of the files the patch is made from");
    Refused({"make-patch", original, modified, At("hard.tol")}, "is one of the files the patch is made from");
    EXPECT_EQ(ReadAll(original), before);

    // One patch per changed object, into a folder where a link takes a patch's name.
    const std::string a = Demo("demo.afs", "a.afs"), b = Demo("demo.afs", "b.afs");
    auto archive = ReadAll(b);
    archive[0x81100] ^= 0xFF;  // inside textures_dxt1.xpr, object 2
    WriteAll(b, archive);
    const auto originalArchive = ReadAll(a);
    fs::create_directory(dir / "patches");
    fs::create_symlink(a, dir / "patches" / "textures_dxt1.xpr.2.tol");
    const json report = Report({"make-patches", a, b, At("patches"), "--all"});
    EXPECT_EQ(report.value("exitCode", -1), 1);
    EXPECT_EQ(ReadAll(a), originalArchive);

    // A patch applied to itself.
    ASSERT_EQ(TimedCli({"make-patch", original, modified, At("p.tol")}).exitCode, 0);
    const auto patch = ReadAll(At("p.tol"));
    Refused({"apply-patch", At("p.tol"), At("p.tol")}, "is also an input of this command");
    EXPECT_EQ(ReadAll(At("p.tol")), patch);
}

// The texture and model exports: a file of the export that is the XPR itself.
TEST_F(OutputIsNoInput, XprExportsLeaveTheXprTheirFolderHolds) {
    const std::string xpr = Demo("textures_dxt1.xpr", "tex/t.xpr");
    fs::create_symlink("t.xpr", dir / "tex" / "t.00.dds");
    const auto before = ReadAll(xpr);
    const json textures = Report({"export-textures", xpr, At("tex")});
    EXPECT_EQ(textures.value("exitCode", -1), 1);
    EXPECT_EQ(ReasonFor(textures, At("tex/t.00.dds")), "the file is the one the textures are read from");
    EXPECT_TRUE(fs::is_regular_file(dir / "tex" / "t.01.dds"));
    EXPECT_EQ(ReadAll(xpr), before);

    const std::string model = Demo("stage01.xpr", "model/s.xpr");
    fs::create_symlink("s.xpr", dir / "model" / "s.00.vtf");
    const auto modelBefore = ReadAll(model);
    Refused({"export-model", model, At("model")}, "is the same file as the input " + model);
    EXPECT_EQ(ReadAll(model), modelBefore);
    EXPECT_FALSE(fs::exists(dir / "model" / "s.00.mdl"));
}

// XPR Tune's exports of one texture, over the loose XPR or the archive it is read from.
TEST(XprTuneExports, NeverReplaceTheFileTheXprIsReadFrom) {
    cTempDir dir;
    const std::string loose = (dir / "tune.xpr").string(), afs = (dir / "a.afs").string();
    WriteAll(loose, TuneXpr(false));
    WriteAll(afs, BuildAfs({{"stage.xpr", TuneXpr(false)}}));
    fs::create_symlink("tune.xpr", dir / "tune.png");
    const auto looseBytes = ReadAll(loose), afsBytes = ReadAll(afs);
    cDocument doc;
    ASSERT_TRUE(doc.Open(afs).IsOk());
    cScriptedDesktop desktop;
    cXprTuneTool fromLoose(desktop, false), fromArchive(desktop, false);
    ASSERT_TRUE(fromLoose.OpenLooseFile(loose));
    ASSERT_TRUE(fromArchive.Open(doc, 0));
    ASSERT_TRUE(fromLoose.Select(0));
    ASSERT_TRUE(fromArchive.Select(0));
    EXPECT_FALSE(fromLoose.ExportDdsFile(loose));
    EXPECT_FALSE(fromLoose.ExportPngFile((dir / "tune.png").string()));
    EXPECT_FALSE(fromArchive.ExportDdsFile(afs));
    ASSERT_EQ(desktop.messages.size(), 3u);
    EXPECT_EQ(desktop.messages[2].text,
              "The output " + afs + " is also an input of this command.\rChoose another file for the output; nothing "
              "was written.");
    EXPECT_EQ(ReadAll(loose), looseBytes);
    EXPECT_EQ(ReadAll(afs), afsBytes);
    EXPECT_TRUE(fromArchive.ExportDdsFile((dir / "t.dds").string()));
}

// ---- the folders of batch imports ----

class FolderImports : public OutputIsNoInput {};

// import-objects: a link to a file outside the folder, a FIFO, a linked subfolder (none
// opened, each named with its reason), and a hard link, which is a file of the folder.
TEST_F(FolderImports, ImportObjectsTakesOnlyTheFolderOwnFiles) {
    const std::string afs = Demo("demo.afs");
    const auto before = ReadAll(afs);
    fs::create_directory(dir / "in");
    // readme.txt holds 73 bytes, stage01.bin 5000, MENUDATA 700: same sizes, imported in place.
    WriteAll(At("outside.txt"), std::vector<uint8_t>(73, 'X'));
    fs::create_symlink(At("outside.txt"), dir / "in" / "readme.txt");
    ASSERT_EQ(::mkfifo((dir / "in" / "stage01.bin").c_str(), 0600), 0);
    WriteAll(At("menu.bin"), std::vector<uint8_t>(700, 'M'));
    fs::create_hard_link(At("menu.bin"), dir / "in" / "MENUDATA");

    const json report = Report({"import-objects", afs, At("in")});
    EXPECT_EQ(ReasonFor(report, "readme.txt"), kReasonLink);
    EXPECT_EQ(ReasonFor(report, "stage01.bin"), kReasonSpecial);
    EXPECT_EQ(report["counts"].value("skipped", 0), 2);
    const auto after = ReadAll(afs);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(after.begin() + 0x80000, after.begin() + 0x80000 + 73, before.begin() + 0x80000));
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + 0xc2000, after.begin() + 0xc2000 + 700),
              std::vector<uint8_t>(700, 'M'));

    // The rebuild into a new archive takes the same files.
    const json rebuilt = Report({"import-objects", afs, At("in"), "--output", At("new.afs")});
    EXPECT_EQ(ReasonFor(rebuilt, "readme.txt"), kReasonLink);
    EXPECT_EQ(ReasonFor(rebuilt, "stage01.bin"), kReasonSpecial);
    ASSERT_TRUE(fs::exists(At("new.afs")));
    const auto fresh = ReadAll(At("new.afs"));
    EXPECT_TRUE(std::search(fresh.begin(), fresh.end(), before.begin() + 0x80000, before.begin() + 0x80000 + 73) !=
                fresh.end());

    // A subfolder that object names lie in, linked to a folder elsewhere, is not entered.
    const std::vector<uint8_t> inside = objtest::Pattern(16, 1);
    objtest::WriteAfsFixture(At("sub.afs"), {{"stage\\a.bin", inside}});
    fs::create_directories(dir / "elsewhere");
    WriteAll(At("elsewhere/a.bin"), std::vector<uint8_t>(16, 'E'));
    fs::create_directory(dir / "in2");
    fs::create_directory_symlink(At("elsewhere"), dir / "in2" / "stage");
    const json linked = Report({"import-objects", At("sub.afs"), At("in2")});
    EXPECT_EQ(ReasonFor(linked, "stage"), kReasonLink);
    const auto subAfter = ReadAll(At("sub.afs"));
    EXPECT_TRUE(std::search(subAfter.begin(), subAfter.end(), inside.begin(), inside.end()) != subAfter.end());
}

// The other folder walks: texture import, batch patches, the model files of the rebuild.
TEST_F(FolderImports, TextureAndPatchAndModelFoldersNeverFollowALinkNorOpenAFifo) {
    const std::string xpr = Demo("textures_dxt1.xpr", "t.xpr");
    ASSERT_EQ(TimedCli({"export-textures", xpr, At("dds"), "-q"}).exitCode, 0);
    fs::rename(dir / "dds" / "t.00.dds", dir / "t.00.dds");
    fs::create_symlink(At("t.00.dds"), dir / "dds" / "t.00.dds");
    fs::remove(dir / "dds" / "t.01.dds");
    ASSERT_EQ(::mkfifo((dir / "dds" / "t.01.dds").c_str(), 0600), 0);
    const json textures = Report({"import-textures", xpr, At("dds")});
    EXPECT_EQ(ReasonFor(textures, At("dds/t.00.dds")), kReasonLink);
    EXPECT_EQ(ReasonFor(textures, At("dds/t.01.dds")), kReasonSpecial);

    const std::string afs = Demo("demo.afs");
    fs::create_directory(dir / "patches");
    WriteAll(At("outside.tol"), {1, 2, 3});
    fs::create_symlink(At("outside.tol"), dir / "patches" / "readme.txt.0.tol");
    ASSERT_EQ(::mkfifo((dir / "patches" / "suit01.cat.1.tol").c_str(), 0600), 0);
    const json patches = Report({"apply-patches", afs, At("patches")});
    EXPECT_EQ(ReasonFor(patches, "readme.txt.0.tol"), kReasonLink);
    EXPECT_EQ(ReasonFor(patches, "suit01.cat.1.tol"), kReasonSpecial);

    const std::string model = Demo("stage01.xpr", "s.xpr");
    ASSERT_EQ(TimedCli({"export-model", model, At("model"), "-q"}).exitCode, 0);
    // A FIFO, then a link to the very file the folder held, in place of a vertex file.
    fs::rename(At("model/s.01.vtf"), At("elsewhere.vtf"));
    ASSERT_EQ(::mkfifo(At("model/s.01.vtf").c_str(), 0600), 0);
    Refused({"rebuild-xpr", model, At("model"), "s", At("new.xpr")},
            std::string("The model file s.01.vtf was not read: ") + kReasonSpecial);
    fs::remove(At("model/s.01.vtf"));
    fs::create_symlink(At("elsewhere.vtf"), At("model/s.01.vtf"));
    Refused({"rebuild-xpr", model, At("model"), "s", At("new.xpr")},
            std::string("The model file s.01.vtf was not read: ") + kReasonLink);
    fs::remove(At("model/s.01.vtf"));
    fs::rename(At("elsewhere.vtf"), At("model/s.01.vtf"));
    // The new XPR written over one of the model files.
    const auto mdl = ReadAll(At("model/s.00.mdl"));
    Refused({"rebuild-xpr", model, At("model"), "s", At("model/s.00.mdl")},
            "The output " + At("model/s.00.mdl") + " is also an input of this command.");
    EXPECT_EQ(ReadAll(At("model/s.00.mdl")), mdl);
    EXPECT_FALSE(fs::exists(At("new.xpr")));
}

TEST(InputFiles, FolderListingsTellWhatTheyHoldOrWhyTheyFailed) {
    cTempDir dir;
    WriteAll(dir / "file", {1, 2, 3});
    fs::create_directory(dir / "folder");
    fs::create_symlink("file", dir / "link");
    std::vector<tListedEntry> entries;
    ASSERT_TRUE(ListFolderEntries(dir.Path().string(), entries));
    std::map<std::string, std::pair<eFolderEntry, uint64_t>> seen;
    for (const auto& e : entries) seen[e.name] = {e.kind, e.length};
    EXPECT_EQ(seen, (std::map<std::string, std::pair<eFolderEntry, uint64_t>>{
                        {"file", {eFolderEntry::File, 3}}, {"folder", {eFolderEntry::Folder, 0}}, {"link", {eFolderEntry::Link, 0}}}));
    // A folder that is not there, or a file: the path and the system's reason.
    struct tCase {
        std::string path;
        bool missingIsEmpty;
        eCause cause;
        std::string error;
    };
    const std::string missing = (dir / "missing").string(), file = (dir / "file").string();
    for (const tCase& c : {tCase{missing, false, eCause::CannotOpen, missing + ": No such file or directory"},
                           tCase{missing, true, eCause::None, ""},
                           tCase{file, true, eCause::CannotOpen, file + ": Not a directory"}}) {
        entries.clear();
        const tReadResult listed = ListFolderEntries(c.path, entries, c.missingIsEmpty);
        EXPECT_EQ(listed.cause, c.cause) << c.path;
        EXPECT_EQ(listed.reason, c.error) << c.path;
        EXPECT_TRUE(entries.empty()) << c.path;
    }
}

}  // namespace
}  // namespace quillon::test
