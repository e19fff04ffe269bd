// XPR export (model file set) and rebuild commands, headless through the scripted desktop.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/xpr_commands.h"
#include "core/binary_file.h"
#include "support/faulty_source.h"
#include "support/texcmd_fixtures.h"
#include "xpr/xpr_file.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

// Two 8 x 8 textures, so an exported set holds two numbered dds files beside the mdl and vtf
// files. The second one, with format code 0x0F, is expected back as a DXT4 DDS file.
const std::vector<tTex> kTex = {{0x0C, 8, 8, 1, 1}, {0x0F, 8, 8, 1, 2}};

// A test scripts the desktop through fx before it runs a command: answers go into the folders and
// files queues, and what the command showed or asked for is read back from messages, folderTitles
// and fileRequests.
struct cXprCmdTest : ::testing::Test {
    cCmdFixture fx;
    // The order of the entries matters, because the tests name objects by index: 0 is no XPR, 1
    // has a model, 2 and 3 have names that give no plain file name, and 4 has no model.
    void OpenGame() {
        fx.Open("game.afs", BuildAfs({{"readme.txt", std::vector<uint8_t>(10, 'r')},
                                      {"stage01.xpr", MakeXpr(kTex, true)},
                                      {"../stage02.xpr", MakeXpr(kTex, true)},
                                      {".xpr", MakeXpr(kTex, true)},
                                      {"flat.xpr", MakeXpr(kTex, false)}}));
    }
    // Queues the folder answer before the command runs. A command that stops before it asks leaves
    // that answer in the queue, where a later prompt could take it, so a test that goes on to
    // other prompts has to clear folders first.
    void Export(int kind, const std::string& text, const std::string& folder) {
        fx.desktop.folders.push_back(folder);
        auto ctx = fx.Context(kind, text);
        ExportXprObjects(ctx);
    }
};

TEST_F(cXprCmdTest, ExportWritesTheModelSetOfAnArchiveObject) {
    OpenGame();
    fx.desktop.settings.SetText("ExportDir", "/seed");
    const std::string out = fx.Folder("out");
    int selected = 0;
    fx.desktop.folders.push_back(out);
    // The text holds more than the name. The files below are still called stage01, so neither the
    // size nor the word after it may get into the file names.
    auto ctx = fx.Context(1, "stage01.xpr (8192) stage");
    ctx.selectItem = [&] { ++selected; };
    ExportXprObjects(ctx);
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(FolderNames(out),
              (std::vector<std::string>{"stage01.00.dds", "stage01.00.mdl", "stage01.00.vtf", "stage01.01.dds"}));
    EXPECT_EQ(ReadAll(out + "/stage01.01.dds"), DdsBytes("DXT4", 8, 8, 1, TexPixels(kTex[1])));
    EXPECT_EQ(fx.desktop.Log(), std::vector<std::string>{"Quillon: Exported"});
    EXPECT_EQ(fx.desktop.folderTitles, std::vector<std::string>{"Select directory for XPR export"});
    // With no folder chosen before, the chooser starts at the ExportDir setting made above.
    EXPECT_EQ(fx.desktop.folderInitials, std::vector<std::string>{"/seed"});

    // Not an XPR object, a group: nothing happens.
    fx.desktop.messages.clear();
    // A folder answer is waiting both times, so an empty message list alone would not show that
    // nothing ran. The title count that stays at 1, from the export above, shows that the chooser
    // was not opened.
    Export(0, "readme.txt", out);
    Export(kKindObjectDds, "dds", out);
    EXPECT_TRUE(fx.desktop.messages.empty());
    EXPECT_EQ(fx.desktop.folderTitles.size(), 1u);
}

TEST_F(cXprCmdTest, LooseXprIsNamedByItsFileNameAlone) {
    fs::create_directories(fx.Root() + "/models/cars");
    fx.Open("models/cars/char01.xpr", MakeXpr(kTex, true));
    const std::string out = fx.Folder("out");
    // The text is the full path of the loose file. Its folders must be cut off along with the
    // extension, or the set would be aimed at models/cars below the output folder.
    Export(kKindXprRoot, fx.Path(), out);
    EXPECT_TRUE(fs::exists(out + "/char01.00.mdl"));
    EXPECT_TRUE(fs::exists(out + "/char01.01.dds"));
    EXPECT_EQ(fx.desktop.Log(), std::vector<std::string>{"Quillon: Exported"});
}

