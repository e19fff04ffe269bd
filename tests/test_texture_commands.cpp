// Texture export to DDS files and import back, headless through the scripted desktop, on
// archives and loose XPRs built in code. In-place imports are checked by comparing the whole
// file with the file built from the edited textures.
#include <gtest/gtest.h>

#include "core/le.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "app/texture_commands.h"
#include "core/binary_file.h"
#include "core/io_threads.h"
#include "support/faulty_source.h"
#include "support/samples.h"
#include "support/texcmd_fixtures.h"
#include "texture/png_file.h"
#include "texture/texture_encoder.h"
#include "xpr/xpr_file.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

constexpr uint8_t kEdit = 0xFF;  // xor mask of an edited texture

// The archive most tests use. Importable textures, in the import's order (XPR name, then
// path): a.b 0, char01 0, 1, 2, stage 0, 1. edited[i] selects the edited form of texture i of
// that list.
struct tGame {
    static constexpr size_t kImportable = 6;
    static uint8_t Mask(const std::vector<bool>& e, size_t i) { return e[i] ? kEdit : 0; }
    static std::vector<tTex> Char01(const std::vector<bool>& e) {
        return {{0x0C, 8, 8, 1, 1, Mask(e, 1)}, {0x0C, 8, 8, 1, 2, Mask(e, 2)}, {0x0C, 16, 8, 1, 3, Mask(e, 3)}};
    }
    // An unsupported texture (P8) between two accepted ones: numbers 0 and 1.
    static std::vector<tTex> Stage(const std::vector<bool>& e) {
        return {{0x0C, 8, 8, 1, 6, Mask(e, 4)}, {0x0B, 4, 4, 1, 7, 0}, {0x0E, 16, 8, 1, 8, Mask(e, 5)}};
    }
    static std::vector<uint8_t> Afs(std::vector<bool> edited = std::vector<bool>(kImportable, false)) {
        return BuildAfs({{"char01.xpr", MakeXpr(Char01(edited))},
                         {"readme.txt", std::vector<uint8_t>(100, 'r')},
                         {"a.b.xpr", MakeXpr({{0x0F, 8, 8, 1, 4, Mask(edited, 0)}})},
                         {"UP.XPR", MakeXpr({{0x0C, 8, 8, 1, 5}})},
                         {"stage.xpr", MakeXpr(Stage(edited))}});
    }
    static std::vector<uint8_t> AllEdited() { return Afs(std::vector<bool>(kImportable, true)); }
};

// Every DDS file of a folder gets the edited form of its pixels.
void EditAll(const std::string& folder) {
    for (const auto& e : fs::directory_iterator(folder)) {
        auto bytes = ReadAll(e.path().string());
        for (size_t i = 128; i < bytes.size(); ++i) bytes[i] ^= kEdit;
        WriteAll(e.path().string(), bytes);
    }
}

struct cTexTest : ::testing::Test {
    cCmdFixture fx;
    void Export(int kind, const std::string& text, int scheme, const std::string& folder) {
        fx.desktop.ddsTypes.push_back(tDdsTypeAnswer{scheme, false});
        fx.desktop.folders.push_back(folder);
        auto ctx = fx.Context(kind, text);
        ExportAllTextures(ctx);
    }
    void Import(int kind, int scheme, bool check, const std::string& folder) {
        fx.desktop.ddsTypes.push_back(tDdsTypeAnswer{scheme, check});
        fx.desktop.folders.push_back(folder);
        auto ctx = fx.Context(kind);
        ImportTextures(ctx);
    }
};

TEST(TexNames, ExportNamesOfTheThreeSchemes) {
    const char* expected[3][4] = {{"char01.00.dds", "char01.01.dds", "char01.02.dds", "char01.100.dds"},
                                  {"char01.XPR-1.dds", "char01.XPR-2.dds", "char01.XPR-3.dds", "char01.XPR-101.dds"},
                                  {"char0100.dds", "char0101.dds", "char0102.dds", "char01100.dds"}};
    for (int s = 0; s < 3; ++s) {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(DdsExportName(s, "char01", i), expected[s][i]);
        EXPECT_EQ(DdsExportName(s, "char01", 100), expected[s][3]);
    }
    EXPECT_STREQ(DdsScheme(0)->rowText, "Quillon  (FILE.##.dds 0 based)");
    EXPECT_STREQ(DdsScheme(1)->rowText, "Miteexpr FILE.XPR-#.dds 1 based)");
    EXPECT_STREQ(DdsScheme(2)->rowText, "xpression FILE##.dds 0 based");
    EXPECT_EQ(DdsScheme(3), nullptr);
}

TEST(TexNames, ImportReadsNamesBack) {
    using tNames = std::vector<std::string>;
    struct tCase {
        int scheme;
        const char* file;
        bool ignored, filtered;
        tNames xprs;  // the XPRs the file may belong to, longest base name first
        int position;
    } cases[] = {
        {0, "char01.05.dds", false, false, {"char01.xpr"}, 5},
        {0, "char01.100.dds", false, false, {"char01.xpr"}, 100},  // all the digits the export wrote
        {0, "char01-new.05.dds", false, true, {"char01-new.xpr"}, 5},
        {0, "a.b.00.dds", false, false, {"a.b.xpr", "a.xpr"}, 0},
        {0, "a.00.00.dds", false, false, {"a.00.xpr", "a.xpr"}, 0},
        {0, "char01.dds", false, false, {"char01.xpr"}, 1},  // the only dot is the extension's
        {0, ".00.dds", true, false, {}, 0},
        {1, "char01.XPR-1.dds", false, false, {"char01.xpr"}, 0},
        {1, "a.b.XPR-2.dds", false, false, {"a.b.xpr", "a.xpr"}, 1},
        {1, "char01.XPR-0.dds", false, false, {"char01.xpr"}, -1},
        {1, "char01.XPR-101.dds", false, false, {"char01.xpr"}, 100},
        {1, "char01.05.dds", false, true, {"char01.xpr"}, -1},
        {2, "char0102.dds", false, false, {"char01.xpr"}, 2},
        {2, "a.b00.dds", false, false, {"a.b.xpr"}, 0},
        {2, "ab.dds", true, false, {}, 0},
        {2, "abc.dds", false, false, {"a.xpr"}, 0},
        {2, "x-y07.dds", false, false, {"x-y.xpr"}, 7},
        {0, "nodot", true, false, {}, 0},
    };
    for (const auto& c : cases) {
        const tDdsNameMatch m = MatchDdsName(c.scheme, c.file);
        EXPECT_EQ(m.ignored, c.ignored) << c.file;
        if (c.ignored) continue;
        EXPECT_EQ(m.filtered, c.filtered) << c.file;
        EXPECT_EQ(m.xprNames, c.xprs) << c.file;
        EXPECT_EQ(DdsTexturePosition(c.scheme, std::string("/some/folder/") + c.file), c.position) << c.file;
    }
}

