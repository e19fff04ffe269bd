// Object commands: one object to and from a file, all objects to and from a folder, the
// rebuild into a new archive, the guards around paths and the open archive.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/object_commands.h"
#include "app/undo_command.h"
#include "core/binary_file.h"
#include "core/io_threads.h"
#include "core/le.h"
#include "support/faulty_source.h"
#include "support/object_fixtures.h"
#include "support/run_program.h"
#include "support/samples.h"
#include "support/scripted_desktop.h"

// The object fixtures live in a namespace of their own: other test helpers of the same
// binary use the names cTempDir and tFixtureObject for different types.
namespace quillon::test {
using namespace quillon::objtest;
}

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

class ObjectCommands : public ::testing::Test {
protected:
    // The injected faults are static state shared by the whole test binary. A failed ASSERT
    // returns from a test before its own Reset, so the reset here keeps an armed fault from
    // reaching the next test.
    void TearDown() override { cFaultInjector::Reset(); }

    std::vector<uint32_t> Open(const std::vector<tFixtureObject>& objects, const tFixtureLayout& layout = {}) {
        archive = tmp / "game.afs";
        auto offsets = WriteAfsFixture(archive, objects, layout);
        EXPECT_TRUE(doc.Open(archive.string()).IsOk());
        return offsets;
    }
    tCommandContext Ctx(int kind) {
        return {.desktop = desktop,
                .doc = doc,
                .openFile = [this](const std::string& p) { opened.push_back(p); },
                .kind = kind};
    }
    fs::path Folder(const std::string& name) {
        fs::path p = tmp / name;
        fs::create_directories(p);
        return p;
    }
    void Run(void (*command)(tCommandContext&), int kind = kKindArchiveRoot) {
        auto ctx = Ctx(kind);
        command(ctx);
    }

    cTempDir tmp;
    cScriptedDesktop desktop;
    cDocument doc;
    fs::path archive;
    std::vector<std::string> opened;
};

// The directory before the objects: every object's room is its own padding only.
tFixtureLayout DirectoryFirst() {
    tFixtureLayout l;
    l.directoryAfterLast = false;
    return l;
}

// Objects start on multiples of 2048. With the default layout a.bin is at 0x800 and b.bin at
// 0x1000; b.bin's 3000 bytes take two blocks of 2048, which puts c.bin at 0x2000. The messages
// that tests expect contain these offsets.
std::vector<tFixtureObject> ThreeObjects() {
    return {{"a.bin", Pattern(1000, 1)}, {"b.bin", Pattern(3000, 2)}, {"c.bin", Pattern(10, 3)}};
}

// There is no bounds check: off + n must not pass the end of v. Where the offset comes from a
// rebuilt archive, tests load that archive successfully before they slice it.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t off, size_t n) {
    return std::vector<uint8_t>(v.begin() + long(off), v.begin() + long(off + n));
}

// ---- one object ----

TEST_F(ObjectCommands, ExportObjectWritesTheObjectAndReportsSizeAndOffset) {
    Open(ThreeObjects());
    desktop.settings.SetText("ExportDir", "/some/where");
    desktop.files.push_back((tmp / "out.bin").string());
    Run(ExportObject, 1);
    EXPECT_EQ(ReadAll(tmp / "out.bin"), Pattern(3000, 2));
    EXPECT_EQ(desktop.Log(), std::vector<std::string>{"Quillon: Object b.bin (3000) [00001000] exported"});
    ASSERT_EQ(desktop.fileRequests.size(), 1u);
    const auto& r = desktop.fileRequests[0];
    EXPECT_EQ(r.filter, "All Files (*.*)|*.*||");
    EXPECT_EQ(r.defaultExt, "*");
    EXPECT_EQ(r.proposedName, "b.bin");
    EXPECT_TRUE(r.save);
    EXPECT_EQ(r.flags & kOverwritePrompt, 0u);
    EXPECT_EQ(r.initialDir, "/some/where");
    EXPECT_EQ(r.flags & kFileMustExist, 0u);
}

TEST_F(ObjectCommands, NonObjectItemsAreRefused) {
    Open(ThreeObjects());
    // Index 3 is one past the last of the three objects. All three kinds are refused before a file
    // dialog opens, which the empty list of file requests shows at the end.
    for (int kind : {int(kKindArchiveRoot), int(kKindResource), 3}) {
        desktop.messages.clear();
        Run(ExportObject, kind);
        Run(ImportObject, kind);
        EXPECT_EQ(desktop.Texts(), (std::vector<std::string>{"Unsupported object for export",
                                                             "Unsupported object for import"}))
            << kind;
    }
    EXPECT_TRUE(desktop.fileRequests.empty());
}

TEST_F(ObjectCommands, ExportObjectRefusesTheOpenArchiveAsTarget) {
    Open(ThreeObjects());
    auto before = ReadAll(archive);
    // The hard link is the open archive under another path. Comparing path strings would let it
    // through, so the refusal has to recognise the file itself.
    fs::create_hard_link(archive, tmp / "alias.afs");
    for (auto target : {archive, tmp / "alias.afs"}) {
        desktop.files.push_back(target.string());
        Run(ExportObject, 0);
    }
    EXPECT_EQ(ReadAll(archive), before);
    ASSERT_EQ(desktop.messages.size(), 2u);
    EXPECT_EQ(desktop.messages[0].caption, "Error");
    EXPECT_EQ(desktop.messages[0].text, objmsg::kTargetIsOpenArchive);
}

TEST_F(ObjectCommands, ExportObjectReportsAFailedWriteAndNoSuccess) {
    Open(ThreeObjects());
    desktop.files.push_back((tmp / "out.bin").string());
    // The fault strikes 100 bytes into a write of 3000. Exactly one message may follow: the
    // success text must depend on the finished write and not on the file having been opened.
    cFaultInjector::DiskFullAfter(100);
    Run(ExportObject, 1);
    cFaultInjector::Reset();
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].caption, "Error");
    EXPECT_EQ(desktop.messages[0].text, "Unable to write " + (tmp / "out.bin").string());
}

TEST_F(ObjectCommands, ExportObjectToAnUncreatableFile) {
    Open(ThreeObjects());
    desktop.files.push_back((tmp / "no" / "such" / "dir.bin").string());
    Run(ExportObject, 0);
    EXPECT_EQ(desktop.Texts(), std::vector<std::string>{"Unable to open file for output\rcannot create a file beside " +
                                                        (tmp / "no" / "such" / "dir.bin").string() +
                                                        ": No such file or directory"});
}

struct tCatCase {
    const char* label;
    std::vector<std::string> names;  // object 0 is exported
    bool option;
    // Decides what the stub for selectItemContaining answers: item 2, which is the companion's
    // index in these lists, or nothing. Being in the archive and being found in the tree are thus
    // tested apart.
    bool treeHasCat;
    std::vector<std::string> log;
    int files;  // files written
};

// After an .xpr object the command may offer the .cat object of the same base name. The cases
// cover the whole path through it, then the option being off, another extension, no companion in
// the archive, and one the tree search does not find. In the last two the first export still
// stands and an error follows the question.
TEST_F(ObjectCommands, CatCompanionExport) {
    const std::vector<tCatCase> cases = {
        {"found case-blind", {"CHAR01.XPR", "x.bin", "CHAR01.CAT"}, true, true,
         {"Quillon: Object CHAR01.XPR (100) [00000800] exported", "Cat Export: Export cat file also ?",
          "Quillon: Object CHAR01.CAT (102) [00001800] exported"},
         2},
        {"option off", {"CHAR01.XPR", "x.bin", "CHAR01.CAT"}, false, true,
         {"Quillon: Object CHAR01.XPR (100) [00000800] exported"}, 1},
        {"not an xpr", {"char01.bin", "x.bin", "char01.cat"}, true, true,
         {"Quillon: Object char01.bin (100) [00000800] exported"}, 1},
        {"no cat in afs", {"char01.xpr", "x.bin", "char02.cat"}, true, true,
         {"Quillon: Object char01.xpr (100) [00000800] exported", "Cat Export: Export cat file also ?",
          "Error: Error can't find cat file in afs"},
         1},
        {"no cat in tree", {"char01.xpr", "x.bin", "char01.cat"}, true, false,
         {"Quillon: Object char01.xpr (100) [00000800] exported", "Cat Export: Export cat file also ?",
          "Error: Error can't find cat file in tree"},
         1},
    };
    for (const auto& c : cases) {
        cTempDir out;
        // A new desktop is needed for each case. Cases that write one file leave the second queued
        // path unused, and the next case would otherwise take it as its first answer.
        desktop = cScriptedDesktop();
        std::vector<tFixtureObject> objects;
        // Sizes grow by one with the index, so the size in a message tells which object was
        // written: 100 for object 0 and 102 for the companion at index 2.
        for (size_t i = 0; i < c.names.size(); ++i) objects.push_back({c.names[i], Pattern(100 + i, uint8_t(i))});
        Open(objects);
        desktop.files.push_back((out / "first").string());
        desktop.files.push_back((out / "second").string());
        auto ctx = Ctx(0);
        ctx.chkCatXpr = c.option;
        std::vector<std::string> searched;
        int firstSelected = 0;
        // The tree is searched for the companion's name in capitals. The argument is recorded so
        // that the full case can check the exact text, "CHAR01.CAT".
        ctx.selectItemContaining = [&](const std::string& upper) -> std::optional<int> {
            searched.push_back(upper);
            return c.treeHasCat ? std::optional<int>(2) : std::nullopt;
        };
        ctx.selectFirstItem = [&] { ++firstSelected; };
        ExportObject(ctx);
        EXPECT_EQ(desktop.Log(), c.log) << c.label;
        EXPECT_EQ(fs::exists(out / "second"), c.files == 2) << c.label;
        if (c.files == 2) {
            EXPECT_EQ(ReadAll(out / "second"), Pattern(102, 2));
            EXPECT_EQ(searched, std::vector<std::string>{"CHAR01.CAT"});
            EXPECT_EQ(desktop.fileRequests.at(1).proposedName, "CHAR01.CAT");
            // Once the companion is exported, the selection goes back to the first item exactly
            // once, since the search has moved it.
            EXPECT_EQ(firstSelected, 1);
        }
    }
}

TEST_F(ObjectCommands, ImportObjectOfTheSameLengthRewritesOnlyItsBytes) {
    auto offsets = Open(ThreeObjects());
    auto before = ReadAll(archive);
    WriteAll(tmp / "new.bin", Pattern(3000, 9));
    desktop.settings.SetText("ImportDir", "/in");
    desktop.files.push_back((tmp / "new.bin").string());
    Run(ImportObject, 1);
    EXPECT_EQ(desktop.Texts(), std::vector<std::string>{"Object b.bin (3000) [00001000] imported"});
    EXPECT_EQ(desktop.fileRequests.at(0).initialDir, "/in");
    EXPECT_NE(desktop.fileRequests.at(0).flags & kFileMustExist, 0u);
    auto after = ReadAll(archive);
    ASSERT_EQ(after.size(), before.size());
    // The expected file is the old one with b.bin's 3000 bytes replaced, and the whole file is
    // compared, so a stray write to the table, the directory or the padding would show. The
    // temporary Pattern lives until the end of this statement, which keeps its iterator valid
    // during the copy.
    std::copy_n(Pattern(3000, 9).begin(), 3000, before.begin() + offsets[1]);
    EXPECT_EQ(after, before);
}