TEST_F(cXprCmdTest, ExportRefusalsAndFailures) {
    OpenGame();
    const std::string out = fx.Folder("out");
    // Names that would leave the folder, or give no name at all: named, nothing written,
    // no folder asked.
    Export(2, "../stage02.xpr", out);
    // Without its extension this name is empty, so the set would have nothing to put before
    // ".00.mdl".
    Export(3, ".xpr", out);
    EXPECT_EQ(fx.desktop.Log(),
              (std::vector<std::string>{
                  "Quillon: No plain file name can be taken from the name \"../stage02.xpr\"; nothing was written.",
                  "Quillon: No plain file name can be taken from the name \".xpr\"; nothing was written."}));
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_TRUE(fx.desktop.folderTitles.empty());
    // Drops the two answers that the refusals left unused, so that the later prompts get the ones
    // queued for them.
    fx.desktop.folders.clear();

    // The model export's own error text, with the error icon.
    fx.desktop.messages.clear();
    Export(4, "flat.xpr", out);
    EXPECT_EQ(fx.desktop.Log(), std::vector<std::string>{"Quillon: No model in xpr file"});
    EXPECT_EQ(fx.desktop.messages[0].icon, eIcon::Error);

    // A DDS file that cannot be written is reported instead of "Exported".
    fx.desktop.messages.clear();
    // A folder at the name of the second texture's file makes just that one write fail; the
    // message must name this path and not the files that could be written.
    fs::create_directory(out + "/stage01.01.dds");
    Export(1, "stage01.xpr", out);
    EXPECT_EQ(fx.desktop.Log(),
              std::vector<std::string>{"Quillon: Unable to write these dds files:\r" + out + "/stage01.01.dds"});
    EXPECT_EQ(fx.desktop.messages[0].icon, eIcon::Error);

    // Cancel in the folder chooser: silent.
    fx.desktop.messages.clear();
    fx.desktop.folders.push_back(std::nullopt);
    // The context is kept in a variable because the same command runs again below with a failing
    // parse.
    auto ctx = fx.Context(1, "stage01.xpr");
    ExportXprObjects(ctx);
    EXPECT_TRUE(fx.desktop.messages.empty());

    // A parse that fails is shown with its code.
    cFaultInjector::Reset();
    // The first seek of the parse fails with code 1, and the command must turn that into a
    // message. The injector is called without an object, so its state outlives this test unless it
    // is reset afterwards.
    cFaultInjector::FailNth(cFaultInjector::Seek, 1);
    ExportXprObjects(ctx);
    cFaultInjector::Reset();
    EXPECT_EQ(fx.desktop.Log(), std::vector<std::string>{"Error: Error 1"});
}

// The window supplies its loaded XPR; the commands use it as it is.
TEST_F(cXprCmdTest, WindowLoadedXprIsUsed) {
    OpenGame();
    cBinaryFile& stream = fx.doc.Stream();
    cXprFile loaded;
    // Entry 1 is stage01.xpr; its offset and size let the test parse the object straight from the
    // archive stream, as a window would have done beforehand.
    const auto& table = fx.doc.Archive().Table()[1];
    loaded.Parse(stream, table.offset, table.size, true, false);
    // Doubles the model in memory only; the archive still holds one. The "single model" refusal
    // below can therefore come only from the supplied object, not from a fresh parse of the
    // archive.
    loaded.UserData().push_back(loaded.UserData().front());
    int loads = 0;
    auto ctx = fx.Context(1, "stage01.xpr");
    ctx.loadXprForItem = [&]() -> cXprFile* {
        ++loads;
        return &loaded;
    };
    ExportXprObjects(ctx);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(fx.desktop.Log(), std::vector<std::string>{"Quillon: Only single model xpr is supported"});
    EXPECT_TRUE(fx.desktop.folderTitles.empty());

    // A load that finds nothing ends the command.
    fx.desktop.messages.clear();
    // A null result means there is no XPR to work on, and the command must end without a message
    // or a prompt.
    ctx.loadXprForItem = [] { return static_cast<cXprFile*>(nullptr); };
    ExportXprObjects(ctx);
    EXPECT_TRUE(fx.desktop.messages.empty());
}

