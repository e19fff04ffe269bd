// Cancelling every progress window at its first, a middle and its last item: what each
// command leaves behind, what it tells, and whether it opens the file again.
#include <gtest/gtest.h>

#include <functional>

#include "app/object_commands.h"
#include "app/patch_commands.h"
#include "app/texture_commands.h"
#include "fault_walk_fixtures.h"
#include "xpr/xpr_file.h"

namespace quillon::test {
namespace {

using namespace faultwalk;

// Twelve objects: t0.xpr, n0.bin, t1.xpr, n1.bin, ... t5.xpr, n5.bin.
constexpr int kPairs = 6;
// Lengths run from 700 bytes for note 0 to 950 for note 5, so the bytes of one note cannot pass
// for those of another.
std::vector<uint8_t> Note(int i) { return Bytes(700 + 50 * size_t(i), uint8_t(40 + i)); }
// Only the mask differs between a texture in the archive and the one offered for import, so
// TexPixels(TexOf(i, mask)) gives the expected pixels of either state: 0 for untouched, 0xFF for
// replaced.
tTex TexOf(int i, uint8_t mask = 0) { return {0x0C, 8, 8, 1, uint32_t(i + 1), mask}; }
// Texture i is object 2 * i and note i is object 2 * i + 1, which the checks below rely on.
// editedNotes inverts the notes and leaves the XPR objects alone, so the two forms of the archive
// differ in the odd objects.
std::vector<uint8_t> ManyAfs(bool editedNotes = false) {
    std::vector<tAfsObject> objects;
    for (int i = 0; i < kPairs; ++i) {
        objects.push_back({"t" + std::to_string(i) + ".xpr", MakeXpr({TexOf(i)})});
        objects.push_back({"n" + std::to_string(i) + ".bin", editedNotes ? Inverted(Note(i)) : Note(i)});
    }
    return BuildAfs(objects);
}

// Loads the archive through a stream of its own and so sees just what has reached the disk. at(i)
// throws on an index outside the table, which is why the plain [i] after it needs no test.
std::vector<uint8_t> ObjectOf(const std::string& archive, uint32_t i) {
    cBinaryFile f(archive, cBinaryFile::eMode::Read);
    cAfsFile afs;
    EXPECT_TRUE(afs.Load(f).IsOk());
    std::vector<uint8_t> out(afs.Table().at(i).size);
    f.Seek(afs.Table()[i].offset);
    f.Read(out.data(), out.size());
    return out;
}
// The pixels of texture 0 of XPR object i, as the archive holds them now.
std::vector<uint8_t> PixelsOf(const std::string& archive, uint32_t i) {
    const auto bytes = ObjectOf(archive, i);
    cXprFile xpr;
    xpr.ParseBytes(bytes.data(), uint32_t(bytes.size()), false, true);
    // An object without textures gives an empty list, which fails the comparison with the expected
    // pixels instead of reading outside the list.
    return xpr.Textures().empty() ? std::vector<uint8_t>{} : xpr.Textures()[0].Pixels();
}

// One command and the window of it to cancel. setup and run are called once for the clean count
// and once for each cancel point, each time on a new tWorld, so setup has to create all files and
// scripted answers itself.
struct tCancelRow {
    const char* name;
    int window;  // which progress window of the command (0-based, in order of creation)
    std::function<void(tWorld&)> setup;
    std::function<void(tWorld&)> run;
    // Checks what the command left after the cancel at item k of n.
    std::function<void(tWorld&, int k, int n)> check;
};

// The batch export check builds its names in archive order, t0.xpr, n0.bin, t1.xpr, and needs them
// by name, n0.bin before t0.xpr, to compare them with FolderNames.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// matched is the count the summary must show, written the number of textures that must have the
// new pixels. With 6 and 3, textures 0 to 2 (objects 0, 2 and 4) are replaced and 3 to 5 keep
// their old pixels. The log is compared in order, so the warning has to come before the summary.
void CheckTextureImport(tWorld& w, int window, int k, int n, int matched, int written) {
    (void)window, (void)k, (void)n;
    EXPECT_EQ(w.fx.desktop.Log(), (std::vector<std::string>{"Canceled: Your afs file may have some files imported",
                                                              "Success: " + std::to_string(matched) +
                                                                  " dds files imported"}));
    EXPECT_EQ(w.fx.desktop.messages[0].icon, eIcon::Warning);
    for (int i = 0; i < kPairs; ++i)
        EXPECT_EQ(PixelsOf(w.fx.Path(), uint32_t(2 * i)), TexPixels(TexOf(i, i < written ? 0xFF : 0))) << "texture " << i;
    // Even when textures were written, the import must not have the archive opened again, unlike
    // the patch commands.
    EXPECT_TRUE(w.reopened.empty());
}

// check goes into the DDS type answer and decides what the third window is: the checking pass when
// true, the import itself when false. The files are named as the texture export names them,
// t0.00.dds for texture 0 of t0.xpr, so each one has its XPR.
void TextureImportSetup(tWorld& w, bool check) {
    w.fx.Open("many.afs", ManyAfs());
    w.kind = kKindArchiveRoot;
    const std::string in = w.fx.Folder("in");
    for (int i = 0; i < kPairs; ++i) WriteAll(in + "/t" + std::to_string(i) + ".00.dds", DdsOf(TexOf(i, 0xFF)));
    w.fx.desktop.ddsTypes = {tDdsTypeAnswer{0, check}};
    w.fx.desktop.folders = {in};
}

// The open archive has the edited notes and orig.afs the original ones. Only the six notes differ,
// so the check expects patches for them and none for the XPR objects.
void BatchGenerateSetup(tWorld& w) {
    w.fx.Open("many.afs", ManyAfs(true));
    w.kind = kKindArchiveRoot;
    WriteAll(w.At("orig.afs"), ManyAfs());
    tBatchPatchOptionsAnswer all;
    all.all = true;
    w.fx.desktop.batchOptions = {all};
    w.fx.desktop.folders = {w.fx.Folder("patches")};
    w.fx.desktop.files = {w.At("orig.afs")};
}

// A test knows its row by index and calls Rows() again to get it, so the rows must come in the
// same order on every call. If a command gains or loses a window, the window numbers of its rows
// have to follow.
std::vector<tCancelRow> Rows() {
    std::vector<tCancelRow> rows;
    rows.push_back({"batch export", 0,
                    [](tWorld& w) {
                        w.fx.Open("many.afs", ManyAfs());
                        w.kind = kKindArchiveRoot;
                        w.fx.desktop.folders = {w.fx.Folder("out")};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ExportObjects(c);
                    },
                    [](tWorld& w, int k, int) {
                        // The object whose step saw the cancel is finished; no later one starts.
                        std::vector<std::string> expect;
                        // Here textures and notes both count as items: k = 3 expects t0.xpr,
                        // n0.bin and t1.xpr.
                        for (int i = 0; i < k; ++i)
                            expect.push_back((i % 2 ? "n" : "t") + std::to_string(i / 2) + (i % 2 ? ".bin" : ".xpr"));
                        EXPECT_EQ(FolderNames(w.At("out")), Sorted(expect));
                        EXPECT_EQ(w.fx.desktop.Log(),
                                  std::vector<std::string>{"ExportAFS: " + std::to_string(k) + " Objects exported"});
                        EXPECT_EQ(w.fx.desktop.events, std::vector<std::string>{"show"});
                    }});

    // The same with the objects copied on threads: what was copied beyond the cancel is removed.
    rows.push_back(rows.back());
    rows.back().name = "batch export on threads";
    // Setup and check are copied from the row above, so the threaded run must leave the same
    // files, count and events as the plain one.
    rows.back().run = OnIoThreads(3, ExportObjects);

    rows.push_back({"batch import in place", 0,
                    [](tWorld& w) {
                        w.fx.Open("many.afs", ManyAfs());
                        w.kind = kKindArchiveRoot;
                        const std::string in = w.fx.Folder("in");
                        // There are files for the notes alone, so item k is the k-th note, not the
                        // k-th object: after k = 3, objects 1, 3 and 5 have the inverted bytes and
                        // 7, 9 and 11 the old ones.
                        for (int i = 0; i < kPairs; ++i) WriteAll(in + "/n" + std::to_string(i) + ".bin", Inverted(Note(i)));
                        w.fx.desktop.folders = {in};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ImportObjects(c);
                    },
                    [](tWorld& w, int k, int) {
                        // The objects imported so far stay changed, the others are untouched.
                        for (int i = 0; i < kPairs; ++i)
                            EXPECT_EQ(ObjectOf(w.fx.Path(), uint32_t(2 * i + 1)), i < k ? Inverted(Note(i)) : Note(i));
                        EXPECT_EQ(w.fx.desktop.Log(),
                                  std::vector<std::string>{"ImportAFS: " + std::to_string(k) + " objects imported"});
                        EXPECT_EQ(w.fx.desktop.events, (std::vector<std::string>{"hide", "show"}));
                    }});

    rows.push_back({"archive rebuild", 0,
                    [](tWorld& w) {
                        w.fx.Open("many.afs", ManyAfs());
                        w.kind = kKindArchiveRoot;
                        const std::string in = w.fx.Folder("in");
                        // 5000 bytes in place of the 700 of note 0 turn the same ImportObjects
                        // call into a rebuild, and new.afs is the scripted answer for the target.
                        // A single file still gives the three items the test asks for, as the
                        // window does not count imported files.
                        WriteAll(in + "/n0.bin", Bytes(5000, 3));
                        w.fx.desktop.folders = {in};
                        w.fx.desktop.files = {w.At("new.afs")};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ImportObjects(c);
                    },
                    [](tWorld& w, int, int) {
                        // Only the question before the rebuild; the unfinished archive is gone,
                        // the open one untouched and still open.
                        ASSERT_EQ(w.fx.desktop.messages.size(), 1u);
                        EXPECT_EQ(w.fx.desktop.messages[0].caption, "AFS Resize");
                        EXPECT_FALSE(fs::exists(w.At("new.afs")));
                        EXPECT_EQ(ReadAll(w.fx.Path()), ManyAfs());
                        EXPECT_TRUE(w.reopened.empty());
                    }});

    rows.push_back({"texture export, all xpr objects", 0,
                    [](tWorld& w) {
                        w.fx.Open("many.afs", ManyAfs());
                        w.kind = kKindArchiveRoot;
                        w.fx.desktop.ddsTypes = {tDdsTypeAnswer{0, false}};
                        w.fx.desktop.folders = {w.fx.Folder("out")};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ExportAllTextures(c);
                    },
                    [](tWorld& w, int k, int) {
                        // The XPR being worked on is finished; the count message as usual.
                        std::vector<std::string> expect;
                        // Notes are no items here and each XPR has one texture, so k items give k
                        // files. The list is in name order without sorting only while kPairs is at
                        // most 10, since t10 would sort before t2.
                        for (int i = 0; i < k; ++i) expect.push_back("t" + std::to_string(i) + ".00.dds");
                        EXPECT_EQ(FolderNames(w.At("out")), expect);
                        EXPECT_EQ(w.fx.desktop.Log(), std::vector<std::string>{"BatchDDSExport: Exported " +
                                                                               std::to_string(k) + " dds textures"});
                    }});

    // The command stops before its second window, so nothing is matched or written, yet the
    // summary still follows the warning, with a count of 0.
    rows.push_back({"texture import, searching xpr objects", 0, [](tWorld& w) { TextureImportSetup(w, false); },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ImportTextures(c);
                    },
                    [](tWorld& w, int k, int n) { CheckTextureImport(w, 0, k, n, 0, 0); }});
    // Each file in the folder has its XPR, so k files searched are k files matched.
    rows.push_back({"texture import, searching dds files", 1, [](tWorld& w) { TextureImportSetup(w, false); },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ImportTextures(c);
                    },
                    // The summary counts the files matched so far; nothing is written.
                    [](tWorld& w, int k, int n) { CheckTextureImport(w, 1, k, n, k, 0); }});
    // All six files are matched by the time the third window opens, whatever k is. Checking comes
    // before writing, so all textures must still have their old pixels.
    rows.push_back({"texture import, checking", 2, [](tWorld& w) { TextureImportSetup(w, true); },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ImportTextures(c);
                    },
                    [](tWorld& w, int k, int n) { CheckTextureImport(w, 2, k, n, kPairs, 0); }});
    // Without the check, window 2 is the import, so the cancel now interrupts the writing. The
    // summary still says 6, the files matched, although only k textures changed.
    rows.push_back({"texture import, importing", 2, [](tWorld& w) { TextureImportSetup(w, false); },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ImportTextures(c);
                    },
                    // The textures written before the cancel stay replaced.
                    [](tWorld& w, int k, int n) { CheckTextureImport(w, 2, k, n, kPairs, k); }});

    // The outcome must be the same wherever the search is cancelled, so the check ignores k.
    rows.push_back({"batch patch generate, searching", 0, BatchGenerateSetup,
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        GenerateMultiplePatches(c);
                    },
                    [](tWorld& w, int, int) {
                        // Nothing generated, nothing said, and the archive was never closed.
                        EXPECT_TRUE(FolderNames(w.At("patches")).empty());
                        EXPECT_TRUE(w.fx.desktop.messages.empty());
                        EXPECT_TRUE(w.reopened.empty());
                        EXPECT_TRUE(w.fx.doc.Stream().IsOpen());
                    }});
    // Unlike the search, this step works with the archive closed, so a cancel must still lead to
    // exactly one reopening under the same path.
    rows.push_back({"batch patch generate, generating", 1, BatchGenerateSetup,
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        GenerateMultiplePatches(c);
                    },
                    [](tWorld& w, int k, int) {
                        // The patches written so far stay; the archive is opened again; no count.
                        std::vector<std::string> expect;
                        // The name carries the object index after the object name: i = 2 gives
                        // n2.bin.5.tol.
                        for (int i = 0; i < k; ++i) expect.push_back("n" + std::to_string(i) + ".bin." + std::to_string(2 * i + 1) + ".tol");
                        EXPECT_EQ(FolderNames(w.At("patches")), expect);
                        EXPECT_TRUE(w.fx.desktop.messages.empty());
                        EXPECT_EQ(w.reopened, std::vector<std::string>{w.fx.Path()});
                    }});
    rows.push_back({"batch patch apply", 0,
                    [](tWorld& w) {
                        w.fx.Open("many.afs", ManyAfs());
                        w.kind = kKindArchiveRoot;
                        WriteAll(w.At("edited.afs"), ManyAfs(true));
                        const std::string in = w.fx.Folder("patches");
                        // Each patch leads from the archive as opened to its edited copy for one
                        // odd object, so applying patch i must turn Note(i) into
                        // Inverted(Note(i)).
                        for (int i = 0; i < kPairs; ++i)
                            MakeObjectPatch(w.fx.Path(), w.At("edited.afs"), uint32_t(2 * i + 1),
                                            in + "/n" + std::to_string(i) + ".bin." + std::to_string(2 * i + 1) + ".tol");
                        w.fx.desktop.folders = {in};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ApplyMultiplePatches(c);
                    },
                    [](tWorld& w, int k, int) {
                        // The patches applied so far stay; the archive is opened again; no count.
                        for (int i = 0; i < kPairs; ++i)
                            EXPECT_EQ(ObjectOf(w.fx.Path(), uint32_t(2 * i + 1)), i < k ? Inverted(Note(i)) : Note(i));
                        EXPECT_TRUE(w.fx.desktop.messages.empty());
                        EXPECT_EQ(w.reopened, std::vector<std::string>{w.fx.Path()});
                    }});
    return rows;
}