TEST_F(ObjectCommands, ImportObjectOfAnotherLengthIsRefused) {
    Open(ThreeObjects());
    auto before = ReadAll(archive);
    // Importing a single object takes exactly the recorded length. One byte less is refused just
    // like one byte more, even though 2999 bytes would fit; only the folder import writes shorter
    // files in place. A missing file has its own message.
    for (size_t n : {size_t(0), size_t(2999), size_t(3001)}) {
        WriteAll(tmp / "new.bin", Pattern(n, 9));
        desktop.files.push_back((tmp / "new.bin").string());
        Run(ImportObject, 1);
    }
    desktop.files.push_back((tmp / "missing.bin").string());
    Run(ImportObject, 1);
    EXPECT_EQ(desktop.Texts(), (std::vector<std::string>{objmsg::kResizeNotImplemented, objmsg::kResizeNotImplemented,
                                                         objmsg::kResizeNotImplemented,
                                                         "Unable to open file for import"}));
    EXPECT_EQ(ReadAll(archive), before);
}

// ---- file names ----

// The loose file names: the directory name where it is free, "%s.%d.%s" for a later object
// of a name already given, and that shape again while the name is still taken. No two objects
// share a file, and no file stands where another object needs a folder.
TEST_F(ObjectCommands, FileNamesGiveEveryObjectAFileOfItsOwn) {
    struct tCase {
        const char* label;
        std::vector<std::string> names, files;
    };
    const std::vector<tCase> cases = {
        {"duplicates",
         {"a.bin", "b.bin", "a.bin", "x", "anim.bin", "readme", "q", "readme", "x", "anim.bin", "ab", "ab", "anim.bin"},
         {"a.bin", "b.bin", "a.2.bin", "x", "anim.bin", "readme", "q", "re.7.dme", ".8.x", "anim.9.bin", "ab", ".11.ab",
          "anim.12.bin"}},
        {"a generated name is another object's name", {"a.2.bin", "a.bin", "a.bin"}, {"a.2.bin", "a.bin", "a.2.2.bin"}},
        {"a generated name is taken by a generated name", {"a.bin", "a.bin", "a.1.bin"},
         {"a.bin", "a.1.bin", "a.1.2.bin"}},
        {"the shape again and again", {"a.bin", "a.3.bin", "a.3.3.bin", "a.bin"},
         {"a.bin", "a.3.bin", "a.3.3.bin", "a.3.3.3.bin"}},
        {"folder parts", {"stage1\\tex.xpr", "snd/voice.adx", "stage1/tex.xpr", "a\\b\\c.bin", "a/b/c.bin"},
         {"stage1/tex.xpr", "snd/voice.adx", "stage1/tex.2.xpr", "a/b/c.bin", "a/b/c.4.bin"}},
        {"a file where a folder is needed", {"snd", "snd/voice.adx", "snd"}, {".0.snd", "snd/voice.adx", ".2.snd"}},
        {"a generated name where a folder is needed", {"x.bin", "x.bin", "x.1.bin/y"},
         {"x.bin", "x.1.1.bin", "x.1.bin/y"}},
        {"names of temporary files beside other objects' files",
         {"a.quillon.part", "a", "sub/B.QUILLON3.PART", "sub/b", "x.part", "quillon.part", "a.quillon.x.part"},
         {"a.quillon..0.art", "a", "sub/B.QUILLON3..2.ART", "sub/b", "x.part", "quillon.part", "a.quillon.x.part"}},
        {"names that are no paths",
         {"../x", "a//b", "a/./b", "/abs", "a/", "C:\\x", "a\\C:x", "a/..", "ok", ""},
         {"", "", "", "", "", "", "", "", "ok", ""}},
    };
    for (const auto& c : cases) {
        std::vector<tFixtureObject> objects;
        for (const auto& n : c.names) objects.push_back({n, {1}});
        Open(objects);
        EXPECT_EQ(ObjectFileNames(doc.Archive()), c.files) << c.label;
    }
}

TEST(ObjectNames, PlainFileNames) {
    // A letter followed by a colon counts as a drive, so "C:x.bin" and "c:" are refused while
    // "1:x" passes. Dots are refused only when they are the whole name: ".." is not plain, but
    // "..x" and "a..b" are.
    for (const char* bad : {"", ".", "..", "../x.bin", "a/b.bin", "a\\b.bin", "C:x.bin", "c:", "/abs"})
        EXPECT_FALSE(IsPlainName(bad)) << bad;
    for (const char* good : {"a.bin", "..x", "a..b", "1:x", "char01.xpr"})
        EXPECT_TRUE(IsPlainName(good)) << good;
}

// ---- export objects and the in-place import ----

TEST_F(ObjectCommands, ExportObjectsThenImportThemBackInPlace) {
    // The duplicate a.bin is object 2 and is exported as a.2.bin. Importing the folder must lead
    // each of the three files back to the object it came from, and not to the first one of that
    // name.
    Open({{"a.bin", Pattern(1000, 1)}, {"b.bin", Pattern(3000, 2)}, {"a.bin", Pattern(10, 3)}}, DirectoryFirst());
    auto before = ReadAll(archive);
    auto folder = Folder("out");
    desktop.folders.push_back(folder.string());
    Run(ExportObjects);
    EXPECT_EQ(desktop.folderTitles, std::vector<std::string>{"Select directory for afs export"});
    EXPECT_EQ(ReadAll(folder / "a.bin"), Pattern(1000, 1));
    EXPECT_EQ(ReadAll(folder / "b.bin"), Pattern(3000, 2));
    EXPECT_EQ(ReadAll(folder / "a.2.bin"), Pattern(10, 3));
    EXPECT_EQ(desktop.Log(), std::vector<std::string>{"ExportAFS: 3 Objects exported"});
    ASSERT_EQ(desktop.progress.size(), 1u);
    const auto& p = *desktop.progress[0];
    EXPECT_EQ(p.title, "AFS Export Progress");
    EXPECT_EQ(p.upper, 3);
    // The export's progress text counts from zero: the last of three objects reads "2 of 3". The
    // import's text further down counts from one.
    EXPECT_EQ(p.texts.at(2), "Exported " + (folder / "a.2.bin").string() + " 2 of 3");
    EXPECT_TRUE(p.destroyed);
    EXPECT_EQ(desktop.events, std::vector<std::string>{"show"});

    // Every file maps back to its own object, written in place.
    desktop = cScriptedDesktop();
    WriteAll(folder / "a.2.bin", Pattern(10, 7));
    WriteAll(folder / "A.BIN", Pattern(1000, 8));  // another letter case: not an object's file
    desktop.folders.push_back(folder.string());
    Run(ImportObjects);
    EXPECT_EQ(desktop.folderTitles, std::vector<std::string>{"Select directory for afs import"});
    EXPECT_EQ(desktop.Log(), std::vector<std::string>{"ImportAFS: 3 objects imported"});
    EXPECT_EQ(desktop.events, (std::vector<std::string>{"hide", "show"}));
    ASSERT_EQ(desktop.progress.size(), 1u);
    EXPECT_EQ(desktop.progress[0]->title, "AFS Import");
    EXPECT_EQ(desktop.progress[0]->upper, 3);
    // The file a.2.bin is taken first although it belongs to the last object, so the import does
    // not follow table order. The window's upper limit is 3 although the folder holds four files,
    // because A.BIN belongs to no object.
    EXPECT_EQ(desktop.progress[0]->texts.at(0), "Imported " + (folder / "a.2.bin").string() + " 1 of 3");
    auto after = ReadAll(archive);
    // Of the three matching files only a.2.bin was edited; a.bin and b.bin are written back with
    // the bytes they had. If A.BIN were taken for a.bin, the first object would differ from this
    // expectation.
    std::copy_n(Pattern(10, 7).begin(), 10, before.begin() + doc.Archive().Table()[2].offset);
    EXPECT_EQ(after, before);
}

// An object named as another object's file is named while it is written: each file still
// holds its own object's bytes, none is lost, and the folder imports back unchanged.
TEST_F(ObjectCommands, AnObjectNamedLikeATemporaryFileKeepsAFileOfItsOwn) {
    Open({{"a.bin.quillon.part", Pattern(100, 1)}, {"a.bin", Pattern(200, 2)}, {"a.bin.quillon1.part", Pattern(300, 3)}});
    const auto before = ReadAll(archive);
    const auto names = ObjectFileNames(doc.Archive());
    const auto folder = Folder("out");
    desktop.folders.push_back(folder.string());
    Run(ExportObjects);
    EXPECT_EQ(desktop.Log(), std::vector<std::string>{"ExportAFS: 3 Objects exported"});
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(ReadAll(folder / names[i]), Pattern(100 * (i + 1), uint8_t(i + 1))) << names[i];

    desktop = cScriptedDesktop();
    desktop.folders.push_back(folder.string());
    Run(ImportObjects);
    EXPECT_EQ(desktop.Log(), std::vector<std::string>{"ImportAFS: 3 objects imported"});
    EXPECT_EQ(ReadAll(archive), before);
}

TEST_F(ObjectCommands, InPlaceImportOfAShorterFileKeepsTheRecordedSize) {
    auto offsets = Open({{"a.bin", Pattern(3000, 1), 4096}, {"b.bin", Pattern(100, 2)}});
    auto folder = Folder("in");
    WriteAll(folder / "a.bin", Pattern(2049, 5));  // 4096 - 2047: the smallest that fits
    desktop.folders.push_back(folder.string());
    Run(ImportObjects);
    EXPECT_EQ(desktop.Texts(), std::vector<std::string>{"1 objects imported"});
    auto after = ReadAll(archive);
    EXPECT_EQ(Slice(after, offsets[0], 2049), Pattern(2049, 5));
    // The file is 951 bytes shorter than the object, and those last bytes keep their old content.
    // Since the table and the directory still record 3000, a reader gets the new 2049 bytes
    // followed by the old 951.
    EXPECT_EQ(Slice(after, offsets[0] + 2049, 951), Slice(Pattern(3000, 1), 2049, 951));
    cAfsFile reread;
    cBinaryFile s(archive.string(), cBinaryFile::eMode::Read);
    ASSERT_TRUE(reread.Load(s).IsOk());
    EXPECT_EQ(reread.Table()[0].size, 3000u);
    EXPECT_EQ(reread.Directory()[0].length, 3000u);
}