TEST_F(cXprCmdTest, RebuildFromTheExportedSet) {
    const auto original = MakeXpr(kTex, true);
    fx.Open("char01.xpr", original);
    // With this setting on, the folder picked for the import is remembered and becomes the
    // starting folder of the file dialog that follows, which initialDir checks below.
    fx.desktop.settings.SetInt("DirRemember", 1);
    const std::string set = fx.Folder("set");
    Export(kKindXprRoot, fx.Path(), set);
    fx.desktop.messages.clear();

    const std::string target = fx.Root() + "/new.xpr";
    // The rebuild asks for the folder of the set first and for the output file second, so both
    // answers have to be waiting before it runs.
    fx.desktop.folders.push_back(set);
    fx.desktop.files.push_back(target);
    auto ctx = fx.Context(kKindXprRoot);
    ImportXprObjects(ctx);
    EXPECT_EQ(fx.desktop.Log(), std::vector<std::string>{"Quillon: XPR rebuilt"});
    EXPECT_EQ(fx.desktop.folderTitles.back(), "Select directory for XPR import");
    ASSERT_EQ(fx.desktop.fileRequests.size(), 1u);
    const tFileRequest& r = fx.desktop.fileRequests[0];
    // A file to write: the save kind, with a name beside the XPR's own.
    EXPECT_TRUE(r.save);
    EXPECT_EQ(r.filter, "XPR Files (*.xpr)|*.xpr||");
    EXPECT_EQ(r.defaultExt, "*");
    EXPECT_EQ(r.proposedName, "char01_rebuilt.xpr");
    EXPECT_EQ(r.initialDir, set);  // "ImportDir", just remembered
    EXPECT_EQ(r.flags, kHideReadOnly);
    // The set came from an XPR laid out as a rebuild lays one out: the same bytes again.
    EXPECT_EQ(ReadAll(target), original);
    // The open XPR serves as the template only; its own bytes must come out of the rebuild
    // unchanged.
    EXPECT_EQ(fx.Bytes(), original);
}

// The model set goes into a chosen folder: links at its names are replaced, never followed.
// The rebuilt XPR is a file the user named: a read-only one is refused, with the reason.
TEST_F(cXprCmdTest, ExportReplacesLinksAndRebuildRefusesAReadOnlyTarget) {
    const auto original = MakeXpr(kTex, true);
    fx.Open("char01.xpr", original);
    const std::string victim = fx.Folder("elsewhere") + "/victim.bin";
    const std::vector<uint8_t> kept(10, 0x77);
    WriteAll(victim, kept);
    const std::string set = fx.Folder("set");
    const std::vector<std::string> names = {"char01.00.dds", "char01.00.mdl", "char01.00.vtf", "char01.01.dds"};
    // The four names of the set all point at the same outside file. An export that wrote through
    // any of the links would change that file's ten bytes.
    for (const auto& n : names) fs::create_symlink(victim, set + "/" + n);
    Export(kKindXprRoot, fx.Path(), set);
    EXPECT_EQ(fx.desktop.Log(), std::vector<std::string>{"Quillon: Exported"});
    EXPECT_EQ(ReadAll(victim), kept);
    for (const auto& n : names) EXPECT_FALSE(fs::is_symlink(set + "/" + n)) << n;
    EXPECT_EQ(ReadAll(set + "/char01.01.dds"), DdsBytes("DXT4", 8, 8, 1, TexPixels(kTex[1])));

    const std::string target = fx.Root() + "/locked.xpr";
    WriteAll(target, kept);
    // Only the file loses its write permission. Its folder stays writable, so on a POSIX system a
    // rename could still replace the file; the unchanged bytes below show that this did not
    // happen.
    fs::permissions(target, fs::perms::owner_read);
    fx.desktop.messages.clear();
    fx.desktop.folders.push_back(set);
    fx.desktop.files.push_back(target);
    auto ctx = fx.Context(kKindXprRoot);
    ImportXprObjects(ctx);
    EXPECT_EQ(fx.desktop.Log(), std::vector<std::string>{"XPR Import failed: Unable to open output xpr file\rcannot "
                                                         "replace " + target + ": the file is read-only"});
    EXPECT_EQ(ReadAll(target), kept);
}

