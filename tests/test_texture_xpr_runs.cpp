// The texture and XPR-object commands in their two steps: Ask gathers the dialogs' answers
// (and what a drop onto the tree gives) into choices, Run works from the choices alone. Run is
// driven here on a scripted desktop with no answers queued: anything it asked would be
// cancelled, and the records of the desktop show that nothing was asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/texture_commands.h"
#include "app/xpr_commands.h"
#include "support/texcmd_fixtures.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Game() {
    return BuildAfs({{"char01.xpr", MakeXpr({{0x0C, 8, 8, 1, 1}, {0x0C, 8, 8, 1, 2}, {0x0C, 16, 8, 1, 3}})},
                     {"readme.txt", std::vector<uint8_t>(100, 'r')},
                     {"stage.xpr", MakeXpr({{0x0C, 8, 8, 1, 6}, {0x0E, 16, 8, 1, 8}})}});
}

// The archive with the textures (object, position) given in their edited form.
std::vector<uint8_t> GameEdited(const std::set<std::pair<int, int>>& edited) {
    auto m = [&](int o, int p) { return uint8_t(edited.count({o, p}) ? 0xFF : 0); };
    return BuildAfs(
        {{"char01.xpr", MakeXpr({{0x0C, 8, 8, 1, 1, m(0, 0)}, {0x0C, 8, 8, 1, 2, m(0, 1)}, {0x0C, 16, 8, 1, 3, m(0, 2)}})},
         {"readme.txt", std::vector<uint8_t>(100, 'r')},
         {"stage.xpr", MakeXpr({{0x0C, 8, 8, 1, 6, m(2, 0)}, {0x0E, 16, 8, 1, 8, m(2, 1)}})}});
}

void EditAll(const std::string& folder) {
    for (const auto& e : fs::directory_iterator(folder)) {
        auto bytes = ReadAll(e.path().string());
        for (size_t i = 128; i < bytes.size(); ++i) bytes[i] ^= 0xFF;
        WriteAll(e.path().string(), bytes);
    }
}

// Nothing was asked of the desktop.
void ExpectNothingAsked(const cScriptedDesktop& d) {
    EXPECT_TRUE(d.ddsTypeSizeCheckDisabled.empty());
    EXPECT_TRUE(d.folderTitles.empty());
    EXPECT_TRUE(d.fileRequests.empty());
}