// The bytes an in-place import replaces are forced to the disk once for all its objects,
// not once per object: the import of three files waits for the disk as often as the import
// of one, and every file is in place after it.
TEST_F(ObjectCommands, InPlaceImportSyncsItsUndoRecordOnceForAllObjects) {
    long syncs[2] = {0, 0};
    for (const int files : {1, 3}) {
        SCOPED_TRACE(std::to_string(files) + " files");
        desktop = cScriptedDesktop();
        doc.Close();
        const auto offsets = Open(ThreeObjects(), DirectoryFirst());
        const auto folder = Folder("in" + std::to_string(files));
        const std::vector<std::pair<std::string, size_t>> all = {{"a.bin", 1000}, {"b.bin", 3000}, {"c.bin", 10}};
        for (int i = 0; i < files; ++i) WriteAll(folder / all[size_t(i)].first, Pattern(all[size_t(i)].second, 9));
        desktop.folders.push_back(folder.string());
        cFaultInjector::Reset();
        Run(ImportObjects);
        syncs[files == 3] = cFaultInjector::Calls(cFaultInjector::Sync);
        EXPECT_EQ(desktop.Texts(), std::vector<std::string>{std::to_string(files) + " objects imported"});
        const auto after = ReadAll(archive);
        for (int i = 0; i < files; ++i)
            EXPECT_EQ(Slice(after, offsets[size_t(i)], all[size_t(i)].second), Pattern(all[size_t(i)].second, 9)) << i;
        EXPECT_TRUE(HistoryOf(desktop).Newest(archive.string()));
    }
    EXPECT_GT(syncs[0], 0);
    EXPECT_EQ(syncs[1], syncs[0]);
}

// Which files ask for the rebuild: the answer Cancel leaves everything as it was.
TEST_F(ObjectCommands, RebuildDecision) {
    struct tCase {
        size_t length;
        bool allowSmaller;
        bool rebuild;
    };
    // Object 0 has a room of 4096 bytes; object 1 is last, with the directory after it.
    const std::vector<tCase> cases = {
        {2049, false, false}, {2048, false, true},  {4096, false, false}, {4097, false, true},
        {2048, true, false},  {0, true, false},     {4097, true, true},
    };
    for (const auto& c : cases) {
        desktop = cScriptedDesktop();
        Open({{"a.bin", Pattern(3000, 1), 4096}, {"b.bin", Pattern(100, 2)}});
        auto before = ReadAll(archive);
        cTempDir folder;
        WriteAll(folder / "a.bin", Pattern(c.length, 5));
        desktop.settings.SetInt("ChkImportSmall", c.allowSmaller ? 1 : 0);
        desktop.folders.push_back(folder.Path().string());
        // Answers are scripted per question. Cancelling this one stops the command before it asks
        // for a target, so the log holds the question alone and the archive must be unchanged.
        desktop.answers[eQuestion::AfsResize] = eAnswer::Cancel;
        Run(ImportObjects);
        const std::string label = std::to_string(c.length) + (c.allowSmaller ? " small" : "");
        if (c.rebuild) {
            EXPECT_EQ(desktop.Log(), std::vector<std::string>{std::string("AFS Resize: ") + objmsg::kResizeQuestion})
                << label;
            EXPECT_EQ(desktop.messages.at(0).buttons, eButtons::OkCancel);
            EXPECT_EQ(desktop.messages.at(0).question, eQuestion::AfsResize);
            EXPECT_EQ(ReadAll(archive), before) << label;
        } else {
            EXPECT_EQ(desktop.Texts(), std::vector<std::string>{"1 objects imported"}) << label;
        }
    }
}

TEST_F(ObjectCommands, AnObjectReachingIntoTheDirectoryNeedsARebuild) {
    // The last object's room includes the directory that follows it.
    Open({{"a.bin", Pattern(100, 1)}, {"b.bin", Pattern(100, 2)}});
    // The room runs to the end of the directory: one block of 2048 for b.bin and its padding, then
    // two directory entries of 48 bytes, which make the 96.
    ASSERT_EQ(doc.Archive().MaxSizes()[1], 2048u + 96u);
    auto before = ReadAll(archive);
    auto folder = Folder("in");
    // These 2049 bytes are within the room of 2144, yet the last one would land on the first byte
    // of the directory. Comparing the length with the room is therefore not enough for the last
    // object.
    WriteAll(folder / "b.bin", Pattern(2049, 5));
    // With smaller files allowed, the lower limit cannot be what asks for the rebuild; the
    // directory is the only reason left.
    desktop.settings.SetInt("ChkImportSmall", 1);
    desktop.folders.push_back(folder.string());
    desktop.answers[eQuestion::AfsResize] = eAnswer::Cancel;
    Run(ImportObjects);
    EXPECT_EQ(desktop.Texts(), std::vector<std::string>{objmsg::kResizeQuestion});
    EXPECT_EQ(ReadAll(archive), before);
}

// ---- the rebuild ----

TEST_F(ObjectCommands, RebuiltArchiveLayoutReadsBack) {
    tFixtureLayout layout;
    layout.firstOffset = 0x80000;  // the old word at 0x7fffc is copied into the new file
    Open({{"a.bin", Pattern(1000, 1)}, {"b.bin", Pattern(3000, 2)}, {"c.bin", Pattern(2048, 3)},
          {"d.bin", Pattern(5, 4)}},
         layout);
    auto folder = Folder("in");
    WriteAll(folder / "b.bin", Pattern(9000, 7));
    WriteAll(folder / "d.bin", Pattern(0, 7));
    WriteAll(folder / "C.BIN", Pattern(1, 7));
    desktop.settings.SetText("WorkDir", "/work/dir");
    desktop.folders.push_back(folder.string());
    const auto target = tmp / "new.afs";
    desktop.files.push_back(target.string());
    Run(ImportObjects);

    EXPECT_EQ(desktop.Log(), (std::vector<std::string>{std::string("AFS Resize: ") + objmsg::kResizeQuestion,
                                                       std::string("AFS Resize: ") + objmsg::kUseNew}));
    EXPECT_EQ(opened, std::vector<std::string>{target.string()});
    const auto& r = desktop.fileRequests.at(0);
    EXPECT_EQ(r.filter, "Afs Files (*.afs)|*.afs||");
    EXPECT_EQ(r.initialDir, "/work/dir");
    // A file to write, proposed beside the open archive's name, never as that name.
    EXPECT_TRUE(r.save);
    EXPECT_EQ(r.proposedName, archive.stem().string() + "_rebuilt.afs");
    ASSERT_EQ(desktop.progress.size(), 1u);
    EXPECT_EQ(desktop.progress[0]->title, "AFS Resize");
    EXPECT_EQ(desktop.progress[0]->texts, (std::vector<std::string>{"Moved/Imported a.bin 1", "Moved/Imported b.bin 2",
                                                                    "Moved/Imported c.bin 3",
                                                                    "Moved/Imported d.bin 4"}));

    auto bytes = ReadAll(target);
    cBinaryFile s(target.string(), cBinaryFile::eMode::Read);
    cAfsFile rebuilt;
    ASSERT_TRUE(rebuilt.Load(s).IsOk());
    const auto& t = rebuilt.Table();
    EXPECT_EQ(bytes.size() % 4096, 0u);
    EXPECT_EQ(t[0].offset, 0x80000u);
    for (auto& e : t) EXPECT_EQ(e.offset % 2048, 0u);
    const std::vector<uint32_t> offsets = {0x80000, 0x80800, 0x80800 + 0x2800, 0x80800 + 0x2800 + 0x800};
    const std::vector<uint32_t> sizes = {1000, 9000, 2048, 0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(t[i].offset, offsets[i]) << i;
        EXPECT_EQ(t[i].size, sizes[i]) << i;
        EXPECT_EQ(rebuilt.Directory()[i].length, sizes[i]) << i;
        EXPECT_EQ(rebuilt.Directory()[i].day, i + 1) << i;  // the rest of each entry is the old one
    }
    EXPECT_EQ(Slice(bytes, t[0].offset, 1000), Pattern(1000, 1));
    EXPECT_EQ(Slice(bytes, t[1].offset, 9000), Pattern(9000, 7));
    EXPECT_EQ(Slice(bytes, t[2].offset, 2048), Pattern(2048, 3));
    // Gaps are zero, the directory follows the last object's padding.
    EXPECT_EQ(Slice(bytes, t[0].offset + 1000, 1048), std::vector<uint8_t>(1048, 0));
    EXPECT_EQ(rebuilt.DirectoryOffset(), t[3].offset);
    EXPECT_EQ(le::U32(&bytes[0x7fff8]), rebuilt.DirectoryOffset());
    EXPECT_EQ(Slice(bytes, 0x7fffc, 4), (std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef}));
    EXPECT_EQ(Slice(bytes, 8 + 32, 0x7fff8 - 40), std::vector<uint8_t>(0x7fff8 - 40, 0));
    EXPECT_EQ(bytes.size(), 0x84000u);  // directory at 0x83800, 192 bytes, then zeros
}

// The new archive has zeros between its objects whatever the old one held there, and every
// object whole: the kept ones, those that move after a larger one, and the replaced ones.
TEST_F(ObjectCommands, RebuildWritesEveryObjectWholeAndZerosBetween) {
    const std::vector<tFixtureObject> objects = {
        {"a.bin", Pattern(3000, 1)}, {"b.bin", Pattern(5000, 2)},  {"c.bin", Pattern(100, 3)},
        {"d.bin", Pattern(7000, 4)}, {"e.bin", Pattern(40000, 5)}, {"f.bin", Pattern(2048, 6)},
        {"g.bin", Pattern(10, 7)},   {"h.bin", Pattern(0, 8)},     {"i.bin", Pattern(20000, 9)}};
    archive = tmp / "game.afs";
    const auto offsets = WriteAfsFixture(archive, objects);
    // Bytes other than zeros after b and after e, where the new archive has its padding.
    auto bytes = ReadAll(archive);
    for (const size_t k : {size_t(1), size_t(4)})
        std::fill(bytes.begin() + long(offsets[k] + objects[k].data.size()), bytes.begin() + long(offsets[k + 1]),
                  uint8_t(0xab));
    WriteAll(archive, bytes);
    ASSERT_TRUE(doc.Open(archive.string()).IsOk());
    auto folder = Folder("in");
    WriteAll(folder / "d.bin", Pattern(9000, 44));  // larger: the ones after it move
    WriteAll(folder / "g.bin", Pattern(10, 77));    // the same size
    desktop.folders.push_back(folder.string());
    const auto target = tmp / "new.afs";
    desktop.files.push_back(target.string());
    Run(ImportObjects);
    ASSERT_EQ(desktop.Log().back(), std::string("AFS Resize: ") + objmsg::kUseNew);

    const auto out = ReadAll(target);
    cBinaryFile f(target.string(), cBinaryFile::eMode::Read);
    cAfsFile rebuilt;
    ASSERT_TRUE(rebuilt.Load(f).IsOk());
    const auto& t = rebuilt.Table();
    ASSERT_EQ(t.size(), objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
        const auto want = i == 3 ? Pattern(9000, 44) : i == 6 ? Pattern(10, 77) : objects[i].data;
        ASSERT_EQ(t[i].size, want.size()) << i;
        EXPECT_EQ(Slice(out, t[i].offset, t[i].size), want) << objects[i].name;
        // From its end to the next object (or the directory): zeros.
        const size_t end = t[i].offset + t[i].size;
        const size_t next = i + 1 < t.size() ? t[i + 1].offset : rebuilt.DirectoryOffset();
        EXPECT_EQ(Slice(out, end, next - end), std::vector<uint8_t>(next - end, 0)) << "after " << objects[i].name;
    }
}