TEST_F(cXprCmdTest, RebuildRefusalsAndCancels) {
    OpenGame();
    // An object inside an archive is refused before any prompt, as the empty list of folder titles
    // shows.
    auto inArchive = fx.Context(1, "stage01.xpr");
    ImportXprObjects(inArchive);
    EXPECT_EQ(fx.desktop.Log(),
              std::vector<std::string>{"Quillon: XPR Import only works with xpr files, not inside afs files"});
    EXPECT_TRUE(fx.desktop.folderTitles.empty());

    const auto original = MakeXpr(kTex, true);
    // Replaces the open archive with a loose XPR, the only kind of document the rebuild takes.
    fx.Open("car.xpr", original);
    fx.desktop.messages.clear();
    auto ctx = fx.Context(kKindXprRoot);
    // Cancel in the folder chooser, then in the file dialog: silent.
    fx.desktop.folders.push_back(std::nullopt);
    ImportXprObjects(ctx);
    const std::string set = fx.Folder("set");
    fx.desktop.folders.push_back(set);
    fx.desktop.files.push_back(std::nullopt);
    ImportXprObjects(ctx);
    EXPECT_TRUE(fx.desktop.messages.empty());

    // The rebuild's own error, under "XPR Import failed".
    fx.desktop.folders.push_back(set);
    fx.desktop.files.push_back(fx.Root() + "/new.xpr");
    ImportXprObjects(ctx);
    EXPECT_EQ(fx.desktop.Log(), std::vector<std::string>{"XPR Import failed: Only Single Model file supported"});
    EXPECT_FALSE(fs::exists(fx.Root() + "/new.xpr"));

    // The open file itself is never the output.
    fx.desktop.messages.clear();
    fx.desktop.folders.push_back(set);
    // Fills the folder with a valid set. Without it the rebuild would fail for want of a model,
    // and the check that the output is not the open file would go untested.
    Export(kKindXprRoot, fx.Path(), set);
    fx.desktop.messages.clear();
    // Two answers were queued above and the export needs one; clearing leaves exactly one for the
    // rebuild.
    fx.desktop.folders.clear();
    fx.desktop.folders.push_back(set);
    fx.desktop.files.push_back(fx.Path());
    ImportXprObjects(ctx);
    EXPECT_EQ(fx.desktop.Log(), std::vector<std::string>{"XPR Import failed: The chosen file is the open xpr file.\r"
                                                         "Choose another file; the xpr file was not changed."});
    EXPECT_EQ(fx.Bytes(), original);
}

// quillon-cli export-model and rebuild-xpr run the same commands.
TEST(XprCmdCli, ExportModelAndRebuildVerbs) {
    cCmdFixture fx;
    const std::string afs = fx.Root() + "/game.afs";
    WriteAll(afs, BuildAfs({{"readme.txt", {1, 2, 3}}, {"stage01.xpr", MakeXpr(kTex, true)}}));
    const std::string set = fx.Root() + "/set";
    // Runs the program through the shell with its output sent to a log file. A run that did not
    // exit normally gives -1, so a crash cannot pass for the exit code 1 that the refusals expect.
    auto run = [&](const std::string& args) {
        const std::string cmd = std::string(QUILLON_CLI_PATH) + " " + args + " >" + fx.Root() + "/log 2>&1";
        const int rc = std::system(cmd.c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    };
    // Nothing here creates the set folder beforehand, so exit code 0 also shows that the verb
    // copes with a folder that is missing.
    EXPECT_EQ(run("export-model " + afs + " " + set + " --object 1"), 0);
    EXPECT_TRUE(fs::exists(set + "/stage01.00.vtf"));
    EXPECT_EQ(run("export-model " + afs + " " + set + " --object 0"), 1);
    const std::string tpl = fx.Root() + "/stage01.xpr";
    // The template has the same bytes as object 1 of the archive, so the set exported from the
    // archive must rebuild to exactly these bytes.
    WriteAll(tpl, MakeXpr(kTex, true));
    EXPECT_EQ(run("rebuild-xpr " + tpl + " " + set + " stage01 " + fx.Root() + "/new.xpr"), 0);
    EXPECT_EQ(ReadAll(fx.Root() + "/new.xpr"), MakeXpr(kTex, true));
    // The set holds files named stage01 only, so another base name finds nothing. The next run
    // passes the archive as the template, which is refused as well.
    EXPECT_EQ(run("rebuild-xpr " + tpl + " " + set + " other " + fx.Root() + "/o.xpr"), 1);
    EXPECT_EQ(run("rebuild-xpr " + afs + " " + set + " stage01 " + fx.Root() + "/o.xpr"), 1);
}

}  // namespace
}  // namespace quillon::test