TEST_F(cTexTest, OneObjectAndArchiveFormsWriteTheSameFiles) {
    fx.Open("game.afs", tGame::Afs());
    const std::vector<std::string> char01[3] = {{"char01.00.dds", "char01.01.dds", "char01.02.dds"},
                                                {"char01.XPR-1.dds", "char01.XPR-2.dds", "char01.XPR-3.dds"},
                                                {"char0100.dds", "char0101.dds", "char0102.dds"}};
    for (int s = 0; s < 3; ++s) {
        const std::string one = fx.Folder("one" + std::to_string(s));
        const std::string all = fx.Folder("all" + std::to_string(s));
        int selected = 0;
        fx.desktop.ddsTypes.push_back(tDdsTypeAnswer{s, false});
        fx.desktop.folders.push_back(one);
        auto ctx = fx.Context(0, "char01.xpr (2048) model");
        ctx.selectItem = [&] { ++selected; };
        ExportAllTextures(ctx);
        EXPECT_EQ(selected, 1);
        EXPECT_EQ(FolderNames(one), char01[s]);
        Export(kKindArchiveRoot, fx.Path(), s, all);
        std::set<std::string> names;
        for (auto& n : FolderNames(all)) names.insert(n);
        for (auto& n : char01[s]) {
            EXPECT_TRUE(names.count(n)) << n;
            EXPECT_EQ(ReadAll(one + "/" + n), ReadAll(all + "/" + n)) << n;
        }
        EXPECT_EQ(names.size(), 6u);  // char01 3, a.b 1, stage 2; UP.XPR is skipped
    }
    // Each file is the texture's DDS form: header, then its pixels exactly.
    const auto tex = tGame::Char01(std::vector<bool>(tGame::kImportable, false));
    EXPECT_EQ(ReadAll(fx.Root() + "/one0/char01.02.dds"), DdsBytes("DXT1", 16, 8, 1, TexPixels(tex[2])));
    EXPECT_EQ(ReadAll(fx.Root() + "/all0/a.b.00.dds"), DdsBytes("DXT4", 8, 8, 1, TexPixels({0x0F, 8, 8, 1, 4})));
    EXPECT_TRUE(fs::exists(fx.Root() + "/all2/stage01.dds"));

    // Every run: the dialog with the size check disabled, the folder under ExportDir, one count.
    EXPECT_EQ(fx.desktop.ddsTypeSizeCheckDisabled, std::vector<bool>(6, true));
    EXPECT_EQ(fx.desktop.folderTitles, std::vector<std::string>(6, "DDS file Export location"));
    ASSERT_EQ(fx.desktop.messages.size(), 6u);
    EXPECT_EQ(fx.desktop.Log()[0], "BatchDDSExport: Exported 3 dds textures");
    EXPECT_EQ(fx.desktop.Log()[1], "BatchDDSExport: Exported 6 dds textures");
    EXPECT_EQ(fx.desktop.messages[1].icon, eIcon::None);

    // The archive-wide progress: titled by the root's text, range over all objects, one step
    // per XPR object, the object's name as text.
    ASSERT_EQ(fx.desktop.progress.size(), 3u);
    const auto& p = *fx.desktop.progress[0];
    EXPECT_EQ(p.title, "Export all textures from " + fx.Path());
    EXPECT_EQ(p.upper, 5);
    EXPECT_EQ(p.positions, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(p.texts, (std::vector<std::string>{"char01.xpr", "a.b.xpr", "stage.xpr"}));
    EXPECT_TRUE(p.destroyed);
}

TEST_F(cTexTest, OneXprReportsUnsupportedTexturesAndParseErrors) {
    fx.Open("game.afs", tGame::Afs());
    const std::string out = fx.Folder("out");
    Export(4, "stage.xpr", 0, out);
    EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"stage.00.dds", "stage.01.dds"}));
    ASSERT_EQ(fx.desktop.messages.size(), 2u);
    EXPECT_EQ(fx.desktop.messages[0].caption, "Unknown Texture");
    EXPECT_EQ(fx.desktop.messages[0].text, "Uhandled texture type 11 \"D3DFMT_P8\"\nIts colours lie in a palette, which is not read.\n");
    EXPECT_EQ(fx.desktop.Log()[1], "BatchDDSExport: Exported 2 dds textures");

    // Objects the command is not for do nothing; nor does an XPR with no accepted texture.
    fx.desktop.messages.clear();
    Export(1, "readme.txt", 0, out);
    Export(kKindExtensionGroup, "xpr", 0, out);
    EXPECT_EQ(fx.desktop.ddsTypes.size(), 2u);  // never asked
    fx.desktop.ddsTypes.clear();
    fx.desktop.folders.clear();

    // A parse that fails (positioning) ends the command before anything is written.
    const std::string none = fx.Folder("none");
    cFaultInjector::Reset();
    cFaultInjector::FailNth(cFaultInjector::Seek, 1);
    Export(0, "char01.xpr", 0, none);
    cFaultInjector::Reset();
    EXPECT_TRUE(fs::is_empty(none));
    EXPECT_EQ(fx.desktop.Log(), std::vector<std::string>{"Error: Error 1"});
}

TEST_F(cTexTest, CancelInDialogOrFolderChooserEndsSilently) {
    fx.Open("game.afs", tGame::Afs());
    fx.desktop.ddsTypes.push_back(std::nullopt);
    auto ctx = fx.Context(kKindArchiveRoot);
    ExportAllTextures(ctx);
    EXPECT_TRUE(fx.desktop.folderTitles.empty());
    fx.desktop.ddsTypes.push_back(tDdsTypeAnswer{0, false});
    fx.desktop.folders.push_back(std::nullopt);
    ExportAllTextures(ctx);
    EXPECT_TRUE(fx.desktop.messages.empty());
    EXPECT_TRUE(fx.desktop.progress.empty());
}

// Export under a scheme, edit every file, import under the same scheme: each texture lands
// where it came from and nothing else of the file changes.
TEST_F(cTexTest, ExportThenImportRoundTripsUnderEveryScheme) {
    for (int s = 0; s < 3; ++s) {
        fx.Open("game.afs", tGame::Afs());
        fx.desktop.messages.clear();
        const std::string out = fx.Folder("dds" + std::to_string(s));
        Export(kKindArchiveRoot, fx.Path(), s, out);
        EditAll(out);
        Import(kKindArchiveRoot, s, s == 1, out);
        EXPECT_EQ(fx.Bytes(), tGame::AllEdited()) << "scheme " << s;
        ASSERT_EQ(fx.desktop.messages.size(), 2u);
        EXPECT_EQ(fx.desktop.Log()[1], "Success: 6 dds files imported");
        EXPECT_EQ(fx.desktop.messages[1].icon, eIcon::None);
    }
    EXPECT_EQ(fx.desktop.ddsTypeSizeCheckDisabled.back(), false);
    EXPECT_EQ(fx.desktop.folderTitles.back(), "DDS file Import location");
}