TEST_F(ObjectCommands, RebuildAnsweredCancelKeepsTheOldArchiveOpen) {
    Open(ThreeObjects());
    auto folder = Folder("in");
    WriteAll(folder / "a.bin", Pattern(5000, 7));
    desktop.folders.push_back(folder.string());
    desktop.files.push_back((tmp / "new.afs").string());
    // The two questions are answered apart: yes to the rebuild, no to opening its result. By the
    // second question the new archive is complete, so it stays on disk although it is not opened.
    desktop.answers = {{eQuestion::AfsResize, eAnswer::Ok}, {eQuestion::UseNewAfs, eAnswer::Cancel}};
    Run(ImportObjects);
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(fs::exists(tmp / "new.afs"));
}

TEST_F(ObjectCommands, RebuildRefusesTheOpenArchiveAsTarget) {
    Open(ThreeObjects());
    auto before = ReadAll(archive);
    auto folder = Folder("in");
    WriteAll(folder / "a.bin", Pattern(5000, 7));
    desktop.folders.push_back(folder.string());
    // The open archive is the source of the objects that are kept, so it cannot also be the
    // target. The refusal comes once the file is chosen, after the first question.
    desktop.files.push_back(archive.string());
    Run(ImportObjects);
    EXPECT_EQ(desktop.Log(), (std::vector<std::string>{std::string("AFS Resize: ") + objmsg::kResizeQuestion,
                                                       std::string("Error: ") + objmsg::kTargetIsOpenArchive}));
    EXPECT_EQ(ReadAll(archive), before);
}

// The new archive is written beside the target and takes its place only when complete:
// on a failure or a cancel nothing is left of it, and a file standing at the target stays
// whole. On success that file is replaced.
TEST_F(ObjectCommands, RebuildReplacesTheTargetOnlyWithAFinishedArchive) {
    struct tCase {
        const char* label;
        // Sets up the fault for one case. It is called just before the command, because the
        // fixture's own opens and writes would otherwise use up the counts.
        std::function<void()> arm;
        std::string message;  // "" : success
        // The number of progress updates after which the user cancels, or -1 for no cancel.
        int cancelAt;
    };
    const auto target = tmp / "new.afs";
    auto folder = Folder("in");
    // The second open to fail is that of a.bin, after the new archive's own. The disk limit lies
    // just past the 0x80000 bytes that come before the first object, so the failure finds an
    // archive already under way. The cancel comes at the second object.
    const std::vector<tCase> cases = {
        // Opens: the new file first, then the folder's file a second time.
        {"reopen", [] { cFaultInjector::FailNth(cFaultInjector::Open, 2); },
         "Unable to open " + (folder / "a.bin").string() +
             " again.\rThe new archive was not finished; no file was replaced.",
         -1},
        {"disk full", [] { cFaultInjector::DiskFullAfter(0x80000 + 100); },
         "Unable to write the new archive " + target.string() +
             ".\rNo file was replaced; the open archive was not changed.",
         -1},
        {"cancel", [] {}, "", 2},
        {"success", [] {}, "", -1},
    };
    // Each case runs twice, once with no file at the target and once over a file of 77 bytes. The
    // second round shows that the target is not touched until the new archive is finished.
    for (bool existing : {false, true}) {
        for (const auto& c : cases) {
            const std::string label = std::string(c.label) + (existing ? " over a file" : "");
            desktop = cScriptedDesktop();
            opened.clear();
            Open(ThreeObjects());
            auto before = ReadAll(archive);
            // The success case of the first round leaves a finished archive at the target, so each
            // case starts by removing it.
            fs::remove(target);
            if (existing) WriteAll(target, Pattern(77, 1));
            WriteAll(folder / "a.bin", Pattern(5000, 7));
            desktop.folders.push_back(folder.string());
            desktop.files.push_back(target.string());
            desktop.cancelProgress = c.cancelAt < 0 ? -1 : 0;
            desktop.cancelAtPump = c.cancelAt;
            c.arm();
            Run(ImportObjects);
            // The faults end here, before the checks, because these open and read files as well.
            cFaultInjector::Reset();
            const bool success = c.message.empty() && c.cancelAt < 0;
            if (!c.message.empty()) {
                ASSERT_EQ(desktop.messages.size(), 2u) << label;
                EXPECT_EQ(desktop.messages[1].caption, "Error") << label;
                EXPECT_EQ(desktop.messages[1].text, c.message) << label;
            }
            if (success) {
                EXPECT_EQ(desktop.Texts().back(), objmsg::kUseNew) << label;
                cBinaryFile f(target.string(), cBinaryFile::eMode::Read);
                cAfsFile rebuilt;
                ASSERT_TRUE(rebuilt.Load(f).IsOk()) << label;
                EXPECT_EQ(rebuilt.Table()[0].size, 5000u) << label;
            } else if (existing) {
                EXPECT_EQ(ReadAll(target), Pattern(77, 1)) << label;
            } else {
                EXPECT_FALSE(fs::exists(target)) << label;
            }
            // The unfinished archive goes by the target's name with ".quillon.part" added. It must
            // be gone after a failure and a cancel, and after a success too, where it has taken
            // the target's name.
            EXPECT_FALSE(fs::exists(target.string() + ".quillon.part")) << label;
            const std::vector<std::string> reopened = success ? std::vector<std::string>{target.string()}
                                                              : std::vector<std::string>{};
            EXPECT_EQ(opened, reopened) << label;
            EXPECT_EQ(ReadAll(archive), before) << label;
        }
    }
}

// A target that is one of the files to import is refused before anything is written.
TEST_F(ObjectCommands, RebuildRefusesAFileOfTheFolderAsTarget) {
    Open(ThreeObjects());
    const auto before = ReadAll(archive);
    auto folder = Folder("in");
    WriteAll(folder / "a.bin", Pattern(5000, 7));
    // This file has the length of its object and would go in place. The 5000 bytes of a.bin are
    // what force the rebuild, while b.bin is the input that the chosen target would destroy.
    WriteAll(folder / "b.bin", Pattern(3000, 7));
    // The alias lies outside the folder and has another name, but it is the same file as b.bin. As
    // with the open archive, the check must go by the file and not by its path.
    fs::create_hard_link(folder / "b.bin", tmp / "alias.afs");
    for (auto target : {folder / "b.bin", tmp / "alias.afs"}) {
        desktop = cScriptedDesktop();
        desktop.folders.push_back(folder.string());
        desktop.files.push_back(target.string());
        Run(ImportObjects);
        EXPECT_EQ(desktop.Log(),
                  (std::vector<std::string>{std::string("AFS Resize: ") + objmsg::kResizeQuestion,
                                            "Error: The chosen file " + target.string() +
                                                " is one of the files to import.\rChoose another file; nothing was "
                                                "written."}));
        EXPECT_FALSE(fs::exists(target.string() + ".quillon.part"));
    }
    EXPECT_EQ(ReadAll(folder / "b.bin"), Pattern(3000, 7));
    EXPECT_EQ(ReadAll(archive), before);
    EXPECT_TRUE(opened.empty());
}

// ---- cancel in every progress window ----

TEST_F(ObjectCommands, CancelStopsBeforeTheNextObject) {
    enum { kExport, kInPlace, kRebuild };
    for (int command : {kExport, kInPlace, kRebuild}) {
        // Cancelling at update n comes after object n is done: the export and the in-place import
        // report n objects. At 3 nothing is left to skip for those two, but the rebuild is still
        // dropped, since its archive has not yet taken the target's name.
        for (int at : {1, 2, 3}) {
            desktop = cScriptedDesktop();
            opened.clear();
            Open(ThreeObjects(), DirectoryFirst());
            cTempDir folder;
            const std::string label = std::to_string(command) + " at " + std::to_string(at);
            if (command != kExport) {
                WriteAll(folder / "a.bin", Pattern(1000, 7));
                // The length of b.bin selects the path: 3000 bytes fit in place, 9000 ask for the
                // rebuild.
                WriteAll(folder / "b.bin", Pattern(command == kRebuild ? 9000 : 3000, 7));
                WriteAll(folder / "c.bin", Pattern(10, 7));
            }
            desktop.folders.push_back(folder.Path().string());
            desktop.files.push_back((tmp / "new.afs").string());
            desktop.cancelProgress = 0;
            desktop.cancelAtPump = at;
            Run(command == kExport ? ExportObjects : ImportObjects);
            ASSERT_EQ(desktop.progress.size(), 1u) << label;
            // The number of updates equals the one at which the cancel came, so no further object
            // was started after it.
            EXPECT_EQ(desktop.progress[0]->pumps, at) << label;
            if (command == kExport) {
                EXPECT_EQ(desktop.Texts(), std::vector<std::string>{std::to_string(at) + " Objects exported"}) << label;
                EXPECT_EQ(fs::exists(folder / "c.bin"), at == 3) << label;
            } else if (command == kInPlace) {
                EXPECT_EQ(desktop.Texts(), std::vector<std::string>{std::to_string(at) + " objects imported"}) << label;
                // The object c.bin is the last one, so its first byte tells whether the import got
                // that far: the new pattern at 3, the old one at 1 and 2.
                EXPECT_EQ(ReadAll(archive)[doc.Archive().Table()[2].offset], at == 3 ? Pattern(10, 7)[0]
                                                                                       : Pattern(10, 3)[0]);
            } else {
                // A cancelled rebuild leaves no half-written archive behind and asks nothing more.
                EXPECT_EQ(desktop.Texts(), std::vector<std::string>{objmsg::kResizeQuestion}) << label;
                EXPECT_FALSE(fs::exists(tmp / "new.afs")) << label;
                EXPECT_TRUE(opened.empty());
            }
        }
    }
}

// ---- names from inside the archive ----