// Run writes what the window's command writes for the same answers, asking nothing, under
// every form of the export and every answer of the dialog it reads.
TEST(TextureRuns, ExportRunTakesTheChoicesTheDialogsWouldGive) {
    struct tCase {
        int kind;
        const char* item;  // "" for the archive's root
        tExportTexturesChoices choices;
        std::vector<std::string> files;
    } cases[] = {
        {kKindArchiveRoot, "", {.scheme = 1},
         {"char01.XPR-1.dds", "char01.XPR-2.dds", "char01.XPR-3.dds", "stage.XPR-1.dds", "stage.XPR-2.dds"}},
        {2, "stage.xpr", {.scheme = 2}, {"stage00.dds", "stage01.dds"}},
        {0, "char01.xpr", {.scheme = 0, .png = true}, {"char01.00.png", "char01.01.png", "char01.02.png"}},
        // Only the textures chosen (a drop out of the window), named as the whole export names them.
        {kKindArchiveRoot, "", {.scheme = 0, .textures = {{0, 2}, {2, 0}}}, {"char01.02.dds", "stage.00.dds"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files.front());
        cCmdFixture window, script;
        window.Open("game.afs", Game());
        script.Open("game.afs", Game());
        const std::string byWindow = window.Folder("out"), byRun = script.Folder("out");

        window.desktop.ddsTypes.push_back(tDdsTypeAnswer{c.choices.scheme, false, c.choices.png, c.choices.mipmaps});
        window.desktop.folders.push_back(byWindow);
        auto windowCtx = window.Context(c.kind, c.item);
        windowCtx.givenTextures = c.choices.textures;
        ExportAllTextures(windowCtx);

        tExportTexturesChoices choices = c.choices;
        choices.folder = byRun;
        auto ctx = script.Context(c.kind, c.item);
        const tOutcome& outcome = RunExportAllTextures(ctx, choices);
        EXPECT_EQ(&outcome, &script.desktop.Outcome());
        ExpectNothingAsked(script.desktop);

        EXPECT_EQ(FolderNames(byRun), c.files);
        EXPECT_EQ(FolderNames(byWindow), c.files);
        for (const auto& f : c.files) EXPECT_EQ(ReadAll(byRun + "/" + f), ReadAll(byWindow + "/" + f)) << f;
        EXPECT_EQ(script.desktop.Log(), window.desktop.Log());
        EXPECT_EQ(outcome.CountOf("texturesExported"), (long long)c.files.size());
    }
}

// Ask holds what the dialogs answered and what the drop gave; a cancel in either window, or
// an item the command is not for, gives no choices and shows nothing.
TEST(TextureRuns, ExportAskGathersTheDialogsAnswers) {
    cCmdFixture fx;
    fx.Open("game.afs", Game());
    const std::string out = fx.Folder("out");
    fx.desktop.ddsTypes.push_back(tDdsTypeAnswer{2, true, false, true});
    fx.desktop.folders.push_back(out);
    auto ctx = fx.Context(kKindArchiveRoot);
    ctx.givenTextures = {{2, 1}};
    int selected = 0;
    ctx.selectItem = [&] { ++selected; };
    const auto choices = AskExportAllTextures(ctx);
    ASSERT_TRUE(choices);
    EXPECT_EQ(choices->scheme, 2);
    EXPECT_FALSE(choices->png);
    EXPECT_TRUE(choices->mipmaps);
    EXPECT_EQ(choices->folder, out);
    EXPECT_EQ(choices->textures, (std::set<std::pair<int, int>>{{2, 1}}));
    EXPECT_EQ(selected, 1);
    EXPECT_TRUE(fs::is_empty(out));  // Ask writes nothing

    fx.desktop.ddsTypes.push_back(std::nullopt);
    EXPECT_FALSE(AskExportAllTextures(ctx));
    fx.desktop.ddsTypes.push_back(tDdsTypeAnswer{0, false});
    fx.desktop.folders.push_back(std::nullopt);
    EXPECT_FALSE(AskExportAllTextures(ctx));
    auto text = fx.Context(1, "readme.txt");
    EXPECT_FALSE(AskExportAllTextures(text));
    EXPECT_EQ(fx.desktop.ddsTypeSizeCheckDisabled, std::vector<bool>(3, true));
    EXPECT_TRUE(fx.desktop.messages.empty());
}

// The game archive opened in fx, its textures exported into the folder "dds" and edited
// there; returns that folder.
std::string ExportedAndEdited(cCmdFixture& fx) {
    fx.Open("game.afs", Game());
    const std::string dds = fx.Folder("dds");
    auto root = fx.Context(kKindArchiveRoot);
    RunExportAllTextures(root, {.scheme = 0, .folder = dds});
    EditAll(dds);
    return dds;
}

// The import's narrowing comes from its choices alone: the names of the folder's files, one
// XPR object, some textures. Each run starts from the same exported and edited folder.
TEST(TextureRuns, ImportRunNarrowsByItsChoices) {
    struct tCase {
        const char* what;
        std::vector<std::string> names;
        int xprObject;
        std::set<std::pair<int, int>> textures;
        std::set<std::pair<int, int>> edited;
    } cases[] = {
        {"everything", {}, -1, {}, {{0, 0}, {0, 1}, {0, 2}, {2, 0}, {2, 1}}},
        {"names", {"char01.01.dds", "stage.01.dds"}, -1, {}, {{0, 1}, {2, 1}}},
        {"one object", {}, 2, {}, {{2, 0}, {2, 1}}},
        {"textures", {}, -1, {{0, 2}, {2, 0}}, {{0, 2}, {2, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cCmdFixture fx;
        const std::string dds = ExportedAndEdited(fx);
        auto root = fx.Context(kKindArchiveRoot);
        fx.desktop.messages.clear();

        tImportTexturesChoices choices{.scheme = 0, .folder = dds};
        choices.names = c.names;
        choices.xprObject = c.xprObject;
        choices.textures = c.textures;
        const tOutcome& outcome = RunImportTextures(root, choices);
        ExpectNothingAsked(fx.desktop);
        EXPECT_EQ(fx.Bytes(), GameEdited(c.edited));
        EXPECT_EQ(outcome.CountOf("ddsFilesImported"), (long long)c.edited.size());
        EXPECT_EQ(fx.desktop.Log().back(), "Success: " + std::to_string(c.edited.size()) + " dds files imported");
    }
}

// With "Check dds file sizes ?" among the choices one file that does not fit stops the run
// before anything is written; without it that file alone is skipped.
TEST(TextureRuns, ImportRunChecksSizesWhenChosen) {
    for (const bool check : {true, false}) {
        cCmdFixture fx;
        const std::string dds = ExportedAndEdited(fx);
        auto root = fx.Context(kKindArchiveRoot);
        fs::copy_file(dds + "/char01.02.dds", dds + "/char01.00.dds", fs::copy_options::overwrite_existing);
        fx.desktop.messages.clear();
        RunImportTextures(root, {.scheme = 0, .checkSizes = check, .folder = dds});
        ExpectNothingAsked(fx.desktop);
        if (check) {
            EXPECT_EQ(fx.Bytes(), Game());
            EXPECT_EQ(fx.desktop.Log().front(),
                      "Failed: One or more images are not the same size (or have mip map mismatches) as the originals");
        } else {
            EXPECT_EQ(fx.Bytes(), GameEdited({{0, 1}, {0, 2}, {2, 0}, {2, 1}}));
            EXPECT_EQ(fx.desktop.Outcome().CountOf("ddsFilesSkipped"), 1);
        }
    }
}

// Ask takes the folder of a drop without its chooser and the drop's narrowing into the
// choices; a cancel shows "Abort", as the command always has.
TEST(TextureRuns, ImportAskTakesTheDropAndTellsACancel) {
    cCmdFixture fx;
    fx.Open("game.afs", Game());
    fx.desktop.ddsTypes.push_back(tDdsTypeAnswer{1, true, false, true});
    auto ctx = fx.Context(kKindArchiveRoot);
    ctx.givenFolder = "/dropped";
    ctx.givenNames = {"stage.XPR-1.dds"};
    ctx.givenXprObject = 2;
    ctx.givenTextures = {{2, 0}};
    const auto choices = AskImportTextures(ctx);
    ASSERT_TRUE(choices);
    EXPECT_EQ(choices->scheme, 1);
    EXPECT_TRUE(choices->checkSizes);
    EXPECT_TRUE(choices->mipmaps);
    EXPECT_EQ(choices->folder, "/dropped");
    EXPECT_EQ(choices->names, std::vector<std::string>{"stage.XPR-1.dds"});
    EXPECT_EQ(choices->xprObject, 2);
    EXPECT_EQ(choices->textures, (std::set<std::pair<int, int>>{{2, 0}}));
    EXPECT_TRUE(fx.desktop.folderTitles.empty());
    EXPECT_TRUE(fx.desktop.messages.empty());

    // Without a drop the folder chooser asks; cancelled there or in the dialog: "Abort".
    auto plain = fx.Context(kKindArchiveRoot);
    fx.desktop.ddsTypes.push_back(tDdsTypeAnswer{0, false});
    fx.desktop.folders.push_back(std::nullopt);
    EXPECT_FALSE(AskImportTextures(plain));
    fx.desktop.ddsTypes.push_back(std::nullopt);
    EXPECT_FALSE(AskImportTextures(plain));
    EXPECT_EQ(fx.desktop.folderTitles, std::vector<std::string>{"DDS file Import location"});
    EXPECT_EQ(fx.desktop.Log(), std::vector<std::string>(2, "Canceled: Abort"));
    EXPECT_EQ(fx.Bytes(), Game());
}

// The model export and the rebuild: Run asks no chooser the choices answer, and asks the
// others at their place.
TEST(XprRuns, ModelExportAndRebuildTakeTheirChoices) {
    const std::vector<tTex> tex = {{0x0C, 8, 8, 1, 1}, {0x0F, 8, 8, 1, 2}};
    const auto original = MakeXpr(tex, true);
    cCmdFixture fx;
    fx.Open("char01.xpr", original);
    const std::string set = fx.Folder("set");
    auto ctx = fx.Context(kKindXprRoot);
    ASSERT_TRUE(AskExportXprObjects(ctx));
    RunExportXprObjects(ctx, {.folder = set});
    EXPECT_EQ(FolderNames(set),
              (std::vector<std::string>{"char01.00.dds", "char01.00.mdl", "char01.00.vtf", "char01.01.dds"}));

    // The file set named by the choices (not the item's text), every chooser answered.
    fs::rename(set + "/char01.00.mdl", set + "/car.00.mdl");
    fs::rename(set + "/char01.00.vtf", set + "/car.00.vtf");
    fs::rename(set + "/char01.00.dds", set + "/car.00.dds");
    fs::rename(set + "/char01.01.dds", set + "/car.01.dds");
    const std::string target = fx.Root() + "/new.xpr";
    const tOutcome& outcome = RunImportXprObjects(ctx, {.setName = "car.xpr", .folder = set, .output = target});
    ExpectNothingAsked(fx.desktop);
    EXPECT_EQ(ReadAll(target), original);
    EXPECT_FALSE(outcome.Failed());
    EXPECT_EQ(fx.desktop.Log(), (std::vector<std::string>{"Quillon: Exported", "Quillon: XPR rebuilt"}));

    // A name given that makes no plain file name is refused under that name.
    fx.desktop.messages.clear();
    RunImportXprObjects(ctx, {.setName = "...xpr", .folder = set, .output = target});
    EXPECT_EQ(fx.desktop.Log(), std::vector<std::string>{"Quillon: No plain file name can be taken from the name "
                                                         "\"...xpr\"; nothing was written."});

    // The output left open: the save chooser asks for it after the given folder, proposing
    // the item's name.
    fx.desktop.messages.clear();
    fx.desktop.files.push_back(std::nullopt);
    RunImportXprObjects(ctx, {.folder = set});
    EXPECT_TRUE(fx.desktop.folderTitles.empty());
    ASSERT_EQ(fx.desktop.fileRequests.size(), 1u);
    EXPECT_EQ(fx.desktop.fileRequests[0].proposedName, "char01_rebuilt.xpr");
    EXPECT_TRUE(fx.desktop.messages.empty());
}

}  // namespace
}  // namespace quillon::test