// XPR names that begin with one another: each file goes back to the XPR it came from, never
// to one whose name its own begins with. Every texture has the same shape, so a file that
// landed on another XPR would be written there.
TEST_F(cTexTest, FilesGoBackToTheirOwnXprWhateverTheNames) {
    const std::vector<std::string> names = {"a.xpr", "a.b.xpr", "a.b.c.xpr", "a.00.xpr", "ab.xpr", "a0.xpr"};
    auto afs = [&](uint8_t mask) {
        std::vector<tAfsObject> objects;
        uint32_t seed = 1;
        for (const auto& n : names) {
            objects.push_back({n, MakeXpr({{0x0C, 8, 8, 1, seed, mask}, {0x0C, 8, 8, 1, seed + 1, mask}})});
            seed += 2;
        }
        return BuildAfs(objects);
    };
    const std::string count = std::to_string(2 * names.size());
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE("scheme " + std::to_string(s));
        fx.Open("game.afs", afs(0));
        fx.desktop.messages.clear();
        const std::string out = fx.Folder("dds" + std::to_string(s));
        Export(kKindArchiveRoot, fx.Path(), s, out);
        ASSERT_EQ(FolderNames(out).size(), 2 * names.size());
        // Unchanged files: not a byte changes, and every file was taken.
        Import(kKindArchiveRoot, s, s == 1, out);
        EXPECT_EQ(fx.Bytes(), afs(0));
        EXPECT_EQ(fx.desktop.Log().back(), "Success: " + count + " dds files imported");
        // Edited files: each lands on its own texture.
        EditAll(out);
        Import(kKindArchiveRoot, s, s == 2, out);
        EXPECT_EQ(fx.Bytes(), afs(kEdit));
        EXPECT_EQ(fx.desktop.Log().back(), "Success: " + count + " dds files imported");
    }
}

TEST_F(cTexTest, LooseXprRoundTripsAndKeepsItsName) {
    std::vector<tTex> tex = {{0x0C, 8, 8, 1, 1}, {0x0F, 8, 8, 1, 2}, {0x0E, 8, 4, 1, 3}};
    fx.Open("char01.xpr", MakeXpr(tex, true));
    const std::string out = fx.Folder("out");
    Export(kKindXprRoot, fx.Path(), 1, out);
    EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"char01.XPR-1.dds", "char01.XPR-2.dds", "char01.XPR-3.dds"}));
    EditAll(out);
    int changed = 0;
    fx.desktop.ddsTypes.push_back(tDdsTypeAnswer{1, true});
    fx.desktop.folders.push_back(out);
    auto ctx = fx.Context(kKindXprRoot);
    ctx.xprDataChanged = [&] { ++changed; };
    ImportTextures(ctx);
    for (auto& t : tex) t.xorMask = kEdit;
    EXPECT_EQ(fx.Bytes(), MakeXpr(tex, true));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(fx.desktop.Log().back(), "Success: 3 dds files imported");
    // Phase windows in order; the file search of a loose XPR runs over the files.
    ASSERT_EQ(fx.desktop.progress.size(), 3u);  // the one-XPR export and a loose XPR's table have none
    EXPECT_EQ(fx.desktop.progress[0]->title, "Searching for dds files");
    EXPECT_EQ(fx.desktop.progress[0]->upper, 3);
    EXPECT_EQ(fx.desktop.progress[1]->title, "Checking dds files");
    EXPECT_EQ(fx.desktop.progress[2]->title, "Importing dds files");
    EXPECT_EQ(fx.desktop.progress[2]->upper, 3);
    EXPECT_EQ(fx.desktop.progress[2]->texts.back(), out + "/char01.XPR-3.dds");
}

TEST_F(cTexTest, UpperCaseLooseXprNeverReceivesFiles) {
    fx.Open("CHAR01.XPR", MakeXpr({{0x0C, 8, 8, 1, 1}}));
    const auto before = fx.Bytes();
    const std::string out = fx.Folder("out");
    Export(kKindXprRoot, fx.Path(), 0, out);
    EXPECT_EQ(FolderNames(out), std::vector<std::string>{"CHAR01.00.dds"});
    EditAll(out);
    Import(kKindXprRoot, 0, false, out);
    EXPECT_EQ(fx.Bytes(), before);
    EXPECT_EQ(fx.desktop.Log().back(), "Success: 0 dds files imported");
}

TEST_F(cTexTest, ThreeDigitNumbersRoundTripInRowsZeroAndOne) {
    std::vector<tTex> tex;
    for (uint32_t i = 0; i < 101; ++i) tex.push_back({0x0C, 4, 4, 1, i + 1});
    for (int s : {0, 1}) {
        fx.Open("big.xpr", MakeXpr(tex));
        const std::string out = fx.Folder("out" + std::to_string(s));
        Export(kKindXprRoot, fx.Path(), s, out);
        EXPECT_TRUE(fs::exists(out + (s == 0 ? "/big.100.dds" : "/big.XPR-101.dds")));
        EditAll(out);
        Import(kKindXprRoot, s, true, out);
        auto edited = tex;
        for (auto& t : edited) t.xorMask = kEdit;
        EXPECT_EQ(fx.Bytes(), MakeXpr(edited)) << "scheme " << s;
        EXPECT_EQ(fx.desktop.Log().back(), "Success: 101 dds files imported");
    }
}