TEST_F(ObjectCommands, UnsafeNamesNeverLeaveTheFolder) {
    Open({{"../evil.bin", Pattern(10, 1)},
          {"sub/../../x.bin", Pattern(10, 2)},
          {"\\y.bin", Pattern(10, 3)},
          {"C:z.bin", Pattern(10, 4)},
          {"", Pattern(10, 5)},
          {"..", Pattern(10, 6)},
          {"ok.bin", Pattern(10, 7)}},
         DirectoryFirst());
    // The chosen folder lies two levels below tmp, so that a name going up one level, like
    // "../evil.bin", would still land inside the test's own folder, where the check can find it.
    auto folder = Folder("deep/out");
    desktop.folders.push_back(folder.string());
    Run(ExportObjects);
    EXPECT_FALSE(fs::exists(tmp / "deep" / "evil.bin"));
    EXPECT_FALSE(fs::exists(tmp / "x.bin"));
    EXPECT_FALSE(fs::exists(folder / "C:z.bin"));
    EXPECT_FALSE(fs::exists("/y.bin"));
    EXPECT_TRUE(fs::exists(folder / "ok.bin"));
    // The refused names follow the text in table order, each on its own line and in quotes, so
    // that an empty name can be seen as well. The message comes after the count of exported
    // objects.
    const std::string list = std::string(objmsg::kUnsafeNames) +
                             "\r\"../evil.bin\"\r\"sub/../../x.bin\"\r\"\\y.bin\"\r\"C:z.bin\"\r\"\"\r\"..\"";
    ASSERT_EQ(desktop.messages.size(), 2u);
    EXPECT_EQ(desktop.messages[0].text, "1 Objects exported");
    EXPECT_EQ(desktop.messages[1].text, list);
    EXPECT_EQ(desktop.messages[1].caption, "ExportAFS");

    // A file in the folder named like the unsafe object is never read back.
    auto before = ReadAll(archive);
    desktop = cScriptedDesktop();
    // Colons and backslashes are ordinary characters in Linux file names, so these files can
    // really exist with exactly the objects' names. The import must still pass over them and list
    // the names again.
    WriteAll(folder / "C:z.bin", Pattern(10, 9));
    WriteAll(folder / "\\y.bin", Pattern(10, 9));
    desktop.folders.push_back(folder.string());
    Run(ImportObjects);
    EXPECT_EQ(desktop.Texts(), (std::vector<std::string>{"1 objects imported", list}));
    EXPECT_EQ(ReadAll(archive), before);  // ok.bin holds the same bytes

    // One object at a time: such a name is not even proposed in the file dialog.
    Run(ExportObject, 0);
    Run(ImportObject, 3);
    Run(ExportObject, 6);
    ASSERT_EQ(desktop.fileRequests.size(), 3u);
    EXPECT_EQ(desktop.fileRequests[0].proposedName, "");
    EXPECT_EQ(desktop.fileRequests[1].proposedName, "");
    EXPECT_EQ(desktop.fileRequests[2].proposedName, "ok.bin");
}

// Names made of plain parts go into subfolders of the chosen folder, which are made, and
// come back from there; the letter case of a folder counts as that of a file does.
TEST_F(ObjectCommands, NamesWithFolderPartsUseSubfolders) {
    Open({{"stage1\\tex.xpr", Pattern(100, 1)},
          {"snd/voice.adx", Pattern(200, 2)},
          {"snd\\deep/x.bin", Pattern(300, 3)},
          {"top.bin", Pattern(50, 4)}},
         DirectoryFirst());
    auto folder = Folder("out");
    desktop.folders.push_back(folder.string());
    Run(ExportObjects);
    EXPECT_EQ(desktop.Texts(), std::vector<std::string>{"4 Objects exported"});
    EXPECT_EQ(ReadAll(folder / "stage1" / "tex.xpr"), Pattern(100, 1));
    EXPECT_EQ(ReadAll(folder / "snd" / "voice.adx"), Pattern(200, 2));
    EXPECT_EQ(ReadAll(folder / "snd" / "deep" / "x.bin"), Pattern(300, 3));
    EXPECT_EQ(desktop.progress.at(0)->texts.at(0), "Exported " + (folder / "stage1" / "tex.xpr").string() + " 0 of 4");

    const auto before = ReadAll(archive);
    WriteAll(folder / "snd" / "deep" / "x.bin", Pattern(300, 9));
    fs::create_directories(folder / "STAGE1");
    WriteAll(folder / "STAGE1" / "tex.xpr", Pattern(100, 9));  // another folder: not the object's file
    WriteAll(folder / "voice.adx", Pattern(200, 9));            // not in its folder: not the object's file
    desktop = cScriptedDesktop();
    desktop.folders.push_back(folder.string());
    Run(ImportObjects);
    EXPECT_EQ(desktop.Texts(), std::vector<std::string>{"4 objects imported"});
    auto expected = before;
    std::copy_n(Pattern(300, 9).begin(), 300, expected.begin() + doc.Archive().Table()[2].offset);
    EXPECT_EQ(ReadAll(archive), expected);

    // A file standing where a folder is needed: that object is not exported, and named.
    auto blocked = Folder("blocked");
    WriteAll(blocked / "snd", Pattern(1, 1));
    desktop = cScriptedDesktop();
    desktop.folders.push_back(blocked.string());
    Run(ExportObjects);
    EXPECT_EQ(desktop.Texts(), (std::vector<std::string>{"2 Objects exported",
                                                         std::string(objmsg::kNotCreated) +
                                                             "\r\"snd/voice.adx\" (the folder of " +
                                                             (blocked / "snd" / "voice.adx").string() +
                                                             " cannot be made)\r\"snd/deep/x.bin\" (the folder of " +
                                                             (blocked / "snd" / "deep" / "x.bin").string() +
                                                             " cannot be made)"}));

    // One object at a time, the file dialog proposes the name's last part.
    Run(ExportObject, 0);
    EXPECT_EQ(desktop.fileRequests.at(0).proposedName, "tex.xpr");
}

// Into the chosen folder, a link at an object's file name is replaced by the file, never
// followed; a folder part that is a link is never entered: that object is refused, named with
// the reason, and the others are exported. The same with the objects copied on threads.
TEST_F(ObjectCommands, BatchExportReplacesLinksAndNeverEntersALinkedFolder) {
    Open({{"good.bin", Pattern(100, 1)}, {"sub/x.bin", Pattern(200, 2)}, {"top.bin", Pattern(50, 3)}},
         DirectoryFirst());
    const auto outside = Folder("outside");
    WriteAll(tmp / "victim.txt", Pattern(10, 9));
    for (int threads : {0, 2}) {
        SCOPED_TRACE(threads);
        const auto folder = Folder("out" + std::to_string(threads));
        fs::create_symlink(fs::path("..") / "victim.txt", folder / "good.bin");
        fs::create_symlink(outside, folder / "sub");
        desktop = cScriptedDesktop();
        desktop.folders.push_back(folder.string());
        SetIoThreads(threads);
        Run(ExportObjects);
        SetIoThreads(0);
        EXPECT_EQ(desktop.Texts(),
                  (std::vector<std::string>{"2 Objects exported",
                                            std::string(objmsg::kNotCreated) +
                                                "\r\"sub/x.bin\" (the folder sub is a symbolic link, which is not "
                                                "followed)"}));
        EXPECT_EQ(ReadAll(tmp / "victim.txt"), Pattern(10, 9));
        EXPECT_FALSE(fs::is_symlink(folder / "good.bin"));
        EXPECT_EQ(ReadAll(folder / "good.bin"), Pattern(100, 1));
        EXPECT_EQ(ReadAll(folder / "top.bin"), Pattern(50, 3));
        EXPECT_TRUE(fs::is_symlink(folder / "sub"));
        EXPECT_TRUE(fs::is_empty(outside));
    }
}

// A read-only file at a name is refused, with the reason after the message, and stays as it
// was: the file the user named, and a file of the batch export (the others still go).
TEST_F(ObjectCommands, AReadOnlyTargetIsRefusedWithTheReason) {
    Open(ThreeObjects(), DirectoryFirst());
    const auto folder = Folder("out");
    const fs::path locked = folder / "b.bin";
    WriteAll(locked, Pattern(7, 9));
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string reason = "cannot replace " + locked.string() + ": the file is read-only";
    desktop.files.push_back(locked.string());
    Run(ExportObject, 0);
    desktop.folders.push_back(folder.string());
    Run(ExportObjects);
    EXPECT_EQ(desktop.Texts(), (std::vector<std::string>{std::string(objmsg::kNoOutput) + "\r" + reason,
                                                         "2 Objects exported",
                                                         std::string(objmsg::kNotCreated) + "\r\"b.bin\" (" +
                                                             reason + ")"}));
    EXPECT_EQ(ReadAll(locked), Pattern(7, 9));
    EXPECT_EQ(ReadAll(folder / "a.bin"), Pattern(1000, 1));
}

// A cancelled export leaves what the one-by-one export leaves, with its objects copied on
// threads too: the files before the cancel, and no file or folder of the objects the threads
// had copied ahead of it.
TEST_F(ObjectCommands, ACancelledExportOnThreadsLeavesWhatTheSerialOneLeaves) {
    // Each object has a subfolder of its own inside one of six folders, and each of the six is
    // shared by two objects, such as 0 and 6. Undoing object 6 must not remove a folder that
    // object 0 still uses.
    std::vector<tFixtureObject> objects;
    for (int i = 0; i < 12; ++i)
        objects.push_back({"d" + std::to_string(i % 6) + "\\s" + std::to_string(i) + "\\o.bin",
                           Pattern(3000 + size_t(i), uint8_t(i))});
    Open(objects);
    // Folders are listed as well as files, so an empty folder left behind would show. The list is
    // sorted because directory iteration has no fixed order.
    auto listing = [](const fs::path& root) {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
        std::sort(out.begin(), out.end());
        return out;
    };
    std::vector<std::string> serial;
    for (const int threads : {0, 3}) {
        SCOPED_TRACE(threads);
        const auto out = Folder("out" + std::to_string(threads));
        desktop.folders = {out.string()};
        desktop.cancelProgress = 0;
        // The cancel comes at the fourth of twelve objects. With three threads, later objects may
        // already be copied by then, and they have to disappear again for the listing to equal the
        // serial one.
        desktop.cancelAtPump = 4;
        SetIoThreads(threads);
        Run(ExportObjects);
        // The thread count is a global setting. It goes back to 0 so that later tests run as the
        // first round does.
        SetIoThreads(0);
        desktop.progress.clear();
        if (threads == 0) {
            serial = listing(out);
            EXPECT_FALSE(serial.empty());
            // If the cancel had no effect, comparing the two runs would prove little; this and the
            // check above make sure the serial run ended part of the way.
            EXPECT_LT(serial.size(), 12u * 3u);
        } else {
            EXPECT_EQ(listing(out), serial);
        }
    }
}