class cCancellation : public ::testing::TestWithParam<size_t> {};

TEST_P(cCancellation, CancelAtFirstMiddleAndLastItem) {
    const tCancelRow row = Rows()[GetParam()];
    // A clean run tells how many items the window goes through.
    int items = 0;
    {
        // No cancel is scripted here, so the window runs to its end and its pumps are the number
        // of items. The separate world keeps the files and answers of this run away from the
        // cancelled ones.
        tWorld w;
        row.setup(w);
        row.run(w);
        ASSERT_GT(w.fx.desktop.progress.size(), size_t(row.window));
        items = w.fx.desktop.progress[size_t(row.window)]->pumps;
    }
    // Below three items the cancel points would coincide: 2 items give 1, 1, 2, while 3 give 1, 2,
    // 3 and 12 give 1, 6, 12.
    ASSERT_GE(items, 3) << row.name;
    for (int k : {1, (items + 1) / 2, items}) {
        SCOPED_TRACE(std::string(row.name) + ", cancelled at item " + std::to_string(k) + " of " + std::to_string(items));
        tWorld w;
        row.setup(w);
        // The command opens its windows inside run, so the cancel has to be scripted before that
        // call. The window index counts from 0, the pump from 1.
        w.fx.desktop.cancelProgress = row.window;
        w.fx.desktop.cancelAtPump = k;
        row.run(w);
        const auto& windows = w.fx.desktop.progress;
        ASSERT_GT(windows.size(), size_t(row.window));
        EXPECT_TRUE(windows[size_t(row.window)]->cancelled);
        // No later window is opened, and the cancelled one is closed.
        EXPECT_EQ(windows.size(), size_t(row.window) + 1);
        EXPECT_TRUE(windows[size_t(row.window)]->destroyed);
        // The checks read the archive through another stream, so bytes still buffered in the
        // document's stream must go to the file first.
        w.fx.doc.Stream().Flush();
        row.check(w, k, items);
    }
}

// The range is worked out when the tests are registered, before one of them runs, so Rows() may
// only build the table and must leave file work to setup and run.
INSTANTIATE_TEST_SUITE_P(ProgressWindows, cCancellation, ::testing::Range(size_t(0), Rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string n = Rows()[info.param].name;
                             // Test names may hold only letters, digits and underscores and must
                             // be unique. "batch patch apply" becomes batch_patch_apply, so two
                             // rows must not differ in punctuation alone.
                             for (auto& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
}  // namespace quillon::test