// What the import takes, refuses and ignores, by file name and content. Loose XPR char01.xpr
// with three 8x8 DXT1 textures (the last one a DXT4 in the DDS-as-DXT5 case).
TEST_F(cTexTest, ImportTakesRefusesAndIgnoresFiles) {
    struct tFile {
        const char* name;
        const char* fourCc;
        uint32_t w, h, mips;
        uint32_t texture;  // whose edited pixels the file carries
    };
    struct tCase {
        const char* what;
        int scheme;
        std::vector<tFile> files;
        std::vector<bool> written;  // by texture
        int matched;
        std::vector<const char*> refused;
        std::vector<int> searchPositions;  // the "Searching for dds files" bar
    } cases[] = {
        {"row 1 names from one", 1, {{"char01.XPR-1.dds", "DXT1", 8, 8, 1, 0}}, {true, false, false}, 1, {}, {1}},
        {"row 1 zero is position -1", 1, {{"char01.XPR-0.dds", "DXT1", 8, 8, 1, 0}}, {false, false, false}, 1,
         {"char01.XPR-0.dds"}, {1}},
        {"row 0 ignores hyphens, row 1 needs one", 0,
         {{"char01-new.00.dds", "DXT1", 8, 8, 1, 0}, {"char01.01.dds", "DXT1", 8, 8, 1, 1}},
         {false, true, false}, 1, {}, {1, 2}},
        {"row 1 without hyphen", 1, {{"char01.02.dds", "DXT1", 8, 8, 1, 2}}, {false, false, false}, 0, {}, {1}},
        {"row 2 short name ignored without a step", 2,
         {{"ab.dds", "DXT1", 8, 8, 1, 0}, {"char0101.dds", "DXT1", 8, 8, 1, 1}}, {false, true, false}, 1, {}, {1}},
        {"xpr not there, texture beyond the last", 0,
         {{"other.00.dds", "DXT1", 8, 8, 1, 0}, {"char01.03.dds", "DXT1", 8, 8, 1, 0}}, {false, false, false}, 1,
         {"char01.03.dds"}, {1, 2}},
        {"two mip-map levels refused", 0, {{"char01.00.dds", "DXT1", 8, 8, 2, 0}}, {false, false, false}, 1,
         {"char01.00.dds"}, {1}},
        {"wrong shape or type refused", 0,
         {{"char01.00.dds", "DXT1", 16, 4, 1, 0}, {"char01.01.dds", "DXT3", 8, 8, 1, 1}},
         {false, false, false}, 2, {"char01.00.dds", "char01.01.dds"}, {1, 2}},
        {"DXT5 file over a DXT4 texture", 0, {{"char01.02.dds", "DXT5", 8, 8, 1, 2}}, {false, false, true}, 1, {},
         {1}},
        {"two files, one texture: the later path remains", 0,
         {{"char01.01.dds", "DXT1", 8, 8, 1, 0}, {"char01.b01.dds", "DXT1", 8, 8, 1, 1}}, {false, true, false}, 2,
         {}, {1, 2}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::vector<tTex> tex = {{0x0C, 8, 8, 1, 1}, {0x0C, 8, 8, 1, 2}, {0x0F, 8, 8, 1, 3}};
        fx.Open("char01.xpr", MakeXpr(tex));
        const std::string out = fx.Folder("case" + std::to_string(n++));
        for (const auto& f : c.files) {
            tTex shape{tex[f.texture].code, f.w, f.h, 1, tex[f.texture].seed, kEdit};
            auto px = TexPixels(shape);
            if (std::string(f.fourCc) == "DXT3") px.resize(32);
            WriteAll(out + "/" + f.name, DdsBytes(f.fourCc, f.w, f.h, f.mips, px));
        }
        fx.desktop.messages.clear();
        fx.desktop.progress.clear();
        Import(kKindXprRoot, c.scheme, false, out);
        auto expect = tex;
        for (size_t i = 0; i < 3; ++i) expect[i].xorMask = c.written[i] ? kEdit : 0;
        EXPECT_EQ(fx.Bytes(), MakeXpr(expect)) << c.what;
        ASSERT_EQ(fx.desktop.messages.size(), 1u) << c.what;
        if (c.refused.empty()) {
            EXPECT_EQ(fx.desktop.Log()[0], "Success: " + std::to_string(c.matched) + " dds files imported") << c.what;
        } else {
            std::string list;
            for (auto r : c.refused) list += " " + out + "/" + r;
            EXPECT_EQ(fx.desktop.messages[0].text,
                      std::to_string(c.refused.size()) +
                          " images were not of the correct size (or have mip map mismatches) {" + list +
                          "} and were skipped")
                << c.what;
            EXPECT_EQ(fx.desktop.messages[0].caption, "Partial Success");
            EXPECT_EQ(fx.desktop.messages[0].icon, eIcon::Warning);
        }
        ASSERT_EQ(fx.desktop.progress.size(), 2u) << c.what;
        EXPECT_EQ(fx.desktop.progress[0]->positions, c.searchPositions) << c.what;
        EXPECT_EQ(fx.desktop.progress[1]->upper, c.matched) << c.what;
    }
}

// Every file under a folder, subfolders included, as "sub/name", sorted.
std::vector<std::string> AllFiles(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out.push_back(e.path().lexically_relative(folder).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Archives whose XPR names alone would send two textures to one file, or a file to another
// XPR's texture. Every texture has one shape and pixels of its own, so a file that landed on
// another texture would change bytes. For each scheme: the archive-wide export writes a file
// per texture; the one-object form writes the same files for the last XPR; the unchanged
// folder imports with every file taken and no byte changed; edited files of the last XPR
// change its textures and nothing else. The same holds for PNG files.
TEST_F(cTexTest, EveryTextureHasAFileOfItsOwnThatGoesBackToIt) {
    struct tCase {
        const char* what;
        std::vector<std::pair<std::string, uint32_t>> xprs;  // name, texture count
        std::vector<std::string> scheme0;                     // the files under scheme 0
        std::vector<std::string> unsafe;                      // names skipped and listed
    } cases[] = {
        {"duplicate names", {{"dup.xpr", 2}, {"dup.xpr", 2}},
         {"dup.00.dds", "dup.01.dds", "dup.1.00.dds", "dup.1.01.dds"}, {}},
        {"letter case only", {{"Tex.xpr", 2}, {"tex.xpr", 2}},
         {"Tex.00.dds", "Tex.01.dds", "tex.1.00.dds", "tex.1.01.dds"}, {}},
        {"a hyphen", {{"other.xpr", 1}, {"my-car.xpr", 2}}, {"my-car.00.dds", "my-car.01.dds", "other.00.dds"}, {}},
        {"folder parts", {{"tex.xpr", 1}, {"stage1\\tex.xpr", 2}, {"snd/x.xpr", 1}, {"STAGE1/Tex.xpr", 1}},
         {"snd/x.00.dds", "stage1/Tex.3.00.dds", "stage1/tex.00.dds", "stage1/tex.01.dds", "tex.00.dds"}, {}},
        {"a name that leaves the folder", {{"..\\x.xpr", 1}, {"x.xpr", 2}}, {"x.00.dds", "x.01.dds"}, {"..\\x.xpr"}},
        // Under scheme 2 texture 100 of ab is ab100.dds, as texture 0 of ab1 would be.
        {"numbers running into a name", {{"ab.xpr", 101}, {"ab1.xpr", 1}}, {}, {}},
    };
    const bool pngs = CanReadPng() && CanEncodeTextures();
    int n = 0;
    for (const auto& c : cases) {
        auto afs = [&](bool editLast) {
            std::vector<tAfsObject> objects;
            uint32_t seed = 1;
            for (size_t x = 0; x < c.xprs.size(); ++x) {
                std::vector<tTex> tex;
                for (uint32_t t = 0; t < c.xprs[x].second; ++t)
                    tex.push_back({0x0C, 8, 8, 1, seed++, uint8_t(editLast && x + 1 == c.xprs.size() ? kEdit : 0)});
                objects.push_back({c.xprs[x].first, MakeXpr(tex)});
            }
            return BuildAfs(objects);
        };
        size_t textures = 0;
        for (const auto& x : c.xprs) textures += x.second;
        for (const auto& u : c.unsafe)
            for (const auto& x : c.xprs)
                if (x.first == u) textures -= x.second;
        const int last = int(c.xprs.size()) - 1;
        for (int s = 0; s < 3; ++s) {
            SCOPED_TRACE(std::string(c.what) + ", scheme " + std::to_string(s));
            fx.Open("game.afs", afs(false));
            const std::string tag = std::to_string(n++);
            const std::string all = fx.Folder("all" + tag), one = fx.Folder("one" + tag);
            fx.desktop.messages.clear();
            Export(kKindArchiveRoot, fx.Path(), s, all);
            const auto files = AllFiles(all);
            EXPECT_EQ(files.size(), textures);
            if (s == 0 && !c.scheme0.empty()) {
                EXPECT_EQ(files, c.scheme0);
            }
            EXPECT_EQ(fx.desktop.Log().back(), "BatchDDSExport: Exported " + std::to_string(textures) + " dds textures");
            for (const auto& u : c.unsafe)
                EXPECT_NE(fx.desktop.Log().front().find(u), std::string::npos) << fx.desktop.Log().front();

            Export(last, c.xprs.back().first, s, one);
            const auto mine = AllFiles(one);
            ASSERT_EQ(mine.size(), c.xprs.back().second);
            for (const auto& f : mine) EXPECT_EQ(ReadAll(one + "/" + f), ReadAll(all + "/" + f)) << f;

            Import(kKindArchiveRoot, s, s == 1, all);
            EXPECT_EQ(fx.Bytes(), afs(false));
            EXPECT_EQ(fx.desktop.Log().back(), "Success: " + std::to_string(textures) + " dds files imported");

            for (const auto& f : mine) {
                auto bytes = ReadAll(all + "/" + f);
                for (size_t i = 128; i < bytes.size(); ++i) bytes[i] ^= kEdit;
                WriteAll(all + "/" + f, bytes);
            }
            Import(kKindArchiveRoot, s, s == 0, all);
            EXPECT_EQ(fx.Bytes(), afs(true));

            if (!pngs) continue;
            // PNG files take the same names, and go back to the same textures: a picture for
            // the last XPR's texture 0 changes that texture only.
            fx.Open("game.afs", afs(false));
            const std::string png = fx.Folder("png" + tag);
            fx.desktop.ddsTypes.push_back(tDdsTypeAnswer{s, false, true});
            fx.desktop.folders.push_back(png);
            auto ctx = fx.Context(kKindArchiveRoot, fx.Path());
            ExportAllTextures(ctx);
            std::vector<std::string> named;
            for (const auto& f : files) named.push_back(f.substr(0, f.size() - 4) + ".png");
            EXPECT_EQ(AllFiles(png), named);
            Import(kKindArchiveRoot, s, true, png);
            EXPECT_EQ(fx.desktop.Log().back(), "Success: " + std::to_string(textures) + " dds files imported");
            for (const auto& f : named) fs::remove(png + "/" + f);
            const std::string target = mine.front().substr(0, mine.front().size() - 4) + ".png";
            std::vector<uint32_t> argb(64, 0xFF102030u);
            ASSERT_TRUE(WritePng(png + "/" + target, argb, 8, 8));
            const auto before = fx.Bytes();
            Import(kKindArchiveRoot, s, true, png);
            const auto after = fx.Bytes();
            const size_t start = Le32(after, 8 + 8 * size_t(last));
            EXPECT_TRUE(std::equal(before.begin(), before.begin() + std::ptrdiff_t(start), after.begin()));
            EXPECT_NE(before, after);
        }
    }
}

// The import names every XPR from its texture count: an XPR that cannot be read ends the import
// before anything is written, rather than name the XPRs after it otherwise than the export did
// (here the second dup.xpr would take the first one's files).
TEST_F(cTexTest, AnXprThatCannotBeReadForItsNamesEndsTheImport) {
    fx.Open("game.afs", BuildAfs({{"dup.xpr", MakeXpr({{0x0C, 8, 8, 1, 1}})},
                                  {"dup.xpr", MakeXpr({{0x0C, 8, 8, 1, 2}})}}));
    const auto before = fx.Bytes();
    const std::string out = fx.Folder("out");
    Export(kKindArchiveRoot, fx.Path(), 0, out);
    EditAll(out);
    fx.desktop.messages.clear();
    cFaultInjector::Reset();
    cFaultInjector::FailNth(cFaultInjector::Seek, 1);
    Import(kKindArchiveRoot, 0, false, out);
    cFaultInjector::Reset();
    EXPECT_EQ(fx.Bytes(), before);
    EXPECT_EQ(fx.desktop.Log(), (std::vector<std::string>{"Failed: Error loading afs/xpr files", "Canceled: Abort"}));
}

// Twenty files, one of the wrong size (another shape, or its pixel data cut short): with the
// check nothing is written; without it the other nineteen are and the wrong one is named.
TEST_F(cTexTest, CheckSizesAbortsAndUncheckedSkips) {
    std::vector<tTex> tex;
    for (uint32_t i = 0; i < 20; ++i) tex.push_back({0x0C, 8, 8, 1, i + 1});
    const std::vector<uint8_t> otherShape = DdsBytes("DXT1", 16, 8, 1, std::vector<uint8_t>(64, 1));
    std::vector<uint8_t> cutShort = DdsBytes("DXT1", 8, 8, 1, TexPixels({0x0C, 8, 8, 1, 8, kEdit}));
    cutShort.resize(cutShort.size() - 1);
    struct tCase {
        const char* what;
        std::vector<uint8_t> wrong;
        bool check;
    } cases[] = {{"other shape, checked", otherShape, true},
                 {"other shape", otherShape, false},
                 {"cut short, checked", cutShort, true},
                 {"cut short", cutShort, false}};
    int n = 0;
    for (const auto& [what, wrong, check] : cases) {
        SCOPED_TRACE(what);
        fx.Open("twenty.xpr", MakeXpr(tex));
        const auto before = fx.Bytes();
        fx.desktop.messages.clear();
        fx.desktop.progress.clear();
        const std::string out = fx.Folder("case" + std::to_string(n++));
        Export(kKindXprRoot, fx.Path(), 0, out);
        EditAll(out);
        WriteAll(out + "/twenty.07.dds", wrong);
        fx.desktop.messages.clear();
        Import(kKindXprRoot, 0, check, out);
        if (check) {
            EXPECT_EQ(fx.Bytes(), before);
            EXPECT_EQ(fx.desktop.Log(),
                      (std::vector<std::string>{
                          "Failed: One or more images are not the same size (or have mip map mismatches) as the originals",
                          "Canceled: Abort"}));
            EXPECT_EQ(fx.desktop.messages[0].icon, eIcon::Error);
            EXPECT_EQ(fx.desktop.messages[1].icon, eIcon::Warning);
            ASSERT_EQ(fx.desktop.progress.size(), 2u);  // no import window
            EXPECT_EQ(fx.desktop.progress[1]->title, "Checking dds files");
            EXPECT_EQ(fx.desktop.progress[1]->upper, wrong == cutShort ? 19 : 20);  // a cut-short file is not matched
            EXPECT_TRUE(fx.desktop.progress[1]->destroyed);
        } else {
            auto expect = tex;
            for (size_t i = 0; i < 20; ++i) expect[i].xorMask = i == 7 ? 0 : kEdit;
            EXPECT_EQ(fx.Bytes(), MakeXpr(expect));
            EXPECT_EQ(fx.desktop.Log(),
                      std::vector<std::string>{"Partial Success: 1 images were not of the correct size (or have mip "
                                               "map mismatches) { " + out + "/twenty.07.dds} and were skipped"});
        }
    }
}

TEST_F(cTexTest, AbortsAndEmptyFolder) {
    fx.Open("game.afs", tGame::Afs());
    const auto before = fx.Bytes();
    // Cancel in the dialog, then in the folder chooser: "Abort".
    fx.desktop.ddsTypes.push_back(std::nullopt);
    auto ctx = fx.Context(kKindArchiveRoot);
    ImportTextures(ctx);
    fx.desktop.ddsTypes.push_back(tDdsTypeAnswer{0, false});
    fx.desktop.folders.push_back(std::nullopt);
    ImportTextures(ctx);
    EXPECT_EQ(fx.desktop.Log(), (std::vector<std::string>{"Canceled: Abort", "Canceled: Abort"}));
    EXPECT_TRUE(fx.desktop.progress.empty());

    // A folder without DDS files: every window opens and closes in turn.
    fx.desktop.messages.clear();
    Import(kKindArchiveRoot, 0, true, fx.Folder("empty"));
    EXPECT_EQ(fx.desktop.Log(), std::vector<std::string>{"Success: 0 dds files imported"});
    ASSERT_EQ(fx.desktop.progress.size(), 4u);
    const char* titles[] = {"Searching for XPR's in afs", "Searching for dds files", "Checking dds files",
                            "Importing dds files"};
    const int uppers[] = {5, 50, 0, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fx.desktop.progress[i]->title, titles[i]);
        EXPECT_EQ(fx.desktop.progress[i]->upper, uppers[i]);
        EXPECT_TRUE(fx.desktop.progress[i]->created && fx.desktop.progress[i]->destroyed);
    }
    EXPECT_EQ(fx.desktop.progress[0]->texts,
              (std::vector<std::string>{"char01.xpr", "readme.txt", "a.b.xpr", "UP.XPR", "stage.xpr"}));
    EXPECT_EQ(fx.Bytes(), before);

    // Other items: nothing at all.
    fx.desktop.messages.clear();
    auto other = fx.Context(0, "char01.xpr");
    ImportTextures(other);
    EXPECT_TRUE(fx.desktop.messages.empty());
}

// Cancel at the first, a middle and the last item of every progress window.
TEST_F(cTexTest, CancelInEveryWindow) {
    // Export: objects finished up to the cancelled one, then the count as usual.
    for (int at : {1, 2, 3}) {
        fx.Open("game.afs", tGame::Afs());
        fx.desktop.messages.clear();
        fx.desktop.progress.clear();
        fx.desktop.cancelProgress = 0;
        fx.desktop.cancelAtPump = at;
        const std::string out = fx.Folder("export" + std::to_string(at));
        Export(kKindArchiveRoot, fx.Path(), 0, out);
        const int counts[] = {0, 3, 4, 6};
        EXPECT_EQ(FolderNames(out).size(), size_t(counts[at]));
        EXPECT_EQ(fx.desktop.Log(),
                  std::vector<std::string>{"BatchDDSExport: Exported " + std::to_string(counts[at]) + " dds textures"});
    }

    // Import: window 0 searches 5 objects, window 1 six files, window 2 checks 3 records,
    // window 3 imports 6 files (a.b.00.dds first).
    fx.Open("game.afs", tGame::Afs());
    const std::string out = fx.Folder("dds");
    fx.desktop.cancelProgress = -1;
    Export(kKindArchiveRoot, fx.Path(), 0, out);
    EditAll(out);
    struct tCase {
        int window, pump;
        int matchedSoFar;
        int written;  // importable textures written, in import order
    } cases[] = {{0, 1, 0, 0}, {0, 3, 0, 0}, {0, 5, 0, 0}, {1, 1, 1, 0}, {1, 3, 3, 0}, {1, 6, 6, 0},
                 {2, 1, 6, 0}, {2, 2, 6, 0}, {2, 3, 6, 0}, {3, 1, 6, 1}, {3, 3, 6, 3}, {3, 6, 6, 6}};
    for (const auto& c : cases) {
        fx.Open("game.afs", tGame::Afs());
        fx.desktop.messages.clear();
        fx.desktop.progress.clear();
        fx.desktop.cancelProgress = c.window;
        fx.desktop.cancelAtPump = c.pump;
        Import(kKindArchiveRoot, 0, true, out);
        std::vector<bool> edited(tGame::kImportable, false);
        for (int i = 0; i < c.written; ++i) edited[size_t(i)] = true;
        EXPECT_EQ(fx.Bytes(), tGame::Afs(edited)) << c.window << "/" << c.pump;
        EXPECT_EQ(fx.desktop.progress.size(), size_t(c.window + 1)) << c.window << "/" << c.pump;
        EXPECT_TRUE(fx.desktop.progress.back()->destroyed);
        EXPECT_EQ(fx.desktop.Log(),
                  (std::vector<std::string>{"Canceled: Your afs file may have some files imported",
                                            "Success: " + std::to_string(c.matchedSoFar) + " dds files imported"}))
            << c.window << "/" << c.pump;
    }
    fx.desktop.cancelProgress = -1;
}

// Names from inside the archive never name a file outside the chosen folder.
TEST_F(cTexTest, UnsafeObjectNamesAreSkippedAndNamed) {
    const auto x = MakeXpr({{0x0C, 8, 8, 1, 1}});
    fx.Open("game.afs", BuildAfs({{"../evil.xpr", x},
                                  {"sub/x.xpr", x},
                                  {"a\\b.xpr", x},
                                  {"C:c.xpr", x},
                                  {".xpr", x},
                                  {"...xpr", x},
                                  {"ok.xpr", x},
                                  {"empty.xpr", {}, true}}));
    const std::string out = fx.Folder("deep/out");
    Export(kKindArchiveRoot, fx.Path(), 2, out);
    // Names with folder parts go into subfolders of the folder.
    EXPECT_EQ(AllFiles(out), (std::vector<std::string>{"a/b00.dds", "ok00.dds", "sub/x00.dds"}));
    EXPECT_EQ(FolderNames(fx.Root()), (std::vector<std::string>{"deep", "game.afs"}));
    EXPECT_EQ(FolderNames(fx.Root() + "/deep"), std::vector<std::string>{"out"});
    EXPECT_EQ(fx.desktop.Log(),
              (std::vector<std::string>{"BatchDDSExport: These xpr objects were skipped: their names are not plain "
                                        "file names:\r../evil.xpr\rC:c.xpr\r.xpr\r...xpr",
                                        "BatchDDSExport: Exported 3 dds textures"}));
    EXPECT_EQ(fx.desktop.progress[0]->positions.size(), 8u);

    // The one-object form refuses the same way and writes nothing.
    fx.desktop.messages.clear();
    const std::string one = fx.Folder("one");
    Export(0, "../evil.xpr", 0, one);
    EXPECT_TRUE(fs::is_empty(one));
    EXPECT_EQ(fx.desktop.Log(), std::vector<std::string>{"BatchDDSExport: These xpr objects were skipped: their "
                                                         "names are not plain file names:\r../evil.xpr"});
}

TEST_F(cTexTest, FailedWritesAreReportedNotCounted) {
    fx.Open("char01.xpr", MakeXpr({{0x0C, 8, 8, 1, 1}, {0x0C, 8, 8, 1, 2}, {0x0C, 8, 8, 1, 3}}));
    const std::string out = fx.Folder("out");
    fs::create_directory(out + "/char01.01.dds");  // a folder where the file should go
    Export(kKindXprRoot, fx.Path(), 0, out);
    ASSERT_EQ(fx.desktop.messages.size(), 1u);
    EXPECT_EQ(fx.desktop.Log()[0], "BatchDDSExport: Unable to write these dds files:\r" + out +
                                       "/char01.01.dds\r2 dds textures were written.");
    EXPECT_EQ(fx.desktop.messages[0].icon, eIcon::Error);

    // An in-place write that fails ends the import with the load failure, which says that
    // the file may be partly changed, and "Abort". (The undo history is off here, so that
    // the first write is the texture's; its own failures are walked in test_fault_walk.)
    fx.desktop.settings.SetInt(kUndoHistoryKey, 0);
    fs::remove(out + "/char01.01.dds");
    fx.desktop.messages.clear();
    Export(kKindXprRoot, fx.Path(), 0, out);
    EditAll(out);
    fx.desktop.messages.clear();
    cFaultInjector::Reset();
    cFaultInjector::FailNth(cFaultInjector::Write, 1);
    Import(kKindXprRoot, 0, false, out);
    cFaultInjector::Reset();
    EXPECT_EQ(fx.desktop.Log(),
              (std::vector<std::string>{"Failed: Error loading afs/xpr files\rThe file may be partly changed.",
                                        "Canceled: Abort"}));
}

// On threads the export makes its files side by side; what it writes and tells is what the
// export of one texture after the other writes and tells, with a file that cannot be written
// (a folder at its name) and one left out (a link to the archive at its name) in their places.
// Imported back unchanged, on threads too, the files change no byte of the archive.
TEST_F(cTexTest, TheExportOnThreadsWritesAndTellsWhatTheSerialOneDoes) {
    std::vector<tAfsObject> objects;
    for (uint32_t i = 0; i < 30; ++i)
        objects.push_back({"x" + std::to_string(i) + ".xpr", MakeXpr({{0x0C, 8, 8, 1, i}, {0x0E, 16, 8, 3, i + 50}})});
    fx.Open("game.afs", BuildAfs(objects));
    struct tForm {
        bool png, mipmaps;
    };
    for (const tForm form : {tForm{false, false}, tForm{true, false}, tForm{false, true}}) {
        SCOPED_TRACE(form.png ? "png" : form.mipmaps ? "mip maps" : "dds");
        const std::string ext = form.png ? ".png" : ".dds";
        std::vector<std::string> logs[2];
        std::map<std::string, std::vector<uint8_t>> files[2];
        for (const int threads : {0, 4}) {
            const std::string out = fx.Root() + "/out";
            fs::remove_all(out);
            fs::create_directory(out);
            fs::create_directory(out + "/x3.01" + ext);
            fs::create_symlink(fx.Path(), out + "/x7.00" + ext);
            fx.desktop.messages.clear();
            fx.desktop.ddsTypes.push_back(tDdsTypeAnswer{0, false, form.png, form.mipmaps});
            fx.desktop.folders.push_back(out);
            SetIoThreads(threads);
            auto ctx = fx.Context(kKindArchiveRoot, fx.Path());
            ExportAllTextures(ctx);
            SetIoThreads(0);
            const int k = threads == 0 ? 0 : 1;
            logs[k] = fx.desktop.Log();
            for (const auto& name : AllFiles(out))
                if (!fs::is_symlink(out + "/" + name)) files[k][name] = ReadAll(out + "/" + name);
        }
        EXPECT_EQ(logs[1], logs[0]);
        EXPECT_EQ(files[1], files[0]);
        EXPECT_EQ(files[0].size(), 58u);
        EXPECT_EQ(logs[0].size(), 2u);

        // The files imported unchanged, on threads with the undo history on, change no byte
        // (the link, which the import never follows, goes first).
        fs::remove(fx.Root() + "/out/x7.00" + ext);
        const auto before = fx.Bytes();
        fx.desktop.messages.clear();
        fx.desktop.ddsTypes.push_back(tDdsTypeAnswer{0, form.png || form.mipmaps, form.png, form.mipmaps});
        fx.desktop.folders.push_back(fx.Root() + "/out");
        SetIoThreads(4);
        auto ctx = fx.Context(kKindArchiveRoot);
        ImportTextures(ctx);
        SetIoThreads(0);
        EXPECT_EQ(fx.Bytes(), before);
        // A DDS file of a texture with levels, written without them, keeps the texture's level
        // count in its header, which the import without "Import mip maps" does not take.
        if (form.png || form.mipmaps) {
            EXPECT_EQ(fx.desktop.Log().back(), "Success: 58 dds files imported");
        }
    }
}

// Real files: a DXT1 texture goes out and back in over its own bytes only, and so does a
// swizzled A4R4G4B4 one.
TEST_F(cTexTest, RealSamplesRoundTripOrReport) {
    QUILLON_NEED_SAMPLES();
    const std::string dir = std::string(QUILLON_SAMPLES_DIR) + "/xpr/";
    const auto original = ReadAll(dir + "resource_dxt1_64.xpr");
    ASSERT_FALSE(original.empty());
    fx.Open("resource_dxt1_64.xpr", original);
    const std::string out = fx.Folder("out");
    Export(kKindXprRoot, fx.Path(), 0, out);
    ASSERT_EQ(FolderNames(out), std::vector<std::string>{"resource_dxt1_64.00.dds"});
    EXPECT_EQ(ReadAll(out + "/resource_dxt1_64.00.dds").size(), 128u + 64 * 64 / 2);
    EditAll(out);
    Import(kKindXprRoot, 0, true, out);
    cXprFile xpr;
    xpr.Parse(fx.doc.Stream(), 0, 0, false, true);
    ASSERT_EQ(xpr.Textures().size(), 1u);
    auto expect = original;
    const size_t at = xpr.HeaderSize() + xpr.Textures()[0].dataOffset;
    for (size_t i = at; i < at + 2048; ++i) expect[i] ^= kEdit;
    EXPECT_EQ(fx.Bytes(), expect);
    EXPECT_EQ(fx.desktop.Log().back(), "Success: 1 dds files imported");

    // The swizzled A4R4G4B4 font goes out as a DDS of rows with its masks and comes back
    // unchanged.
    const auto font = ReadAll(dir + "debugfont_a4r4g4b4.xpr");
    fx.Open("debugfont_a4r4g4b4.xpr", font);
    fx.desktop.messages.clear();
    const std::string fontOut = fx.Folder("font");
    Export(kKindXprRoot, fx.Path(), 0, fontOut);
    ASSERT_EQ(FolderNames(fontOut), std::vector<std::string>{"debugfont_a4r4g4b4.00.dds"});
    const auto dds = ReadAll(fontOut + "/debugfont_a4r4g4b4.00.dds");
    ASSERT_EQ(dds.size(), 128u + 128 * 256 * 2);
    EXPECT_EQ(le::U32(dds.data() + 88), 16u);        // bits per texel
    EXPECT_EQ(le::U32(dds.data() + 104), 0xF000u);   // alpha mask
    Import(kKindXprRoot, 0, true, fontOut);
    EXPECT_EQ(fx.desktop.Log().back(), "Success: 1 dds files imported");
    EXPECT_EQ(fx.Bytes(), font);
}

// quillon-cli runs the same commands, with the answers taken from its flags.
TEST(TexCli, ExportAndImportVerbs) {
    cCmdFixture fx;
    const std::string afs = fx.Root() + "/game.afs";
    WriteAll(afs, tGame::Afs());
    const std::string out = fx.Folder("out");
    const std::string log = fx.Root() + "/log.txt";
    auto run = [&](const std::string& args) {
        const std::string cmd = std::string(QUILLON_CLI_PATH) + " " + args + " >" + log + " 2>&1";
        const int rc = std::system(cmd.c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    };
    EXPECT_EQ(run("export-textures " + afs + " " + out + " --all --scheme 1"), 0);
    EXPECT_EQ(FolderNames(out).size(), 6u);
    auto logText = [&] {
        const auto bytes = ReadAll(log);
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_NE(logText().find("Exported 6 dds textures"), std::string::npos);
    EditAll(out);
    EXPECT_EQ(run("import-textures " + afs + " " + out + " --scheme 1 --check-sizes"), 0);
    EXPECT_EQ(ReadAll(afs), tGame::AllEdited());
    EXPECT_NE(logText().find("Success: 6 dds files imported"), std::string::npos);

    const std::string one = fx.Folder("one");
    EXPECT_EQ(run("export-textures " + afs + " " + one + " --object 0"), 0);
    EXPECT_EQ(FolderNames(one), (std::vector<std::string>{"char01.00.dds", "char01.01.dds", "char01.02.dds"}));
    EXPECT_EQ(run("export-textures " + afs + " " + one + " --object 9"), 1);
    EXPECT_EQ(run("export-textures " + afs + " " + one + " --scheme 3"), 2);
    // A wrong file is refused: "Partial Success" is a warning and the verb fails.
    WriteAll(out + "/char01.XPR-1.dds", DdsBytes("DXT1", 16, 8, 1, std::vector<uint8_t>(64, 1)));
    EXPECT_EQ(run("import-textures " + afs + " " + out + " --scheme 1"), 1);

    // Nothing to export, which the window leaves unsaid: the verb says so and fails.
    const std::string font = fx.Root() + "/font.xpr", text = fx.Root() + "/text.afs";
    WriteAll(font, MakeXpr({{0x0B, 4, 4, 1, 1}}));  // P8: refused
    WriteAll(text, BuildAfs({{"readme.txt", std::vector<uint8_t>(100, 'r')}}));
    const std::string none = fx.Folder("none");
    EXPECT_EQ(run("export-textures " + font + " " + none), 1);
    EXPECT_NE(logText().find("Error: Nothing was exported: " + font + " holds no texture that can be exported\n"),
              std::string::npos)
        << logText();
    EXPECT_EQ(run("export-textures " + text + " " + none), 1);
    EXPECT_NE(logText().find("Error: Nothing was exported: " + text +
                             " holds no texture that can be exported in an object whose name contains .xpr\n"),
              std::string::npos)
        << logText();
    EXPECT_TRUE(fs::is_empty(none));
}

// A folder that cannot be listed is told with the system's reason, and nothing is written;
// a subfolder that the names would need but that is not there is no such folder.
TEST_F(cTexTest, AFolderThatCannotBeListedIsToldAndNothingIsWritten) {
    std::vector<tTex> tex = {{0x0C, 8, 8, 1, 1}};
    fx.Open("char01.xpr", MakeXpr(tex, true));
    const auto before = fx.Bytes();
    const std::string notFolder = fx.Folder("out") + "/plain.file";
    WriteAll(notFolder, std::vector<uint8_t>(4, 0));
    fx.desktop.ddsTypes.push_back(tDdsTypeAnswer{0, false});
    fx.desktop.folders.push_back(notFolder);
    auto ctx = fx.Context(kKindXprRoot);
    ImportTextures(ctx);
    EXPECT_EQ(fx.desktop.Log(), (std::vector<std::string>{"Failed: " + std::string(texmsg::kFolderNotRead) + "\r" +
                                                              notFolder + ": Not a directory",
                                                          "Canceled: Abort"}));
    EXPECT_EQ(fx.Bytes(), before);
}

}  // namespace
}  // namespace quillon::test