TEST_F(ObjectCommands, BatchExportNeverOverwritesTheOpenArchive) {
    // The archive lies in the export folder and an object carries the archive's file name;
    // on threads, they are the ones that ask.
    Open({{"game.afs", Pattern(10, 1)}, {"b.bin", Pattern(10, 2)}});
    auto before = ReadAll(archive);
    for (const int threads : {0, 2}) {
        SCOPED_TRACE(threads);
        desktop.folders = {tmp.Path().string()};
        desktop.messages.clear();
        SetIoThreads(threads);
        Run(ExportObjects);
        SetIoThreads(0);
        EXPECT_EQ(ReadAll(archive), before);
        EXPECT_EQ(desktop.Texts(),
                  (std::vector<std::string>{"1 Objects exported",
                                            std::string(objmsg::kOpenArchiveInFolder) + "\r\"game.afs\""}));
    }
}

// The export copies small objects through the buffer and larger ones in the kernel, and the
// rebuild reads every object into its writer's stage: every size lands whole, in its place.
TEST_F(ObjectCommands, BatchCommandsCopyObjectsOfEverySize) {
    // The sizes include an empty object, the two neighbours 16383 and 16384, and two that are no
    // multiple of a block, so that an error at the edge of a copy step shows up in the content.
    const std::vector<size_t> sizes = {0, 100, 16383, 16384, 70001, 300001};
    std::vector<tFixtureObject> objects;
    for (size_t i = 0; i < sizes.size(); ++i)
        objects.push_back({"o" + std::to_string(i) + ".bin", Pattern(sizes[i], uint8_t(i + 1))});
    objects.push_back({"alias.afs", Pattern(10, 9)});
    Open(objects);
    const auto before = ReadAll(archive);
    auto out = Folder("out");
    // The old file has 200000 bytes and the object 70001. If the file were not cut to the new
    // length, old bytes would remain at its end and the comparison would fail.
    WriteAll(out / "o4.bin", Pattern(200000, 7));  // an older, longer file is replaced whole
    // This file is the open archive under the name of object 6. Opening it for writing would empty
    // the archive, so the export must recognise it although path and name differ.
    fs::create_hard_link(archive, out / "alias.afs");
    desktop.folders.push_back(out.string());
    Run(ExportObjects);
    EXPECT_EQ(desktop.Texts(), (std::vector<std::string>{"6 Objects exported",
                                                         std::string(objmsg::kOpenArchiveInFolder) +
                                                             "\r\"alias.afs\""}));
    for (size_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(ReadAll(out / objects[i].name), objects[i].data) << i;
    EXPECT_EQ(ReadAll(archive), before);

    // A rebuild that replaces one object and moves every other one.
    auto in = Folder("in");
    WriteAll(in / "o1.bin", Pattern(20000, 8));
    desktop = cScriptedDesktop();
    desktop.folders.push_back(in.string());
    const auto target = tmp / "new.afs";
    desktop.files.push_back(target.string());
    Run(ImportObjects);
    ASSERT_EQ(desktop.Texts().back(), objmsg::kUseNew);
    auto bytes = ReadAll(target);
    cBinaryFile f(target.string(), cBinaryFile::eMode::Read);
    cAfsFile rebuilt;
    ASSERT_TRUE(rebuilt.Load(f).IsOk());
    // The expected data follow the replaced file. The loop then covers alias.afs too, which the
    // export left out but the rebuild takes over from the old archive.
    objects[1].data = Pattern(20000, 8);
    for (size_t i = 0; i < objects.size(); ++i) {
        const auto& e = rebuilt.Table()[i];
        const size_t n = objects[i].data.size();
        EXPECT_EQ(Slice(bytes, e.offset, n), objects[i].data) << i;
        // The outer remainder turns a full block into none: 100 bytes need 1948 of padding, while
        // 16384 and 0 need none.
        const size_t pad = (2048 - n % 2048) % 2048;
        EXPECT_EQ(Slice(bytes, e.offset + n, pad), std::vector<uint8_t>(pad, 0)) << i;
    }
}

TEST_F(ObjectCommands, BatchExportReportsAFailedWriteWithoutACount) {
    Open(ThreeObjects());
    auto folder = Folder("out");
    desktop.folders.push_back(folder.string());
    // The 1000 bytes of a.bin fit under the limit, and b.bin fails after 500 more. The error names
    // b.bin and stands alone, with no count of the object already written.
    cFaultInjector::DiskFullAfter(1500);
    Run(ExportObjects);
    cFaultInjector::Reset();
    EXPECT_EQ(desktop.Log(), std::vector<std::string>{"Error: Unable to write " + (folder / "b.bin").string()});
}

TEST_F(ObjectCommands, FolderCancelEndsSilently) {
    Open(ThreeObjects());
    // No folder is queued, so the scripted dialog ends as a cancel. Neither command may show a
    // message or open a progress window.
    Run(ExportObjects);
    Run(ImportObjects);
    EXPECT_TRUE(desktop.messages.empty());
    EXPECT_TRUE(desktop.progress.empty());
}

namespace quillon::test {
namespace {

// quillon-cli runs the same commands; a rebuild needs --rebuild-to.
TEST(ObjectVerbs, ImportObjectsRefusesARebuildWithoutATarget) {
    cTempDir tmp;
    const auto archive = tmp / "game.afs";
    tFixtureLayout layout;
    layout.directoryAfterLast = false;
    WriteAfsFixture(archive, {{"a.bin", Pattern(1000, 1)}, {"b.bin", Pattern(3000, 2)}}, layout);
    const auto before = ReadAll(archive);
    const auto folder = tmp / "out";
    auto run = [&](const std::string& args) {
        std::string cmd = std::string(QUILLON_CLI_PATH) + " " + args + " >" + (tmp / "stdout").string() + " 2>" +
                          (tmp / "stderr").string();
        int rc = std::system(cmd.c_str());
        return WEXITSTATUS(rc);
    };
    auto text = [&](const char* name) {
        auto b = ReadAll(tmp / name);
        return std::string(b.begin(), b.end());
    };
    EXPECT_EQ(run("export-objects " + archive.string() + " " + folder.string()), 0);
    EXPECT_EQ(text("stdout"), "ExportAFS: 2 Objects exported\n");
    WriteAll(folder / "a.bin", Pattern(5000, 9));
    EXPECT_EQ(run("import-objects " + archive.string() + " " + folder.string()), 1);
    EXPECT_EQ(text("stderr"), "AFS Resize: Some files of " + folder.string() +
                                  " do not fit their objects in place: the archive must be rebuilt, and nothing was "
                                  "written.\n--output NEW.afs writes the rebuilt archive as a new file and leaves " +
                                  archive.string() + " as it is; --allow-smaller writes smaller files in place.\n");
    EXPECT_EQ(ReadAll(archive), before);
    const auto rebuilt = tmp / "new.afs";
    EXPECT_EQ(run("import-objects -q " + archive.string() + " " + folder.string() + " --rebuild-to " +
                  rebuilt.string()),
              0);
    EXPECT_EQ(run("export-object " + rebuilt.string() + " 0 " + (tmp / "a.out").string()), 0);
    EXPECT_EQ(ReadAll(tmp / "a.out"), Pattern(5000, 9));
    // A read-only file is replaced only with --force: the rebuilt archive, an exported object.
    const auto rebuiltBytes = ReadAll(rebuilt);
    fs::permissions(rebuilt, fs::perms::owner_read);
    const std::string rebuild = archive.string() + " " + folder.string() + " --output " + rebuilt.string();
    EXPECT_EQ(run("import-objects -q " + rebuild), 1);
    EXPECT_NE(text("stderr").find("Unable to open file for output\ncannot replace " + rebuilt.string() +
                                  ": the file is read-only"),
              std::string::npos)
        << text("stderr");
    EXPECT_EQ(ReadAll(rebuilt), rebuiltBytes);
    EXPECT_EQ(run("import-objects -q --force " + rebuild), 0);
    fs::permissions(tmp / "a.out", fs::perms::owner_read);
    EXPECT_EQ(run("export-object " + archive.string() + " 1 " + (tmp / "a.out").string()), 1);
    EXPECT_NE(text("stderr").find("cannot replace " + (tmp / "a.out").string() + ": the file is read-only"),
              std::string::npos);
    EXPECT_EQ(ReadAll(tmp / "a.out"), Pattern(5000, 9));
    EXPECT_EQ(run("export-object --force " + archive.string() + " 1 " + (tmp / "a.out").string()), 0);
    EXPECT_EQ(ReadAll(tmp / "a.out"), Pattern(3000, 2));
    fs::permissions(tmp / "a.out", fs::perms::owner_all);
    EXPECT_EQ(run("import-object " + archive.string() + " 0 " + (tmp / "a.out").string()), 1);
    EXPECT_EQ(text("stderr"), "Quillon: Import of objects with resize is not implemented\nimport-objects ARCHIVE DIR "
                              "--output NEW.afs imports files of other sizes into a new archive\n");
}

}  // namespace
}  // namespace quillon::test

namespace quillon::test {
namespace {

// export-object --with-cat: the CAT companion of an XPR object goes beside FILE under the
// CAT's own name, without a question; without the flag there is none.
TEST(ObjectVerbs, ExportObjectWithCatWritesTheCatBesideTheFile) {
    cTempDir tmp;
    const fs::path archive = tmp / "game.afs";
    WriteAfsFixture(archive, {{"CHAR01.XPR", Pattern(100, 0)}, {"x.bin", Pattern(101, 1)}, {"char01.cat", Pattern(102, 2)}});
    for (const bool withCat : {true, false}) {
        SCOPED_TRACE(withCat ? "--with-cat" : "without --with-cat");
        const fs::path out = tmp / (withCat ? "with" : "without");
        std::vector<std::string> args = {"export-object", archive.string(), "0", (out / "model.xpr").string()};
        if (withCat) args.push_back("--with-cat");
        const tRunResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, std::string("Quillon: Object CHAR01.XPR (100) [00000800] exported\n") +
                             (withCat ? "Quillon: Object char01.cat (102) [00001800] exported\n" : ""));
        EXPECT_EQ(ReadAll(out / "model.xpr"), Pattern(100, 0));
        EXPECT_EQ(fs::exists(out / "char01.cat"), withCat);
        if (withCat) {
            EXPECT_EQ(ReadAll(out / "char01.cat"), Pattern(102, 2));
        }
    }
}

// A real archive whose directory pointer sits after the table: out to a folder, one file
// grown, and back through the rebuild; every object of the new archive is its file.
TEST_F(ObjectCommands, SampleArchiveRoundTripThroughTheRebuild) {
    QUILLON_NEED_SAMPLES();
    archive = tmp / "sample.afs";
    fs::copy_file(fs::path(QUILLON_SAMPLES_DIR) / "afs" / "pointer_after_table.afs", archive);
    fs::permissions(archive, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_TRUE(doc.Open(archive.string()).IsOk());
    ASSERT_TRUE(doc.IsArchive());
    const auto names = ObjectFileNames(doc.Archive());
    auto folder = Folder("out");
    desktop.folders.push_back(folder.string());
    Run(ExportObjects);
    EXPECT_EQ(desktop.Texts(), std::vector<std::string>{"5 Objects exported"});
    auto grown = ReadAll(folder / names[1]);
    grown.resize(grown.size() + 70000, 0x5a);
    WriteAll(folder / names[1], grown);

    desktop = cScriptedDesktop();
    desktop.folders.push_back(folder.string());
    desktop.files.push_back((tmp / "new.afs").string());
    Run(ImportObjects);
    ASSERT_EQ(desktop.Texts(), (std::vector<std::string>{objmsg::kResizeQuestion, objmsg::kUseNew}));
    cBinaryFile s((tmp / "new.afs").string(), cBinaryFile::eMode::Read);
    cAfsFile rebuilt;
    ASSERT_TRUE(rebuilt.Load(s).IsOk());
    auto bytes = ReadAll(tmp / "new.afs");
    ASSERT_EQ(rebuilt.Count(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const auto& e = rebuilt.Table()[i];
        EXPECT_EQ(Slice(bytes, e.offset, e.size), ReadAll(folder / names[i])) << names[i];
        EXPECT_EQ(rebuilt.Directory()[i].Name(), doc.Archive().Directory()[i].Name());
    }
    // The word after the old pointer (the directory's size, padded to 0x800) follows the
    // pointer into the new archive; 0x7fffc of the old file lies past its end.
    EXPECT_EQ(le::U32(&bytes[0x7fffc]), 0x800u);
}

}  // namespace
}  // namespace quillon::test

namespace quillon::test {
namespace {

// Counts files at any depth and leaves out folders, so the result can be compared with the number
// of objects even when names have folder parts.
std::vector<fs::path> FilesUnder(const fs::path& folder) {
    std::vector<fs::path> out;
    for (auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out.push_back(e.path());
    return out;
}

// For any archive that opens: export every object, import the unchanged folder and the
// archive keeps every byte; edit one exported file and only that object changes, in place
// and through the rebuild.
TEST_F(ObjectCommands, ExportAndImportNeverMixObjectsUp) {
    tFixtureLayout noDirectory;
    noDirectory.withDirectory = false;
    struct tCase {
        const char* label;
        std::vector<tFixtureObject> objects;
        tFixtureLayout layout;
    };
    const std::vector<tCase> cases = {
        {"a generated name equal to a real one",
         {{"a.2.bin", Pattern(100, 1)}, {"a.bin", Pattern(200, 2)}, {"a.bin", Pattern(300, 3)}},
         {}},
        {"names with folder parts",
         {{"stage1\\tex.xpr", Pattern(100, 1)},
          {"stage1/tex.xpr", Pattern(110, 2)},
          {"snd", Pattern(120, 3)},
          {"snd/voice.adx", Pattern(130, 4)},
          {"a\\b", Pattern(140, 5)},
          {"a/b", Pattern(150, 6)},
          {"x.bin", Pattern(160, 7)}},
         {}},
        {"no directory",
         {{"", {'X', 'P', 'R', '0', 5, 6, 7}}, {"", Pattern(200, 2)}, {"", {'D', 'D', 'S', ' ', 1}}},
         noDirectory},
    };
    for (const auto& c : cases) {
        desktop = cScriptedDesktop();
        opened.clear();
        Open(c.objects, c.layout);
        const uint32_t n = doc.Archive().Count();
        const auto names = ObjectFileNames(doc.Archive());
        cTempDir folder;
        desktop.folders.push_back(folder.Path().string());
        Run(ExportObjects);
        ASSERT_EQ(desktop.Texts(), std::vector<std::string>{std::to_string(n) + " Objects exported"}) << c.label;
        // As many files as objects means that no two objects shared one. The loop below then
        // checks that each file holds the right object.
        EXPECT_EQ(FilesUnder(folder.Path()).size(), n) << c.label;
        for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(ReadAll(folder / names[i]), c.objects[i].data) << c.label << " " << i;

        auto import = [&] {
            desktop = cScriptedDesktop();
            // The setting is needed for the last object, whose room includes the directory. In the
            // case with folder parts, x.bin has 160 bytes in a room of 2048 + 7 * 48 = 2384; the
            // 2224 left free would otherwise ask for a rebuild.
            desktop.settings.SetInt("ChkImportSmall", 1);
            desktop.folders.push_back(folder.Path().string());
            Run(ImportObjects);
        };
        auto expected = ReadAll(archive);
        import();
        EXPECT_EQ(desktop.Texts(), std::vector<std::string>{std::to_string(n) + " objects imported"}) << c.label;
        EXPECT_EQ(ReadAll(archive), expected) << c.label;
        for (uint32_t k = 0; k < n; ++k) {
            // The first four bytes stay, as in an edited XPR: without a directory they tell
            // the object's name.
            auto edited = c.objects[k].data;
            // The value is not zero for these small indexes, so each byte from the fifth on really
            // changes, and it differs per object, so an edit written to the wrong object would
            // show.
            for (size_t j = 4; j < edited.size(); ++j) edited[j] = uint8_t(edited[j] ^ (0x5a + k));
            WriteAll(folder / names[k], edited);
            import();
            // The edits add up: the files changed in earlier rounds stay changed, both in the
            // folder and in the expected archive. The whole file is compared after each import.
            std::copy(edited.begin(), edited.end(), expected.begin() + doc.Archive().Table()[k].offset);
            EXPECT_EQ(ReadAll(archive), expected) << c.label << ": object " << k << " edited";
        }

        // One file grown: the rebuild takes every object from its own file.
        auto grown = ReadAll(folder / names[0]);
        // The first file grows by 5000 bytes and no longer fits. The others still hold the edits
        // from the loop above, which the rebuild must bring over unchanged.
        grown.resize(grown.size() + 5000, 0x5a);
        WriteAll(folder / names[0], grown);
        const auto target = tmp / "new.afs";
        desktop = cScriptedDesktop();
        desktop.folders.push_back(folder.Path().string());
        desktop.files.push_back(target.string());
        Run(ImportObjects);
        ASSERT_EQ(desktop.Texts(), (std::vector<std::string>{objmsg::kResizeQuestion, objmsg::kUseNew})) << c.label;
        cBinaryFile f(target.string(), cBinaryFile::eMode::Read);
        cAfsFile rebuilt;
        ASSERT_TRUE(rebuilt.Load(f).IsOk()) << c.label;
        const auto bytes = ReadAll(target);
        for (uint32_t i = 0; i < n; ++i) {
            const auto& e = rebuilt.Table()[i];
            EXPECT_EQ(Slice(bytes, e.offset, e.size), ReadAll(folder / names[i])) << c.label << " " << i;
            EXPECT_EQ(rebuilt.Directory()[i].Name(), doc.Archive().Directory()[i].Name()) << c.label << " " << i;
        }
        // The rebuild neither adds a directory to an archive that had none nor drops an existing
        // one.
        EXPECT_EQ(rebuilt.HasDirectory(), c.layout.withDirectory) << c.label;
    }
}

// The same for the real archives of the samples folder, which open as they did before.
TEST_F(ObjectCommands, SampleArchivesExportAndImportUnchanged) {
    const fs::path samples = fs::path(QUILLON_SAMPLES_DIR) / "afs";
    if (!fs::is_directory(samples)) GTEST_SKIP() << "the samples folder " << samples << " is absent";
    for (const char* name : {"pointer_after_table.afs", "tiny_unaligned.afs"}) {
        desktop = cScriptedDesktop();
        archive = tmp / name;
        fs::copy_file(samples / name, archive, fs::copy_options::overwrite_existing);
        fs::permissions(archive, fs::perms::owner_write, fs::perm_options::add);
        ASSERT_TRUE(doc.Open(archive.string()).IsOk()) << name;
        ASSERT_TRUE(doc.Archive().HasDirectory()) << name;
        const uint32_t n = doc.Archive().Count();
        const auto before = ReadAll(archive);
        cTempDir folder;
        desktop.folders.push_back(folder.Path().string());
        Run(ExportObjects);
        EXPECT_EQ(desktop.Texts(), std::vector<std::string>{std::to_string(n) + " Objects exported"}) << name;
        EXPECT_EQ(FilesUnder(folder.Path()).size(), n) << name;
        desktop = cScriptedDesktop();
        desktop.settings.SetInt("ChkImportSmall", 1);
        desktop.folders.push_back(folder.Path().string());
        Run(ImportObjects);
        EXPECT_EQ(desktop.Texts(), std::vector<std::string>{std::to_string(n) + " objects imported"}) << name;
        EXPECT_EQ(ReadAll(archive), before) << name;
        doc.Close();
    }
}

// An archive without a directory stays without one through the rebuild: pointer 0, no
// directory after the objects, the file padded to 4096 after the last object.
TEST_F(ObjectCommands, RebuildKeepsAnArchiveWithoutADirectoryWithoutOne) {
    tFixtureLayout layout;
    layout.withDirectory = false;
    Open({{"", Pattern(100, 1)}, {"", Pattern(3000, 2)}}, layout);
    ASSERT_FALSE(doc.Archive().HasDirectory());
    auto folder = Folder("in");
    // Without a directory the names are made from the index, so object 1 is looked for as
    // 00001.bin. Its 5000 bytes do not fit the room of the old 3000.
    WriteAll(folder / "00001.bin", Pattern(5000, 7));
    const auto target = tmp / "new.afs";
    desktop.folders.push_back(folder.string());
    desktop.files.push_back(target.string());
    Run(ImportObjects);
    ASSERT_EQ(desktop.Texts(), (std::vector<std::string>{objmsg::kResizeQuestion, objmsg::kUseNew}));
    const auto bytes = ReadAll(target);
    EXPECT_EQ(le::U32(&bytes[0x7fff8]), 0u);
    // The sum is 0x80000 + 0x800 + 0x1800 = 0x82000, already a multiple of 4096, so nothing is
    // added after the last object's padding.
    EXPECT_EQ(bytes.size(), 0x82000u);  // 100 bytes in 0x800, 5000 in 0x1800, which ends on 4096
    EXPECT_EQ(Slice(bytes, 0x80800 + 5000, bytes.size() - 0x80800 - 5000),
              std::vector<uint8_t>(bytes.size() - 0x80800 - 5000, 0));
    cBinaryFile f(target.string(), cBinaryFile::eMode::Read);
    cAfsFile rebuilt;
    ASSERT_TRUE(rebuilt.Load(f).IsOk());
    EXPECT_FALSE(rebuilt.HasDirectory());
    // Loading an archive without a directory still fills Directory(): the name comes from the
    // index and the length from the table.
    EXPECT_EQ(rebuilt.Directory()[1].Name(), "00001.bin");
    EXPECT_EQ(rebuilt.Directory()[1].length, 5000u);
}

// A table entry past the end of the file: the batch export writes every other object and
// names the one it could not read after the count.
TEST_F(ObjectCommands, BatchExportGoesOnPastAnObjectThatCannotBeRead) {
    Open({{"a.bin", Pattern(100, 1)}, {"b.bin", Pattern(100, 2)}, {"c.bin", Pattern(100, 3)},
          {"d.bin", Pattern(100, 4)}});
    const uint32_t length = doc.Archive().FileLength();
    doc.Close();
    auto bytes = ReadAll(archive);
    le::Put32(&bytes[8 + 8 * 1], length - 10);  // b.bin: 100 bytes from 10 before the end
    le::Put32(&bytes[8 + 8 * 2], length + 4096);  // c.bin: wholly past the end
    WriteAll(archive, bytes);
    ASSERT_TRUE(doc.Open(archive.string()).IsOk());
    auto folder = Folder("out");
    desktop.folders.push_back(folder.string());
    Run(ExportObjects);
    EXPECT_EQ(desktop.Log(), (std::vector<std::string>{"ExportAFS: 2 Objects exported",
                                                       std::string("ExportAFS: ") + objmsg::kNotRead +
                                                           "\r\"b.bin\"\r\"c.bin\""}));
    EXPECT_EQ(desktop.messages.at(1).icon, eIcon::Warning);
    EXPECT_EQ(ReadAll(folder / "a.bin"), Pattern(100, 1));
    EXPECT_EQ(ReadAll(folder / "d.bin"), Pattern(100, 4));
    EXPECT_FALSE(fs::exists(folder / "b.bin"));
    EXPECT_FALSE(fs::exists(folder / "c.bin"));

    // quillon-cli: the same outcome, and exit 1.
    const auto cliOut = tmp / "cli";
    std::string cmd = std::string(QUILLON_CLI_PATH) + " export-objects " + archive.string() + " " + cliOut.string() +
                      " >" + (tmp / "stdout").string() + " 2>" + (tmp / "stderr").string();
    doc.Close();
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 1);
    auto text = [&](const char* name) {
        auto b = ReadAll(tmp / name);
        return std::string(b.begin(), b.end());
    };
    EXPECT_EQ(text("stdout"), "ExportAFS: 2 Objects exported\n");
    EXPECT_EQ(text("stderr"), std::string("ExportAFS: ") + objmsg::kNotRead + "\n\"b.bin\"\n\"c.bin\"\n");
    EXPECT_EQ(ReadAll(cliOut / "d.bin"), Pattern(100, 4));
}

}  // namespace
}  // namespace quillon::test

// A folder that cannot be listed is told with the system's reason, never taken for a folder
// without the objects' files, and nothing is written; the command line refuses it too.
TEST_F(ObjectCommands, ImportFromAFolderThatCannotBeListedIsToldAndWritesNothing) {
    Open({{"a.bin", Pattern(1000, 1)}});
    const auto before = ReadAll(archive);
    const fs::path notFolder = Folder("out") / "plain.file";
    WriteAll(notFolder, Pattern(4, 2));
    for (auto command : {ImportObjects, ImportObjectsToNewArchive}) {
        desktop = cScriptedDesktop();
        desktop.folders.push_back(notFolder.string());
        Run(command);
        EXPECT_EQ(desktop.Log(), std::vector<std::string>{"Error: " + std::string(objmsg::kFolderNotRead) + "\r" +
                                                         notFolder.string() + ": Not a directory"});
        EXPECT_EQ(ReadAll(archive), before);
    }
    std::string why;
    EXPECT_EQ(CountImportFiles(doc, notFolder.string(), &why), 0);
    EXPECT_EQ(why, notFolder.string() + ": Not a directory");
}

// ---- the choices: what Run takes instead of asking ----

// The CAT companion of "Export object" from the choices: an answered question is not asked,
// a folder stands in for the CAT's chooser (the name it would propose), and what is left
// unset is asked as the window asks it.
TEST_F(ObjectCommands, RunExportObjectTakesTheCatCompanionFromTheChoices) {
    struct tCase {
        const char* label;
        std::optional<bool> withCat;
        bool catFolder;                  // the choices name the CAT's folder
        std::vector<std::string> log;
        size_t choosers;                 // file choosers shown
        bool catWritten;
    };
    const std::string xpr = "Quillon: Object CHAR01.XPR (100) [00000800] exported";
    const std::string cat = "Quillon: Object CHAR01.CAT (102) [00001800] exported";
    const std::string question = "Cat Export: Export cat file also ?";
    const std::vector<tCase> cases = {
        {"answered, into the folder", true, true, {xpr, cat}, 0, true},
        {"declined", false, true, {xpr}, 0, false},
        {"asked, into the folder", std::nullopt, true, {xpr, question, cat}, 0, true},
        {"answered, the CAT's chooser", true, false, {xpr, cat}, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        cTempDir out;
        desktop = cScriptedDesktop();
        Open({{"CHAR01.XPR", Pattern(100, 0)}, {"x.bin", Pattern(101, 1)}, {"CHAR01.CAT", Pattern(102, 2)}});
        desktop.files.push_back((out / "chosen.cat").string());
        auto ctx = Ctx(0);
        ctx.chkCatXpr = true;
        tExportObjectChoices choices{.file = (out / "first").string(), .withCat = c.withCat};
        if (c.catFolder) choices.catFolder = out.Path().string();
        const tOutcome& outcome = RunExportObject(ctx, choices);
        EXPECT_EQ(&outcome, &desktop.Outcome());
        EXPECT_EQ(desktop.Log(), c.log);
        EXPECT_EQ(desktop.fileRequests.size(), c.choosers);
        EXPECT_EQ(ReadAll(out / "first"), Pattern(100, 0));
        const fs::path catFile = c.catFolder ? out / "CHAR01.CAT" : out / "chosen.cat";
        EXPECT_EQ(fs::exists(catFile), c.catWritten);
        if (c.catWritten) {
            EXPECT_EQ(ReadAll(catFile), Pattern(102, 2));
        }
    }
}

// The rebuild's questions and chooser from the choices: a rebuild declined beforehand is told
// (there was no question to see) and writes nothing; a target and an answer to "use the new
// archive" are taken without asking, the new archive named where the question stood.
TEST_F(ObjectCommands, RunImportObjectsTakesTheRebuildFromTheChoices) {
    struct tCase {
        const char* label;
        std::optional<bool> rebuild;
        std::optional<bool> useNew;
        bool toNewArchive;
        bool bigFile;  // the folder's file does not fit its object in place
    };
    const std::vector<tCase> cases = {
        {"declined", false, std::nullopt, false, true},
        {"rebuilt, kept closed", true, false, false, true},
        {"rebuilt, opened", true, true, false, true},
        {"always a new archive", std::nullopt, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        cTempDir work;
        desktop = cScriptedDesktop();
        opened.clear();
        Open(ThreeObjects());
        const auto before = ReadAll(archive);
        const fs::path folder = work / "in";
        fs::create_directories(folder);
        const auto data = Pattern(c.bigFile ? 5000 : 1000, 7);
        WriteAll(folder / "a.bin", data);
        const std::string target = (work / "new.afs").string();
        tImportObjectsChoices choices{.folder = folder.string(), .toNewArchive = c.toNewArchive, .rebuild = c.rebuild,
                                      .newArchive = target, .useNewArchive = c.useNew};
        auto ctx = Ctx(kKindArchiveRoot);
        RunImportObjects(ctx, choices);
        EXPECT_TRUE(desktop.fileRequests.empty());
        for (const auto& m : desktop.messages) EXPECT_FALSE(m.question) << m.text;
        EXPECT_EQ(ReadAll(archive), before);
        if (c.rebuild == false) {
            EXPECT_EQ(desktop.Log(), std::vector<std::string>{"AFS Resize: Some files of " + folder.string() +
                                                             " do not fit their objects in place: the archive must be "
                                                             "rebuilt, and nothing was written."});
            EXPECT_EQ(desktop.messages[0].icon, eIcon::Error);
            EXPECT_FALSE(fs::exists(target));
            continue;
        }
        EXPECT_EQ(desktop.Log(), std::vector<std::string>{"AFS Resize: New archive written: " + target});
        EXPECT_EQ(opened, c.useNew == true ? std::vector<std::string>{target} : std::vector<std::string>{});
        cDocument rebuilt;
        ASSERT_TRUE(rebuilt.Open(target).IsOk());
        ASSERT_EQ(rebuilt.Archive().Count(), 3u);
        EXPECT_EQ(rebuilt.Archive().Table()[0].size, data.size());
    }
}

// The window's Ask gathers the import's choices: the folder dropped onto the tree instead of
// the chooser, the names dropped, and the option "ChkImportSmall"; Run takes the option from
// the choices alone, whatever the settings hold.
TEST_F(ObjectCommands, ImportObjectsChoicesComeFromTheDropAndTheOption) {
    // A file 2047 bytes or more below its object's room goes in place only as a smaller file.
    Open({{"a.bin", Pattern(3000, 1), 4096}, {"b.bin", Pattern(10, 2)}}, DirectoryFirst());
    const fs::path folder = Folder("in");
    WriteAll(folder / "a.bin", Pattern(900, 5));
    desktop.settings.SetInt("ChkImportSmall", 1);
    auto ctx = Ctx(kKindArchiveRoot);
    ctx.givenFolder = folder.string();
    ctx.givenNames = {"a.bin"};
    const auto asked = AskImportObjects(ctx);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->folder, folder.string());
    EXPECT_EQ(asked->names, std::vector<std::string>{"a.bin"});
    EXPECT_TRUE(asked->allowSmaller);
    EXPECT_FALSE(asked->rebuild || asked->newArchive || asked->useNewArchive || asked->toNewArchive);
    EXPECT_TRUE(desktop.folderTitles.empty());

    for (const bool allowSmaller : {false, true}) {
        SCOPED_TRACE(allowSmaller ? "smaller allowed" : "smaller not allowed");
        desktop = cScriptedDesktop();
        desktop.settings.SetInt("ChkImportSmall", allowSmaller ? 0 : 1);  // the other way round
        desktop.answers = {{eQuestion::AfsResize, eAnswer::Cancel}};
        auto run = Ctx(kKindArchiveRoot);
        RunImportObjects(run, {.folder = folder.string(), .allowSmaller = allowSmaller});
        const auto bytes = ReadAll(archive);
        const uint32_t at = doc.Archive().Table()[0].offset;
        EXPECT_EQ(Slice(bytes, at, 900) == Pattern(900, 5), allowSmaller);
        EXPECT_EQ(desktop.Log(), allowSmaller ? std::vector<std::string>{"ImportAFS: 1 objects imported"}
                                              : std::vector<std::string>{std::string("AFS Resize: ") +
                                                                         objmsg::kResizeQuestion});
    }
}

}  // namespace
}  // namespace quillon::test
