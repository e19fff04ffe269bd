// The patch commands, headless: questions, messages, progress lines, counts, and the
// reopen of the file after every path that closed it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/patch_commands.h"
#include "core/afs_file.h"
#include "core/binary_file.h"
#include "patch/patch_region.h"
#include "support/afs_builder.h"
#include "support/faulty_source.h"
#include "support/patch_fixtures.h"
#include "support/scripted_desktop.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

// The window as the commands see it: a desktop, the open document and its OpenFile.
struct tWindow {
    cScriptedDesktop desktop;
    cDocument doc;
    std::vector<std::string> reopened;

    explicit tWindow(const std::string& path) { EXPECT_TRUE(doc.Open(path).IsOk()); }
    // The context works on this window's own desktop and document, and its openFile holds a
    // pointer to the window. The window must therefore outlive the context and stay at its
    // address. For an archive object the kind is the object's index.
    tCommandContext Ctx(int kind, const std::string& itemText = {}) {
        return {.desktop = desktop,
                .doc = doc,
                .openFile =
                    [this](const std::string& p) {
                        // Noted before the opening, so a test can count the reopens even if one
                        // fails. The document is really opened again, so a second command can run
                        // on the same window.
                        reopened.push_back(p);
                        doc.Open(p);
                    },
                .kind = kind,
                .itemText = itemText};
    }
};

// Twenty objects with a few names; modified changes objects 3 and 12 in place.
std::vector<tPatchObject> OriginalObjects() {
    std::vector<tPatchObject> objs;
    for (int i = 0; i < 20; ++i) {
        // Twelve is tested first because it is a multiple of 3 and would otherwise become
        // "m12.cat". The result is .cat at 0, 3, 6, 9, 15 and 18, and .xpr everywhere else.
        std::string name = i == 12 ? "face.xpr" : i % 3 == 0 ? "m" + std::to_string(i) + ".cat"
                                                          : "o" + std::to_string(i) + ".xpr";
        // Each object has a length of its own, such as 1111 bytes for object 3 and 1444 for object
        // 12. A patch paired with the wrong object is then refused for its length and cannot pass
        // unnoticed.
        objs.push_back({name, PatternBytes(1000 + 37 * size_t(i), uint32_t(i + 1))});
    }
    return objs;
}
std::vector<tPatchObject> ModifiedObjects() {
    auto objs = OriginalObjects();
    // An exclusive or with a value other than zero changes the byte whatever it was. Object 12 is
    // changed at 29 places, 0 to 1400, and object 3 at its first byte. Neither changes its length,
    // without which no patch could be made.
    for (size_t k = 0; k < objs[12].bytes.size(); k += 50) objs[12].bytes[k] ^= 0x5A;
    objs[3].bytes[0] ^= 1;
    return objs;
}

// Reads the object from the disk through a stream and table of its own, so it shows what was
// really written and not what an open window still holds. The index must be one the archive has.
tBytes ObjectBytes(const std::string& archive, uint32_t i) {
    cBinaryFile f(archive, cBinaryFile::eMode::Read);
    cAfsFile afs;
    EXPECT_TRUE(afs.Load(f).IsOk());
    tBytes out(afs.Table()[i].size);
    f.Seek(afs.Table()[i].offset);
    f.Read(out.data(), out.size());
    return out;
}

TEST(PatchNames, SplitsAndIndices) {
    EXPECT_EQ(ObjectPatchName("face.xpr", 12), "face.xpr.12.tol");
    EXPECT_EQ(ObjectPatchName("d", 3), "d.3.tol");
    // The folder part is dropped with either kind of slash, so the patch name cannot lead out of
    // the folder it is put in.
    EXPECT_EQ(ObjectPatchName("../../evil.xpr", 1), "evil.xpr.1.tol");
    EXPECT_EQ(ObjectPatchName("dir\\x.cat", 2), "x.cat.2.tol");
    EXPECT_EQ(SplitName("C:\\data\\model.xpr").stem, "model");
    // The index is the number after the last dot before ".tol", whose case does not matter. Digits
    // at its start are enough, so "7b" gives 7. "xpr" has no digits and gives none, and neither
    // does a name that ends in something other than .tol, even with a number in it.
    struct {
        const char* name;
        std::optional<uint64_t> index;
    } cases[] = {
        {"face.xpr.12.tol", 12}, {"x.xpr.900.TOL", 900}, {"a.7b.Tol", 7}, {"model.tol", std::nullopt},
        {"model.xpr.tol", std::nullopt}, {"face.xpr.12.bak", std::nullopt}, {"face.xpr.12", std::nullopt},
        {".5.tol", 5},
    };
    for (auto& c : cases) EXPECT_EQ(PatchFileIndex(c.name), c.index) << c.name;
}

TEST(PatchNames, BatchSelection) {
    // A new answer has every box off and selects nothing.
    tBatchPatchOptionsAnswer none, xpr, cat, itmWithText, all, emptyText;
    xpr.xpr = true;
    cat.cat = true;
    itmWithText.itm = true;
    itmWithText.onlyWithString = true;
    itmWithText.searchText = "head";
    all.all = true;
    emptyText.all = true;
    emptyText.onlyWithString = true;
    EXPECT_FALSE(BatchPatchSelects(none, "a.xpr"));
    // The extension may stand anywhere in the name, and case does not matter, as Face.Cat shows.
    EXPECT_TRUE(BatchPatchSelects(xpr, "model.xpr.bak"));
    EXPECT_FALSE(BatchPatchSelects(xpr, "model.cat"));
    EXPECT_TRUE(BatchPatchSelects(cat, "Face.Cat"));
    // The search text narrows what the boxes select and does not add to it: "body.itm" has the
    // right extension but lacks "head". Case is ignored here too.
    EXPECT_TRUE(BatchPatchSelects(itmWithText, "HEAD_1.itm"));
    EXPECT_FALSE(BatchPatchSelects(itmWithText, "body.itm"));
    EXPECT_TRUE(BatchPatchSelects(all, "anything"));
    EXPECT_TRUE(BatchPatchSelects(emptyText, "anything"));
}

TEST(PatchSubobjectTree, GroupsByExtensionAndPreselects) {
    cScratchDir dir;
    WriteBytes(dir.File("a.afs"), BuildPatchAfs({{"a.xpr", {1}}, {"b.cat", {2}}, {"c.xpr", {3}}, {"d", {4}},
                                                 {"E.XPR", {5}}}));
    cBinaryFile f(dir.File("a.afs"), cBinaryFile::eMode::Read);
    cAfsFile afs;
    ASSERT_TRUE(afs.Load(f).IsOk());
    // Groups come in order of first appearance and are told apart by case, so E.XPR gets its own.
    // Unlike in the object tree the extension keeps its dot, and an object without one goes into a
    // group with an empty extension.
    auto groups = BuildSubobjectGroups(afs);
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].extension, ".xpr");
    EXPECT_EQ(groups[0].objects, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(groups[1].extension, ".cat");
    EXPECT_EQ(groups[2].extension, "");
    EXPECT_EQ(groups[2].objects, (std::vector<uint32_t>{3}));
    EXPECT_EQ(groups[3].extension, ".XPR");
    // The number says what to mark: 0 gives the root, although there is an object 0, a negative
    // number a group, and another number the object of that index. An index found in no group
    // marks nothing.
    EXPECT_EQ(PreselectSubobject(groups, 0).what, tSubobjectPick::Root);
    EXPECT_EQ(PreselectSubobject(groups, -1).what, tSubobjectPick::Group);
    auto p = PreselectSubobject(groups, 2);
    EXPECT_EQ(p.what, tSubobjectPick::Object);
    EXPECT_EQ(p.group, 0u);
    // The position counts within the group: .xpr holds objects 0 and 2, so object 2 stands at 1.
    EXPECT_EQ(p.position, 1u);
    EXPECT_EQ(PreselectSubobject(groups, 9).what, tSubobjectPick::None);
    EXPECT_TRUE(IsValidSubobject(afs, 0));
    EXPECT_TRUE(IsValidSubobject(afs, 4));
    EXPECT_FALSE(IsValidSubobject(afs, 5));
    EXPECT_FALSE(IsValidSubobject(afs, -1));
}

// Object 12 travels: generated from one pair of archives, applied to the same object at
// another offset of another archive.
TEST(PatchCommands, ObjectPatchTravelsToAnotherArchive) {
    cScratchDir dir;
    WriteBytes(dir.File("orig.afs"), BuildPatchAfs(OriginalObjects()));
    WriteBytes(dir.File("mod.afs"), BuildPatchAfs(ModifiedObjects()));
    WriteBytes(dir.File("other.afs"), BuildPatchAfs(OriginalObjects(), 0x8000));
    // Guards the test itself: if object 12 lay at the same offset in both archives, applying the
    // patch would not show that it travels.
    ASSERT_NE(PatchAfsOffset(OriginalObjects(), 0x800, 12), PatchAfsOffset(OriginalObjects(), 0x8000, 12));
    const std::string patch = dir.File("face.xpr.12.tol");
    {
        tWindow w(dir.File("mod.afs"));
        w.desktop.settings.SetText("OriginalDir", "/orig/dir");
        w.desktop.settings.SetText("PatchOutDir", "/out/dir");
        // The desktop hands out its answers in the order they are asked for, here first the
        // original and then the patch file to write.
        w.desktop.files = {dir.File("orig.afs"), patch};
        w.desktop.subobjects = {12};
        auto ctx = w.Ctx(12);
        GeneratePatch(ctx);
        EXPECT_EQ(w.desktop.Log(), (std::vector<std::string>{"Quillon: Patch Generated"}));
        ASSERT_EQ(w.desktop.fileRequests.size(), 2u);
        const auto& o = w.desktop.fileRequests[0];
        EXPECT_FALSE(o.save);
        EXPECT_EQ(o.title, "Select Original file to generate patch from");
        EXPECT_EQ(o.filter, "AFS (*.afs)|*.afs||");
        EXPECT_EQ(o.initialDir, "/orig/dir");
        EXPECT_EQ(o.flags & kFileMustExist, kFileMustExist);
        const auto& p = w.desktop.fileRequests[1];
        EXPECT_TRUE(p.save);
        EXPECT_EQ(p.title, "Select Patch file to generate");
        EXPECT_EQ(p.filter, "TOL (*.tol)|*.tol||");
        EXPECT_EQ(p.defaultExt, "tol");
        // The name of the modified object followed by the index chosen in the original; here both
        // are object 12.
        EXPECT_EQ(p.proposedName, "face.xpr.12.tol");
        EXPECT_EQ(p.initialDir, "/out/dir");
        EXPECT_EQ(p.flags & kOverwritePrompt, 0u);
        EXPECT_EQ(w.desktop.subobjectLabels,
                  (std::vector<std::string>{"Select Original file to generate patch from"}));
        ASSERT_EQ(w.desktop.progress.size(), 1u);
        EXPECT_EQ(w.desktop.progress[0]->title, "AFS subobject Patch Progress");
        EXPECT_TRUE(w.desktop.progress[0]->destroyed);
        // The command closes the document before its work, so it must open the same path again
        // exactly once, and the document must be an archive afterwards.
        EXPECT_EQ(w.reopened, (std::vector<std::string>{dir.File("mod.afs")}));
        EXPECT_TRUE(w.doc.IsArchive());
    }
    {
        // The first window is gone by now, so the patch file is all that passes from one archive
        // to the other.
        tWindow w(dir.File("other.afs"));
        w.desktop.settings.SetText("PatchInDir", "/in/dir");
        w.desktop.files = {patch};
        auto ctx = w.Ctx(12);
        ApplyPatch(ctx);
        EXPECT_EQ(w.desktop.Texts(), (std::vector<std::string>{"Patch Applied"}));
        const auto& p = w.desktop.fileRequests.at(0);
        EXPECT_FALSE(p.save);
        EXPECT_EQ(p.title, "Select Patch file to apply");
        EXPECT_EQ(p.proposedName, "face.xpr.12.tol");
        EXPECT_EQ(p.initialDir, "/in/dir");
        EXPECT_EQ(w.reopened.size(), 1u);
    }
    EXPECT_EQ(ObjectBytes(dir.File("other.afs"), 12), ModifiedObjects()[12].bytes);
    // The neighbour in front of object 12 checks that nothing was written outside the object.
    EXPECT_EQ(ObjectBytes(dir.File("other.afs"), 11), OriginalObjects()[11].bytes);
}

// A file this process cannot open for writing while the object lives: no write permission
// and, for root (who writes past permissions), the immutable flag where the file system has one.
class cWriteProtected {
public:
    // The order counts: once the immutable flag is set, the permissions can no longer be changed.
    // The destructor goes the opposite way for the same reason.
    explicit cWriteProtected(std::string path) : m_path(std::move(path)) {
        fs::permissions(m_path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        m_immutable = SetImmutable(true);
    }
    ~cWriteProtected() {
        // Taken back only if the constructor managed to set it.
        if (m_immutable) SetImmutable(false);
        fs::permissions(m_path, fs::perms::owner_write, fs::perm_options::add);
    }
    // A copy's destructor would lift the protection while the first object still promises it.
    cWriteProtected(const cWriteProtected&) = delete;
    cWriteProtected& operator=(const cWriteProtected&) = delete;
    // True when opening the file for writing fails here.
    bool Holds() const {
        // "r+b" asks for write access without emptying the file, so the probe leaves its bytes
        // alone even where the protection does not hold.
        FILE* f = std::fopen(m_path.c_str(), "r+b");
        if (!f) return true;
        std::fclose(f);
        return false;
    }

private:
    // Reads the flags first and changes one bit, so the file's other flags survive. Opening for
    // reading is enough for this and still works after the write permission has gone. It gives
    // false where the file system does not know the flags or the process may not set them; the
    // caller takes that as "not set".
    bool SetImmutable(bool on) {
        const int fd = ::open(m_path.c_str(), O_RDONLY);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
    std::string m_path;
    bool m_immutable = false;
};

// The original archive is only read: a write-protected one serves both the object's and
// the whole archive's patches.
TEST(PatchCommands, AWriteProtectedOriginalServes) {
    cScratchDir dir;
    WriteBytes(dir.File("orig.afs"), BuildPatchAfs(OriginalObjects()));
    WriteBytes(dir.File("mod.afs"), BuildPatchAfs(ModifiedObjects()));
    fs::create_directories(dir.Path() / "patches");
    const tBytes before = ReadBytes(dir.File("orig.afs"));
    {
        cWriteProtected guard(dir.File("orig.afs"));
        // Without working protection the test would prove nothing, so it is skipped. The skip
        // returns from the test, and the guard's destructor still puts the write permission back.
        if (!guard.Holds()) GTEST_SKIP() << "no file can be write-protected in " << dir.Path();
        {
            tWindow w(dir.File("mod.afs"));
            w.desktop.files = {dir.File("orig.afs"), dir.File("face.tol")};
            w.desktop.subobjects = {12};
            auto ctx = w.Ctx(12);
            GeneratePatch(ctx);
            EXPECT_EQ(w.desktop.Log(), (std::vector<std::string>{"Quillon: Patch Generated"}));
        }
        {
            tWindow w(dir.File("mod.afs"));
            tBatchPatchOptionsAnswer all;
            all.all = true;
            w.desktop.batchOptions = {all};
            w.desktop.folders = {(dir.Path() / "patches").string()};
            w.desktop.files = {dir.File("orig.afs")};
            auto ctx = w.Ctx(kKindArchiveRoot);
            GenerateMultiplePatches(ctx);
            // Objects 3 and 12, the two that ModifiedObjects changes.
            EXPECT_EQ(w.desktop.Log(), (std::vector<std::string>{"Quillon: 2 Patches Generated"}));
        }
    }
    // Compared with the bytes taken before either command ran, so reading the original must not
    // have touched it.
    EXPECT_EQ(ReadBytes(dir.File("orig.afs")), before);
}

TEST(PatchCommands, GenerateAgainstAnotherObjectOfTheOriginal) {
    cScratchDir dir;
    auto orig = OriginalObjects();
    // Length is what decides whether two objects can be paired. With 1444 bytes object 14 now fits
    // object 12, while object 15, cut to 10 bytes below, does not.
    orig[14].bytes = PatternBytes(orig[12].bytes.size(), 99);  // same length as object 12
    orig[15].bytes.resize(10);
    WriteBytes(dir.File("orig.afs"), BuildPatchAfs(orig));
    WriteBytes(dir.File("mod.afs"), BuildPatchAfs(ModifiedObjects()));
    tWindow w(dir.File("mod.afs"));
    w.desktop.files = {dir.File("orig.afs"), dir.File("p14.tol")};
    w.desktop.subobjects = {14};
    auto ctx = w.Ctx(12);
    GeneratePatch(ctx);
    // The name comes from the modified object and the number from the original one. Batch applying
    // goes by the number, and this patch belongs on object 14.
    EXPECT_EQ(w.desktop.fileRequests.at(1).proposedName, "face.xpr.14.tol");
    EXPECT_EQ(w.desktop.Texts(), (std::vector<std::string>{"Patch Generated"}));
    // The patch turns original object 14 into modified object 12.
    {
        // In a block of its own, so the region is closed again before ObjectBytes reads the same
        // file.
        cPatchRegion target(PatchAfsOffset(orig, 0x800, 14), uint32_t(orig[14].bytes.size()), "x",
                            dir.File("orig.afs"), true);
        EXPECT_TRUE(target.Apply(dir.File("p14.tol")));
    }
    EXPECT_EQ(ObjectBytes(dir.File("orig.afs"), 14), ModifiedObjects()[12].bytes);

    // Against an object of another length: not generated, no file, file reopened.
    w.desktop.messages.clear();
    // The desktop and the window go on collecting through their whole life, so both lists are
    // emptied before the second run. The context can be used again because the first run reopened
    // the document.
    w.reopened.clear();
    w.desktop.files = {dir.File("orig.afs"), dir.File("p15.tol")};
    w.desktop.subobjects = {15};
    GeneratePatch(ctx);
    EXPECT_EQ(w.desktop.Texts(), (std::vector<std::string>{"Patch NOT Generated"}));
    EXPECT_FALSE(fs::exists(dir.File("p15.tol")));
    EXPECT_EQ(w.reopened.size(), 1u);
}

TEST(PatchCommands, GenerateOnObjectEndsEarlyWithoutClosingTheFile) {
    cScratchDir dir;
    WriteBytes(dir.File("orig.afs"), BuildPatchAfs(OriginalObjects()));
    WriteBytes(dir.File("mod.afs"), BuildPatchAfs(ModifiedObjects()));
    WriteBytes(dir.File("plain.bin"), tBytes(100, 7));
    // Eight bytes in all: the signature, then four bytes of 0xFF. The table announced there cannot
    // fit into the file, which the expected message reports.
    WriteBytes(dir.File("damaged.afs"), {'A', 'F', 'S', 0, 0xFF, 0xFF, 0xFF, 0xFF});
    // Each case gives the answers for the choosers and the messages expected. A cancel or a file
    // that is no archive ends without a word. Objects run from 0 to 19, so 20 is the first one
    // beyond.
    struct tCase {
        const char* what;
        std::vector<std::optional<std::string>> files;
        std::vector<std::optional<int>> subobjects;
        std::vector<std::string> log;
    } cases[] = {
        {"original chooser cancelled", {std::nullopt}, {}, {}},
        {"original cannot be opened",
         {dir.File("missing.afs")},
         {},
         {"Error: Error opening file " + dir.File("missing.afs") + ": No such file or directory"}},
        {"original is not an archive", {dir.File("plain.bin")}, {}, {}},
        {"original is damaged",
         {dir.File("damaged.afs")},
         {},
         {"Error: Error opening file " + dir.File("damaged.afs") + ": The archive table runs past the end of the file"}},
        {"object dialog cancelled", {dir.File("orig.afs")}, {std::nullopt}, {}},
        {"an extension item", {dir.File("orig.afs")}, {-1}, {"Quillon: Patch NOT Generated"}},
        {"beyond the original", {dir.File("orig.afs")}, {20}, {"Quillon: Patch NOT Generated"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        tWindow w(dir.File("mod.afs"));
        w.desktop.files.assign(c.files.begin(), c.files.end());
        w.desktop.subobjects.assign(c.subobjects.begin(), c.subobjects.end());
        auto ctx = w.Ctx(12);
        GeneratePatch(ctx);
        EXPECT_EQ(w.desktop.Log(), c.log);
        // The original is checked before the document is closed. An early end must therefore leave
        // it open and untouched: there is nothing to reopen and no progress window has been shown.
        EXPECT_TRUE(w.reopened.empty());
        EXPECT_TRUE(w.doc.Stream().IsOpen());  // never closed
        EXPECT_TRUE(w.desktop.progress.empty());
    }
}

TEST(PatchCommands, ErrorsAndCancelsAfterTheCloseReopen) {
    cScratchDir dir;
    WriteBytes(dir.File("orig.afs"), BuildPatchAfs(OriginalObjects()));
    WriteBytes(dir.File("mod.afs"), BuildPatchAfs(ModifiedObjects()));
    WriteBytes(dir.File("bad.tol"), tBytes(200, 0));
    {
        // Patch chooser cancelled: no message, reopened.
        tWindow w(dir.File("mod.afs"));
        w.desktop.files = {dir.File("orig.afs"), std::nullopt};
        w.desktop.subobjects = {12};
        auto ctx = w.Ctx(12);
        GeneratePatch(ctx);
        EXPECT_TRUE(w.desktop.messages.empty());
        EXPECT_EQ(w.reopened.size(), 1u);
    }
    {
        // The patch file cannot be created: code 6, with the file and the system's reason.
        tWindow w(dir.File("mod.afs"));
        // The folder is missing, not just the file. The failure comes after the document was
        // closed, so besides the message the document must be back as an archive.
        w.desktop.files = {dir.File("orig.afs"), dir.File("no/such/dir/p.tol")};
        w.desktop.subobjects = {12};
        auto ctx = w.Ctx(12);
        GeneratePatch(ctx);
        EXPECT_EQ(w.desktop.Log(), (std::vector<std::string>{"GeneratePatch afs: Error during patch generation (6)\r"
                                                             "cannot create a file beside " +
                                                             dir.File("no/such/dir/p.tol") +
                                                             ": No such file or directory"}));
        EXPECT_EQ(w.reopened.size(), 1u);
        EXPECT_TRUE(w.doc.IsArchive());
    }
    {
        // A read-only patch file: code 6 with the reason, and the file stays as it was.
        WriteBytes(dir.File("locked.tol"), tBytes(5, 1));
        fs::permissions(dir.File("locked.tol"), fs::perms::owner_read);
        tWindow w(dir.File("mod.afs"));
        w.desktop.files = {dir.File("orig.afs"), dir.File("locked.tol")};
        w.desktop.subobjects = {12};
        auto ctx = w.Ctx(12);
        GeneratePatch(ctx);
        EXPECT_EQ(w.desktop.Log(), (std::vector<std::string>{"GeneratePatch afs: Error during patch generation (6)\r"
                                                             "cannot replace " + dir.File("locked.tol") +
                                                             ": the file is read-only"}));
        // The old five bytes are still there, so a refused replacement must not have emptied or
        // shortened the file first.
        EXPECT_EQ(ReadBytes(dir.File("locked.tol")), tBytes(5, 1));
    }
    {
        // Apply: cancel, a refused patch, a target that cannot be opened (code 5).
        tWindow w(dir.File("mod.afs"));
        // Object 3 is m3.cat, from which the proposed name m3.cat.3.tol follows.
        auto ctx = w.Ctx(3);
        ApplyPatch(ctx);  // no prepared file: cancelled
        EXPECT_TRUE(w.desktop.messages.empty());
        EXPECT_EQ(w.desktop.fileRequests.at(0).proposedName, "m3.cat.3.tol");
        w.desktop.files = {dir.File("bad.tol")};
        ApplyPatch(ctx);
        cFaultInjector::Reset();
        // Makes the next open fail, which is the command's attempt to open its target. The
        // injector is shared by all code under test, so it is reset before, to count from here,
        // and after, so that no later open is hit.
        cFaultInjector::FailNth(cFaultInjector::Open, 1);
        ApplyPatch(ctx);
        cFaultInjector::Reset();
        EXPECT_EQ(w.desktop.Log(),
                  (std::vector<std::string>{"Quillon: Patch NOT Applied, file may be corrupt now\rNothing was written.",
                                            "ApplyPatch afs: Error during patch application (5)"}));
        // One reopen for each of the three calls, whether it was cancelled, refused or failed.
        EXPECT_EQ(w.reopened.size(), 3u);
        EXPECT_TRUE(w.doc.IsArchive());
    }
    // Compared with a fresh build of the same objects: none of the failures in this test may leave
    // a trace in the open archive.
    EXPECT_EQ(ReadBytes(dir.File("mod.afs")), BuildPatchAfs(ModifiedObjects()));
}

TEST(PatchCommands, LooseFiles) {
    cScratchDir dir;
    fs::create_directories(dir.Path() / "orig");
    tBytes orig = PatternBytes(3000, 5), mod = orig;
    // The last and the first byte, so the patch has to reach both ends of the file.
    mod[2999] ^= 0xFF;
    mod[0] ^= 0xFF;
    WriteBytes((dir.Path() / "orig" / "model.xpr").string(), orig);
    WriteBytes(dir.File("model.xpr"), mod);
    WriteBytes(dir.File("copy.xpr"), orig);
    {
        tWindow w(dir.File("model.xpr"));
        w.desktop.files = {(dir.Path() / "orig" / "model.xpr").string(), dir.File("model.xpr.tol")};
        auto ctx = w.Ctx(kKindXprRoot, dir.File("model.xpr"));
        GeneratePatch(ctx);
        EXPECT_EQ(w.desktop.Texts(), (std::vector<std::string>{"Patch Generated"}));
        EXPECT_EQ(w.desktop.fileRequests.at(0).title, "Select original file, that patch will be generated against");
        EXPECT_EQ(w.desktop.fileRequests.at(0).filter, "XPR (*.xpr)|*.xpr||");
        // When generating, the ending is added to the whole file name. When applying, it takes the
        // place of the extension, so copy.xpr proposes copy.tol further down.
        EXPECT_EQ(w.desktop.fileRequests.at(1).proposedName, "model.xpr.tol");
        EXPECT_EQ(w.desktop.progress.at(0)->title, "Single file Patch Progress");
        EXPECT_EQ(w.reopened, (std::vector<std::string>{dir.File("model.xpr")}));
    }
    {
        tWindow w(dir.File("copy.xpr"));
        // Answers for the first two calls. The third fails at opening the target, before it would
        // ask for a patch.
        w.desktop.files = {dir.File("model.xpr.tol"), dir.File("missing.tol")};
        auto ctx = w.Ctx(kKindXprRoot, dir.File("copy.xpr"));
        ApplyPatch(ctx);
        EXPECT_EQ(w.desktop.fileRequests.at(0).proposedName, "copy.tol");
        ApplyPatch(ctx);  // a patch that cannot be opened
        cFaultInjector::Reset();
        cFaultInjector::FailNth(cFaultInjector::Open, 1);
        ApplyPatch(ctx);  // the target cannot be opened; chooser never shown
        cFaultInjector::Reset();
        EXPECT_EQ(w.desktop.Log(),
                  (std::vector<std::string>{"Quillon: Patch Applied", "Quillon: Patch NOT Applied\rNothing was written.",
                                            "ApplyPatch single: Error during patch Application (5)"}));
        // Three calls, three reopens; the open that was made to fail is no exception.
        EXPECT_EQ(w.reopened.size(), 3u);
    }
    // Still the result of the first call: the two failures after it changed nothing.
    EXPECT_EQ(ReadBytes(dir.File("copy.xpr")), mod);
    {
        // A CAT root: CAT filter; an original of another length is not generated.
        WriteBytes(dir.File("m.cat"), tBytes(10, 1));
        WriteBytes(dir.File("o.cat"), tBytes(11, 1));
        tWindow w(dir.File("m.cat"));
        w.desktop.files = {dir.File("o.cat"), dir.File("c.tol")};
        auto ctx = w.Ctx(kKindCatRoot, "m.cat");
        GeneratePatch(ctx);
        EXPECT_EQ(w.desktop.fileRequests.at(0).filter, "CAT (*.cat)|*.cat||");
        EXPECT_EQ(w.desktop.Texts(), (std::vector<std::string>{"Patch NOT Generated"}));
        EXPECT_FALSE(fs::exists(dir.File("c.tol")));
        EXPECT_EQ(w.reopened.size(), 1u);
    }
}

// Batch generation from a pair of archives, then the folder applied to a copy of the original.
TEST(BatchPatchCommands, FolderOfPatchesRebuildsTheModifiedArchive) {
    cScratchDir dir;
    auto orig = OriginalObjects();
    auto mod = ModifiedObjects();
    // A third change, in addition to those of objects 3 and 12, so the counts below are 3.
    mod[5].bytes[7] ^= 3;
    mod.push_back({"extra.xpr", PatternBytes(500, 77)});  // beyond the original's count
    WriteBytes(dir.File("orig.afs"), BuildPatchAfs(orig));
    WriteBytes(dir.File("copy.afs"), BuildPatchAfs(orig));
    WriteBytes(dir.File("mod.afs"), BuildPatchAfs(mod));
    fs::create_directories(dir.Path() / "patches");
    const std::string folder = (dir.Path() / "patches").string();
    {
        tWindow w(dir.File("mod.afs"));
        tBatchPatchOptionsAnswer all;
        all.all = true;
        w.desktop.batchOptions = {all};
        w.desktop.folders = {folder};
        w.desktop.files = {dir.File("orig.afs")};
        w.desktop.settings.SetText("PatchOutDir", "/seed");
        auto ctx = w.Ctx(kKindArchiveRoot);
        GenerateMultiplePatches(ctx);
        EXPECT_EQ(w.desktop.folderTitles, (std::vector<std::string>{"Directory to store patches"}));
        EXPECT_EQ(w.desktop.folderInitials, (std::vector<std::string>{"/seed"}));
        EXPECT_EQ(w.desktop.fileRequests.at(0).title, "Original AFS file");
        EXPECT_EQ(w.desktop.fileRequests.at(0).filter, "AFS (*.afs)|*.afs||");
        ASSERT_EQ(w.desktop.progress.size(), 2u);
        const auto& search = *w.desktop.progress[0];
        EXPECT_EQ(search.title, "Searching AFS files for changed objects");
        // The search goes through the modified archive, which has 21 objects. It writes one line
        // for each, so the index of a line is the index of its object.
        EXPECT_EQ(search.upper, 21);
        ASSERT_EQ(search.texts.size(), 21u);
        EXPECT_EQ(search.texts[0], "Skipping m0.cat");
        EXPECT_EQ(search.texts[3], "Adding m3.cat");
        EXPECT_EQ(search.texts[5], "Adding o5.xpr");
        EXPECT_EQ(search.texts[12], "Adding face.xpr");
        EXPECT_EQ(search.texts[20], "Skipping extra.xpr, not in the original afs file");
        const auto& gen = *w.desktop.progress[1];
        EXPECT_EQ(gen.title, "Generating Patches for changed objects");
        // The second progress window counts just the changed objects that were found, not the
        // whole archive.
        EXPECT_EQ(gen.upper, 3);
        EXPECT_EQ(gen.texts, (std::vector<std::string>{"Patch Generated for m3.cat", "Patch Generated for o5.xpr",
                                                       "Patch Generated for face.xpr"}));
        // The object the original lacks cannot travel as a patch: named after the count.
        EXPECT_EQ(w.desktop.Texts(), (std::vector<std::string>{"3 Patches Generated\rThese objects changed but have "
                                                               "no patch; the patches do not carry them:\rextra.xpr "
                                                               "(it is only in the modified archive)"}));
        // The warning goes with the object left out. An informative note such as the one on
        // directory lengths shows no icon.
        EXPECT_EQ(w.desktop.messages.at(0).icon, eIcon::Warning);
        EXPECT_EQ(w.reopened.size(), 1u);
    }
    for (const char* f : {"m3.cat.3.tol", "o5.xpr.5.tol", "face.xpr.12.tol"})
        EXPECT_TRUE(fs::exists(dir.Path() / "patches" / f)) << f;
    {
        tWindow w(dir.File("copy.afs"));
        w.desktop.folders = {folder};
        auto ctx = w.Ctx(kKindArchiveRoot);
        ApplyMultiplePatches(ctx);
        EXPECT_EQ(w.desktop.folderTitles, (std::vector<std::string>{"Directory with patches"}));
        const auto& p = *w.desktop.progress.at(0);
        EXPECT_EQ(p.title, "Applying patches");
        // In the order of the object numbers 3, 5, 12. By file name face.xpr.12.tol would come
        // first.
        EXPECT_EQ(p.texts, (std::vector<std::string>{"Patch m3.cat.3.tol applied", "Patch o5.xpr.5.tol applied",
                                                     "Patch face.xpr.12.tol applied"}));
        EXPECT_EQ(w.desktop.Texts(), (std::vector<std::string>{"3 Patches applied"}));
        EXPECT_EQ(w.reopened.size(), 1u);
    }
    // Runs over the original's twenty objects. The added one has no patch, so the copy does not
    // get it.
    for (uint32_t i = 0; i < orig.size(); ++i)
        EXPECT_EQ(ObjectBytes(dir.File("copy.afs"), i), mod[i].bytes) << "object " << i;
}

// A patch goes into the chosen folder: a link at its name is replaced by the patch, and the
// file the link names stays as it was.
TEST(BatchPatchCommands, APatchReplacesALinkAtItsName) {
    cScratchDir dir;
    WriteBytes(dir.File("orig.afs"), BuildPatchAfs(OriginalObjects()));
    WriteBytes(dir.File("mod.afs"), BuildPatchAfs(ModifiedObjects()));
    WriteBytes(dir.File("victim.bin"), tBytes(10, 7));
    fs::create_directories(dir.Path() / "patches");
    // The link has the very name that the patch for object 3 will get, so writing through it would
    // land in victim.bin.
    fs::create_symlink(dir.File("victim.bin"), dir.Path() / "patches" / "m3.cat.3.tol");
    tWindow w(dir.File("mod.afs"));
    tBatchPatchOptionsAnswer all;
    all.all = true;
    w.desktop.batchOptions = {all};
    w.desktop.folders = {(dir.Path() / "patches").string()};
    w.desktop.files = {dir.File("orig.afs")};
    auto ctx = w.Ctx(kKindArchiveRoot);
    GenerateMultiplePatches(ctx);
    EXPECT_EQ(w.desktop.Texts().back(), "2 Patches Generated");
    EXPECT_EQ(ReadBytes(dir.File("victim.bin")), tBytes(10, 7));
    // A plain file must have taken the link's place, with the patch in it and not in the file
    // linked to.
    EXPECT_FALSE(fs::is_symlink(dir.Path() / "patches" / "m3.cat.3.tol"));
    EXPECT_GT(fs::file_size(dir.Path() / "patches" / "m3.cat.3.tol"), 72u);
}

// Patches name the objects of an archive without a directory by their generated names, and
// travel to another such archive; a name that would place a patch outside the folder (a
// drive prefix) gives no patch file and is named.
TEST(BatchPatchCommands, GeneratedNamesAndNamesThatAreNoFileNames) {
    cScratchDir dir;
    // Builds one archive in two variants. Without a directory the objects have no names and get
    // generated ones: the index in five digits and an extension, which is xpr for the object
    // beginning with "XPR0" and bin for the others. The parameter change is added to a byte or to
    // the fill letter of each object, so 0 gives the original and 1 a version in which all three
    // differ at equal length.
    auto build = [](bool withDirectory, uint8_t change) {
        fixture::cAfsBuilder b(fixture::SmallAfsLayout(0x80));
        b.Layout().withDirectory = withDirectory;
        b.Add(withDirectory ? "C:x.bin" : "", std::string("XPR0") + std::string(40, 'a'));
        b.Add(withDirectory ? "b.bin" : "", std::string(40, char('b' + change)));
        b.Add(withDirectory ? "c.bin" : "", std::string(40, char('c' + change)));
        auto bytes = b.Build();
        // The data starts at 0x80, so this is byte 10 of object 0. Its first four bytes stay
        // "XPR0", and both archives generate the same name for it.
        bytes[0x80 + 10] = uint8_t(bytes[0x80 + 10] + change);  // object 0, past its first bytes
        return bytes;
    };
    const std::string folder = (dir.Path() / "patches").string();
    fs::create_directories(folder);
    tBatchPatchOptionsAnswer all;
    all.all = true;
    // Runs the batch with every object selected and gives back the messages, each run in a window
    // of its own.
    auto generate = [&](const std::string& modified, const std::string& original) {
        tWindow w(modified);
        w.desktop.batchOptions = {all};
        w.desktop.folders = {folder};
        w.desktop.files = {original};
        auto ctx = w.Ctx(kKindArchiveRoot);
        GenerateMultiplePatches(ctx);
        return w.desktop.Texts();
    };

    WriteBytes(dir.File("orig.afs"), build(false, 0));
    WriteBytes(dir.File("copy.afs"), build(false, 0));
    WriteBytes(dir.File("mod.afs"), build(false, 1));
    EXPECT_EQ(generate(dir.File("mod.afs"), dir.File("orig.afs")), (std::vector<std::string>{"3 Patches Generated"}));
    for (const char* f : {"00000.xpr.0.tol", "00001.bin.1.tol", "00002.bin.2.tol"})
        EXPECT_TRUE(fs::exists(fs::path(folder) / f)) << f;
    {
        tWindow w(dir.File("copy.afs"));
        w.desktop.folders = {folder};
        auto ctx = w.Ctx(kKindArchiveRoot);
        ApplyMultiplePatches(ctx);
        EXPECT_EQ(w.desktop.Texts(), (std::vector<std::string>{"3 Patches applied"}));
    }
    // The whole files match, since the three objects were all that differed.
    EXPECT_EQ(ReadBytes(dir.File("copy.afs")), ReadBytes(dir.File("mod.afs")));

    // Emptied, so that the listing at the end shows just what the second run wrote.
    fs::remove_all(folder);
    fs::create_directories(folder);
    WriteBytes(dir.File("orig.afs"), build(true, 0));
    WriteBytes(dir.File("mod.afs"), build(true, 1));
    // The first message counts the changed objects, among them the one without a file. The second
    // names it, and two patches are on the disk.
    EXPECT_EQ(generate(dir.File("mod.afs"), dir.File("orig.afs")),
              (std::vector<std::string>{"3 Patches Generated", "No patch was generated for these objects:\rC:x.bin"}));
    std::vector<std::string> written;
    for (auto& e : fs::directory_iterator(folder)) written.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"b.bin.1.tol", "c.bin.2.tol"}));
}

TEST(BatchPatchCommands, SelectionSkipsAndCancel) {
    cScratchDir dir;
    auto orig = OriginalObjects();
    auto mod = ModifiedObjects();
    mod[4].bytes[0] ^= 1;
    mod[4].dirLength = 5;                   // a directory length that is not the size: the size counts
    mod[2].bytes = orig[2].bytes;           // same bytes ...
    WriteBytes(dir.File("orig.afs"), BuildPatchAfs(orig));
    // ... but object 2 at another offset in the original: listed as changed, 132-byte patch.
    auto shifted = orig;
    // Object 1 gets 4096 more bytes while its directory length stays. All objects behind it start
    // later, so object 2 has the same bytes at another place.
    shifted[1].bytes.resize(shifted[1].bytes.size() + 4096);
    shifted[1].dirLength = uint32_t(orig[1].bytes.size());
    WriteBytes(dir.File("shifted.afs"), BuildPatchAfs(shifted));
    WriteBytes(dir.File("mod.afs"), BuildPatchAfs(mod));
    const std::string folder = dir.Path().string();
    // Runs one batch and hands back the window for checking. It lives on the heap because its
    // context points to it, so it must not move. The last two arguments choose the progress window
    // to cancel, 0 for the search and 1 for the generation, and the step at which it happens; -1
    // cancels nothing.
    auto run = [&](const tBatchPatchOptionsAnswer& o, const std::string& original, int cancelProgress, int at) {
        auto w = std::make_unique<tWindow>(dir.File("mod.afs"));
        w->desktop.batchOptions = {o};
        // The patches go beside the archives and stay there between the blocks. A block that
        // checks that a patch is missing has to remove the one left by an earlier run first.
        w->desktop.folders = {folder};
        w->desktop.files = {original};
        w->desktop.cancelProgress = cancelProgress;
        w->desktop.cancelAtPump = at;
        auto ctx = w->Ctx(kKindArchiveRoot);
        GenerateMultiplePatches(ctx);
        return w;
    };
    {
        auto w = run({}, dir.File("orig.afs"), -1, -1);  // every box off
        EXPECT_EQ(w->desktop.Texts(), (std::vector<std::string>{"0 Patches Generated"}));
    }
    {
        tBatchPatchOptionsAnswer o;
        o.cat = true;  // objects 0, 3, 6, ... are .cat
        auto w = run(o, dir.File("orig.afs"), -1, -1);
        EXPECT_EQ(w->desktop.progress[0]->texts[3], "Adding m3.cat");
        // face.xpr did change but is not selected, and the search words that like an unchanged
        // object. Of the .cat objects only m3.cat changed, hence the count of 1.
        EXPECT_EQ(w->desktop.progress[0]->texts[12], "Skipping face.xpr");
        EXPECT_EQ(w->desktop.Texts(), (std::vector<std::string>{"1 Patches Generated"}));
    }
    {
        tBatchPatchOptionsAnswer o;
        o.all = true;
        o.onlyWithString = true;
        // Matches o2.xpr in spite of the case. The objects end at 19, so no other name contains
        // it.
        o.searchText = "O2";
        auto w = run(o, dir.File("shifted.afs"), -1, -1);
        EXPECT_EQ(w->desktop.progress[0]->texts[2], "Adding o2.xpr");
        // 132 bytes is a patch without a single record: the object was listed for its offset, and
        // its bytes turned out equal.
        EXPECT_EQ(ReadBytes(dir.File("o2.xpr.2.tol")).size(), 132u);
    }
    {
        tBatchPatchOptionsAnswer o;
        o.xpr = true;
        auto w = run(o, dir.File("orig.afs"), -1, -1);
        EXPECT_EQ(w->desktop.progress[0]->texts[4], "Adding o4.xpr");
        // The patch covers the table size, and the message says so.
        EXPECT_EQ(ReadBytes(dir.File("o4.xpr.4.tol")).size(), 132u + 9 + 1);
        EXPECT_EQ(w->desktop.Texts().at(0), "2 Patches Generated\rThe directory length of these objects is not their "
                                            "table size; their table size was compared and patched:\ro4.xpr");
        EXPECT_EQ(w->desktop.messages.at(0).icon, eIcon::None);
    }
    {
        // Cancelled search: nothing generated, no message, the file never closed.
        tBatchPatchOptionsAnswer o;
        o.all = true;
        fs::remove(dir.File("face.xpr.12.tol"));
        // Stops the first progress window at its fifth step. The document is closed only for the
        // generation, so nothing needs to be reopened.
        auto w = run(o, dir.File("orig.afs"), 0, 5);
        EXPECT_TRUE(w->desktop.messages.empty());
        EXPECT_TRUE(w->reopened.empty());
        EXPECT_EQ(w->desktop.progress.size(), 1u);
        EXPECT_FALSE(fs::exists(dir.File("face.xpr.12.tol")));
    }
    {
        // Cancelled generation: the first patch stays, no count, reopened.
        tBatchPatchOptionsAnswer o;
        o.all = true;
        fs::remove(dir.File("m3.cat.3.tol"));
        // Stops the second progress window at its first step. By then the patch for object 3 is
        // written and stays, and those for objects 4 and 12 are not begun. The document was closed
        // for this part and must come back.
        auto w = run(o, dir.File("orig.afs"), 1, 1);
        EXPECT_TRUE(w->desktop.messages.empty());
        EXPECT_EQ(w->reopened.size(), 1u);
        EXPECT_TRUE(fs::exists(dir.File("m3.cat.3.tol")));
        EXPECT_FALSE(fs::exists(dir.File("face.xpr.12.tol")));
    }
    {
        tBatchPatchOptionsAnswer o;
        o.all = true;
        WriteBytes(dir.File("plain.bin"), tBytes(10, 0));
        // A file that is no archive and a file that does not exist get the same message, and in
        // both cases the document was not closed.
        for (const std::string& bad : {dir.File("plain.bin"), dir.File("missing.afs")}) {
            auto w = run(o, bad, -1, -1);
            EXPECT_EQ(w->desktop.Texts(), (std::vector<std::string>{"Unable to open original afs file abort!"}));
            EXPECT_TRUE(w->reopened.empty());
        }
    }
}

// The mod build's case: a rebuilt archive in which objects grew or were added. The count
// says what was generated; the changed objects that no patch carries are named with their
// reason, and the message is a warning.
TEST(BatchPatchCommands, NamesTheChangedObjectsThatGetNoPatch) {
    cScratchDir dir;
    std::vector<tPatchObject> orig;
    for (int i = 0; i < 4; ++i) orig.push_back({"o" + std::to_string(i) + ".xpr", PatternBytes(3000, uint32_t(i + 1))});
    auto mod = orig;
    mod[1].bytes.resize(6000, 9);                   // grew: the objects after it move
    mod[2].bytes.resize(5000, 9);                   // grew, its directory length left as it was
    // Both archives now say 3000 in their directories for this object. A comparison by those
    // lengths would miss the growth from 3000 to 5000 bytes that the table sizes show.
    mod[2].dirLength = 3000;
    mod.push_back({"new.cat", PatternBytes(100, 9)});  // only in the modified archive
    WriteBytes(dir.File("orig.afs"), BuildPatchAfs(orig));
    WriteBytes(dir.File("mod.afs"), BuildPatchAfs(mod));
    tWindow w(dir.File("mod.afs"));
    tBatchPatchOptionsAnswer all;
    all.all = true;
    w.desktop.batchOptions = {all};
    w.desktop.folders = {dir.Path().string()};
    w.desktop.files = {dir.File("orig.afs")};
    auto ctx = w.Ctx(kKindArchiveRoot);
    GenerateMultiplePatches(ctx);
    // Object 3 moved with the same bytes: an empty patch, as the count always took it.
    EXPECT_EQ(w.desktop.Texts(),
              (std::vector<std::string>{
                  "1 Patches Generated\rThese objects changed but have no patch; the patches do not carry them:"
                  "\ro1.xpr (its size changed; a patch carries only objects of unchanged size)"
                  "\ro2.xpr (its directory length and table size disagree, and its table size changed; a patch "
                  "carries only objects of unchanged size)"
                  "\rnew.cat (it is only in the modified archive)"}));
    EXPECT_EQ(w.desktop.messages.at(0).icon, eIcon::Warning);
    // An empty patch, 132 bytes. It is the single one counted: object 0 did not change, objects 1
    // and 2 grew, and object 4 is new.
    EXPECT_EQ(ReadBytes(dir.File("o3.xpr.3.tol")).size(), 132u);
    for (const char* f : {"o1.xpr.1.tol", "o2.xpr.2.tol", "new.cat.4.tol"}) EXPECT_FALSE(fs::exists(dir.File(f))) << f;
}

// An archive whose directory says 3 bytes for an object of 5000: the patch covers the 5000
// bytes that are there, and applied to a copy of the original it carries the whole change.
TEST(BatchPatchCommands, ObjectsWhoseDirectoryLengthIsNoSizeArePatchedWhole) {
    cScratchDir dir;
    // The third value is the directory length, 3 against the real 5000. b.xpr gives none.
    std::vector<tPatchObject> orig = {{"a.xpr", PatternBytes(5000, 1), 3}, {"b.xpr", PatternBytes(700, 2)}};
    auto mod = orig;
    // Far beyond the first 3 bytes, so a patch made to the directory length would lose this
    // change.
    mod[0].bytes[4000] ^= 0x55;
    WriteBytes(dir.File("orig.afs"), BuildPatchAfs(orig));
    WriteBytes(dir.File("copy.afs"), BuildPatchAfs(orig));
    WriteBytes(dir.File("mod.afs"), BuildPatchAfs(mod));
    const std::string folder = (dir.Path() / "p").string();
    fs::create_directories(folder);
    {
        tWindow w(dir.File("mod.afs"));
        tBatchPatchOptionsAnswer all;
        all.all = true;
        w.desktop.batchOptions = {all};
        w.desktop.folders = {folder};
        w.desktop.files = {dir.File("orig.afs")};
        auto ctx = w.Ctx(kKindArchiveRoot);
        GenerateMultiplePatches(ctx);
        EXPECT_EQ(w.desktop.Texts(), (std::vector<std::string>{"1 Patches Generated\rThe directory length of these "
                                                               "objects is not their table size; their table size "
                                                               "was compared and patched:\ra.xpr"}));
    }
    tWindow w(dir.File("copy.afs"));
    w.desktop.folders = {folder};
    auto ctx = w.Ctx(kKindArchiveRoot);
    ApplyMultiplePatches(ctx);
    EXPECT_EQ(w.desktop.Texts(), (std::vector<std::string>{"1 Patches applied"}));
    // Equal as whole files, so the change at byte 4000 arrived and nothing else moved.
    EXPECT_EQ(ReadBytes(dir.File("copy.afs")), ReadBytes(dir.File("mod.afs")));
}

// A folder of patches that cannot be listed is told with the system's reason, never taken
// for a folder without patches, and nothing is written.
TEST(PatchCommands, AFolderOfPatchesThatCannotBeListedIsTold) {
    cScratchDir dir;
    WriteBytes(dir.File("copy.afs"), BuildPatchAfs({{"a.xpr", PatternBytes(5000, 1)}}));
    const tBytes before = ReadBytes(dir.File("copy.afs"));
    // A plain file given as the folder of patches makes the listing fail with a reason that is the
    // same on each run.
    const std::string notFolder = dir.File("plain.file");
    WriteBytes(notFolder, PatternBytes(4, 2));
    tWindow w(dir.File("copy.afs"));
    w.desktop.folders = {notFolder};
    auto ctx = w.Ctx(kKindArchiveRoot);
    ApplyMultiplePatches(ctx);
    EXPECT_EQ(w.desktop.Texts(), (std::vector<std::string>{std::string(patchmsg::kFolderNotRead) + "\r" + notFolder +
                                                           ": Not a directory"}));
    EXPECT_EQ(ReadBytes(dir.File("copy.afs")), before);
}

// A patch whose block check data does not match is refused before the first byte is
// written, and the message says so; the same patch in a folder is named as one that wrote
// nothing.
TEST(PatchCommands, ABlockCheckRefusalSaysNothingWasWritten) {
    cScratchDir dir;
    const tBytes target = PatternBytes(40000, 4);
    WriteBytes(dir.File("t.xpr"), target);
    // The patch is put together by hand: its own header, the PPF header at kPatchHeaderBytes, the
    // block check data and then the records. The vector is created with zeros up to the records,
    // so whatever is not copied in stays zero.
    tBytes patch(kPatchRecordStart + kPpfBlockCheckBytes, 0);
    PatchHeader header;
    // The lengths must fit the target. Otherwise the patch would be refused for its size and the
    // block check never reached.
    header.originalLength = header.modifiedLength = uint32_t(target.size());
    const auto h = header.Build();
    std::copy(h.begin(), h.end(), patch.begin());
    PpfHeader ppf;
    ppf.blockCheck = 1;
    const auto p = ppf.Build();
    std::copy(p.begin(), p.end(), patch.begin() + kPatchHeaderBytes);  // block check data: zeros, not the target's
    // Eight bytes of position, one for the count and one of data.
    for (uint8_t b : {0, 0, 0, 0, 0, 0, 0, 0, 1, 0xEE}) patch.push_back(b);  // one record: byte 0 = 0xEE
    WriteBytes(dir.File("t.tol"), patch);
    {
        tWindow w(dir.File("t.xpr"));
        w.desktop.files = {dir.File("t.tol")};
        auto ctx = w.Ctx(kKindXprRoot, dir.File("t.xpr"));
        ApplyPatch(ctx);
        EXPECT_EQ(w.desktop.Log(), (std::vector<std::string>{"ApplyPatch single: Error during patch Application "
                                                             "(-17)\rNothing was written."}));
    }
    // Byte 0 would be 0xEE now if the record had been written before the check.
    EXPECT_EQ(ReadBytes(dir.File("t.xpr")), target);

    WriteBytes(dir.File("a.afs"), BuildPatchAfs({{"t.xpr", target}}));
    fs::create_directories(dir.Path() / "p");
    // The number 0 in the name sends the patch to the archive's one object, which has the same
    // bytes as the loose file above.
    WriteBytes((dir.Path() / "p" / "t.xpr.0.tol").string(), patch);
    tWindow w(dir.File("a.afs"));
    w.desktop.folders = {(dir.Path() / "p").string()};
    auto ctx = w.Ctx(kKindArchiveRoot);
    ApplyMultiplePatches(ctx);
    // The count is that of the patch files found, so a refused one is in it and is named in the
    // second message.
    EXPECT_EQ(w.desktop.Texts(), (std::vector<std::string>{"1 Patches applied",
                                                           "These patches failed; nothing was written for them:"
                                                           "\rt.xpr.0.tol"}));
    EXPECT_EQ(ObjectBytes(dir.File("a.afs"), 0), target);
}

// A file of 4 GiB and more cannot be described by a patch's 32-bit lengths: the refusal
// says which file and why. The file is sparse and costs no disk.
TEST(PatchCommands, AFileOf4GiBOrMoreIsRefusedWithTheReason) {
    cScratchDir dir;
    WriteBytes(dir.File("small.xpr"), PatternBytes(3000, 5));
    {
        const int fd = ::open(dir.File("big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // The length is 4294967297. Cut to 32 bits it would be 1, so a check made after the cut
        // would not notice. The 1 is widened before the shift because a plain int has no bit 32.
        const bool sized = ::ftruncate(fd, (off_t(1) << 32) + 1) == 0;
        ::close(fd);
        // The file is closed by now, so skipping leaves nothing open. Some file systems cannot
        // hold a file of this size.
        if (!sized) GTEST_SKIP() << "no file of 4 GiB can be made in " << dir.Path();
    }
    tWindow w(dir.File("small.xpr"));
    w.desktop.files = {dir.File("big.bin"), dir.File("big.tol")};
    auto ctx = w.Ctx(kKindXprRoot, "small.xpr");
    GeneratePatch(ctx);
    EXPECT_EQ(w.desktop.Texts(), (std::vector<std::string>{"Patch NOT Generated\r" + dir.File("big.bin") +
                                                           " is 4 GiB or larger; a patch describes files below 4 GiB"}));
    EXPECT_FALSE(fs::exists(dir.File("big.tol")));
}

TEST(BatchPatchCommands, ApplyReadsIndicesFromNames) {
    cScratchDir dir;
    auto orig = OriginalObjects();
    WriteBytes(dir.File("a.afs"), BuildPatchAfs(orig));
    fs::create_directories(dir.Path() / "p");
    // Writes a patch under a freely chosen name, so number and content can be set apart. It saves
    // the object's bytes twice, sets the first byte of the second copy to the value and generates
    // the patch from the first to the second. Both working files are reused by the next call. The
    // ASSERT leaves just this lambda, not the test.
    auto patchFor = [&](uint32_t index, uint8_t value, const std::string& name) {
        // A patch that sets the first byte of a region of object index's length.
        tBytes a = orig[index].bytes, b = a;
        b[0] = value;
        WriteBytes(dir.File("x"), a);
        WriteBytes(dir.File("y"), b);
        cPatchRegion o(dir.File("x"), false), m(dir.File("y"), false);
        ASSERT_TRUE(m.Generate(o, (dir.Path() / "p" / name).string()));
    };
    patchFor(12, 0xA1, "face.xpr.12.tol");
    patchFor(12, 0xB2, "head.xpr.12.tol");  // listed later: wins
    patchFor(3, 0xC3, "m3.cat.3.TOL");
    patchFor(0, 0xD4, "model.tol");         // no number: left out
    patchFor(0, 0xE5, "model.xpr.tol");     // no number: left out
    patchFor(5, 0xF6, "x.xpr.900.tol");     // no such object: counted, never applied
    patchFor(7, 0x17, "o7.xpr.7.tol");
    WriteBytes((dir.Path() / "p" / "o8.xpr.8.tol").string(), tBytes(50, 0));  // refused
    tWindow w(dir.File("a.afs"));
    w.desktop.folders = {(dir.Path() / "p").string()};
    auto ctx = w.Ctx(kKindArchiveRoot);
    ApplyMultiplePatches(ctx);
    // Numbers 3, 7, 8, 12 and 900. The two files for object 12 count once, since the later name
    // takes the place of the earlier, and the two without a number are not counted.
    EXPECT_EQ(w.desktop.progress.at(0)->upper, 5);
    // Four lines for five counted files, in the order of the object numbers. The patch numbered
    // 900 has no line because no object belongs to it, and face.xpr.12.tol has none because it was
    // replaced before the work began.
    EXPECT_EQ(w.desktop.progress[0]->texts,
              (std::vector<std::string>{"Patch m3.cat.3.TOL applied", "Patch o7.xpr.7.tol applied",
                                        "Patch o8.xpr.8.tol FAILED", "Patch head.xpr.12.tol applied"}));
    // The count is that of the files found; the one that names no object and the failed one
    // are named after it.
    EXPECT_EQ(w.desktop.Texts(),
              (std::vector<std::string>{"5 Patches applied",
                                        "These patches name no object of the archive and were not applied, though "
                                        "counted above:\rx.xpr.900.tol",
                                        "These patches failed; nothing was written for them:\ro8.xpr.8.tol"}));
    EXPECT_EQ(ObjectBytes(dir.File("a.afs"), 12)[0], 0xB2);
    EXPECT_EQ(ObjectBytes(dir.File("a.afs"), 3)[0], 0xC3);
    // Objects 0 and 5 have the numbers behind the patches that must not be applied, and keep their
    // bytes.
    EXPECT_EQ(ObjectBytes(dir.File("a.afs"), 0), orig[0].bytes);
    EXPECT_EQ(ObjectBytes(dir.File("a.afs"), 5), orig[5].bytes);

    // An empty folder still closes and reopens, and reports 0.
    fs::create_directories(dir.Path() / "empty");
    // Both lists go on from the first run and would spoil the next two checks.
    w.desktop.messages.clear();
    w.reopened.clear();
    w.desktop.folders = {(dir.Path() / "empty").string()};
    ApplyMultiplePatches(ctx);
    EXPECT_EQ(w.desktop.Texts(), (std::vector<std::string>{"0 Patches applied"}));
    EXPECT_EQ(w.reopened.size(), 1u);
    // Cancelling the folder chooser ends silently.
    w.reopened.clear();
    // The one folder answer was used up by the run before, so this chooser counts as cancelled. It
    // was still shown, as its title proves, and the document stayed open.
    ApplyMultiplePatches(ctx);
    EXPECT_EQ(w.desktop.folderTitles.back(), "Directory with patches");
    EXPECT_TRUE(w.reopened.empty());
}

// Run with every choice given shows no chooser, folder chooser, object dialog or options
// dialog: the command line calls it with the choices from its flags and no answer queued.
TEST(PatchCommandChoices, RunWithEveryChoiceAsksNothing) {
    cScratchDir dir;
    WriteBytes(dir.File("orig.afs"), BuildPatchAfs(OriginalObjects()));
    WriteBytes(dir.File("mod.afs"), BuildPatchAfs(ModifiedObjects()));
    WriteBytes(dir.File("copy.afs"), BuildPatchAfs(OriginalObjects()));
    WriteBytes(dir.File("copy2.afs"), BuildPatchAfs(OriginalObjects()));
    tBytes loose = PatternBytes(3000, 5), looseMod = loose;
    looseMod[7] ^= 0xFF;
    WriteBytes(dir.File("orig.xpr"), loose);
    WriteBytes(dir.File("mod.xpr"), looseMod);
    WriteBytes(dir.File("copy.xpr"), loose);
    const std::string folder = (dir.Path() / "patches").string();
    fs::create_directories(folder);
    tBatchPatchOptionsAnswer all;
    all.all = true;
    // One run: the file the window has open, the kind of the selected item, the call with its
    // choices and the one message expected.
    struct tCase {
        const char* what;
        const char* file;
        int kind;
        std::function<void(tCommandContext&)> run;
        const char* says;
    };
    // The order matters: the first case writes face.tol for the second, the third x.tol for the
    // fourth, and the fifth fills the folder for the sixth. A case cannot be moved or run alone.
    const tCase cases[] = {
        {"object patch", "mod.afs", 12,
         [&](tCommandContext& c) {
             RunGeneratePatch(c,
                              {.original = dir.File("orig.afs"), .originalObject = 12, .patch = dir.File("face.tol")});
         },
         "Patch Generated"},
        {"object apply", "copy.afs", 12, [&](tCommandContext& c) { RunApplyPatch(c, {.patch = dir.File("face.tol")}); },
         "Patch Applied"},
        {"loose patch", "mod.xpr", kKindXprRoot,
         [&](tCommandContext& c) {
             // The object of the original is not given here, and need not be: a loose file has
             // none, so no dialog may come up for it.
             RunGeneratePatch(c, {.original = dir.File("orig.xpr"), .patch = dir.File("x.tol")});
         },
         "Patch Generated"},
        {"loose apply", "copy.xpr", kKindXprRoot,
         [&](tCommandContext& c) { RunApplyPatch(c, {.patch = dir.File("x.tol")}); }, "Patch Applied"},
        {"batch patches", "mod.afs", kKindArchiveRoot,
         [&](tCommandContext& c) {
             RunGenerateMultiplePatches(c, {.options = all, .folder = folder, .original = dir.File("orig.afs")});
         },
         "2 Patches Generated"},
        {"batch apply", "copy2.afs", kKindArchiveRoot,
         [&](tCommandContext& c) { RunApplyMultiplePatches(c, {.folder = folder}); }, "2 Patches applied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tWindow w(dir.File(c.file));
        auto ctx = w.Ctx(c.kind, dir.File(c.file));
        c.run(ctx);
        // No answers are queued, so a dialog that was shown after all would count as cancelled and
        // this message would not come. The checks below then tell which dialog it was.
        EXPECT_EQ(w.desktop.Texts(), (std::vector<std::string>{c.says}));
        EXPECT_TRUE(w.desktop.fileRequests.empty());
        EXPECT_TRUE(w.desktop.folderTitles.empty());
        EXPECT_TRUE(w.desktop.subobjectLabels.empty());
        EXPECT_EQ(w.desktop.batchOptionAsks, 0);
        EXPECT_EQ(w.reopened, (std::vector<std::string>{dir.File(c.file)}));
    }
    EXPECT_EQ(ObjectBytes(dir.File("copy.afs"), 12), ModifiedObjects()[12].bytes);
    EXPECT_EQ(ReadBytes(dir.File("copy.xpr")), looseMod);
    // Compares all twenty objects, so besides the two changes it also shows that the other
    // eighteen were left alone.
    for (uint32_t i = 0; i < 20; ++i)
        EXPECT_EQ(ObjectBytes(dir.File("copy2.afs"), i), ModifiedObjects()[i].bytes) << "object " << i;
}

// A choice left unset is asked where the window asks it, in the middle of the run, with
// what the earlier choices give (the proposed patch name follows the original's object).
TEST(PatchCommandChoices, RunAsksTheUnsetChoicesAtTheirPoint) {
    cScratchDir dir;
    auto orig = OriginalObjects();
    orig[14].bytes = PatternBytes(orig[12].bytes.size(), 99);  // same length as object 12
    WriteBytes(dir.File("orig.afs"), BuildPatchAfs(orig));
    WriteBytes(dir.File("mod.afs"), BuildPatchAfs(ModifiedObjects()));
    // In the first case the object is left open and the dialog's answer 12 is used. In the second
    // 14 is given, so the dialog must stay away although an answer lies ready, and the proposed
    // name follows the 14.
    struct {
        std::optional<int> originalObject;
        size_t objectDialogs;
        const char* proposed;
    } cases[] = {{std::nullopt, 1, "face.xpr.12.tol"}, {14, 0, "face.xpr.14.tol"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proposed);
        tWindow w(dir.File("mod.afs"));
        w.desktop.subobjects = {12};
        // A single answer is enough: the original is given, so the one chooser left is that for
        // the patch file.
        w.desktop.files = {dir.File(c.proposed)};
        auto ctx = w.Ctx(12);
        RunGeneratePatch(ctx, {.original = dir.File("orig.afs"), .originalObject = c.originalObject});
        EXPECT_EQ(w.desktop.subobjectLabels.size(), c.objectDialogs);
        ASSERT_EQ(w.desktop.fileRequests.size(), 1u);
        EXPECT_TRUE(w.desktop.fileRequests[0].save);
        EXPECT_EQ(w.desktop.fileRequests[0].proposedName, c.proposed);
        EXPECT_EQ(w.desktop.Texts(), (std::vector<std::string>{"Patch Generated"}));
        EXPECT_TRUE(fs::exists(dir.File(c.proposed)));
    }
}

// Ask shows the window's dialogs up to the work and runs none of it; a cancel at any of
// them ends it with nothing more shown.
TEST(PatchCommandChoices, AskGathersTheChoicesAndStopsAtACancel) {
    cScratchDir dir;
    WriteBytes(dir.File("mod.afs"), BuildPatchAfs(ModifiedObjects()));
    tBatchPatchOptionsAnswer xpr;
    xpr.xpr = true;
    {
        tWindow w(dir.File("mod.afs"));
        // The paths need not exist. Asking just collects them, and nothing is opened before the
        // run.
        w.desktop.batchOptions = {xpr};
        w.desktop.folders = {"/out"};
        w.desktop.files = {"/orig.afs"};
        auto ctx = w.Ctx(kKindArchiveRoot);
        const auto c = AskGenerateMultiplePatches(ctx);
        ASSERT_TRUE(c);
        EXPECT_TRUE(c->options.xpr);
        EXPECT_FALSE(c->options.all);
        EXPECT_EQ(c->folder, "/out");
        EXPECT_EQ(c->original, "/orig.afs");
        EXPECT_TRUE(w.desktop.progress.empty());
        EXPECT_TRUE(w.desktop.messages.empty());
        EXPECT_TRUE(w.reopened.empty());
    }
    // Cancelled at the options, the folder or the original: the later ones are not shown.
    struct {
        bool options, folder;
        size_t folderChoosers, fileChoosers;
    } cancels[] = {{false, true, 0, 0}, {true, false, 1, 0}, {true, true, 1, 1}};
    for (const auto& c : cancels) {
        tWindow w(dir.File("mod.afs"));
        if (c.options) w.desktop.batchOptions = {xpr};
        if (c.folder) w.desktop.folders = {"/out"};
        auto ctx = w.Ctx(kKindArchiveRoot);
        EXPECT_FALSE(AskGenerateMultiplePatches(ctx));
        EXPECT_EQ(w.desktop.folderTitles.size(), c.folderChoosers);
        EXPECT_EQ(w.desktop.fileRequests.size(), c.fileChoosers);
    }
    {
        // An object: the original is chosen first; the object and the patch file come later.
        tWindow w(dir.File("mod.afs"));
        // The second answer must stay unused. If the patch file were asked for at this point, a
        // second request would be counted.
        w.desktop.files = {"/orig.afs", "/unused.tol"};
        auto ctx = w.Ctx(12);
        const auto c = AskGeneratePatch(ctx);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->original, "/orig.afs");
        // Left unset, which tells the run to ask for them itself.
        EXPECT_FALSE(c->originalObject);
        EXPECT_FALSE(c->patch);
        EXPECT_EQ(w.desktop.fileRequests.size(), 1u);
        EXPECT_TRUE(w.desktop.subobjectLabels.empty());
        // The patch to apply is chosen once the object is opened, in Run.
        const auto a = AskApplyPatch(ctx);
        ASSERT_TRUE(a);
        EXPECT_FALSE(a->patch);
        EXPECT_EQ(w.desktop.fileRequests.size(), 1u);
        // No object of the archive: no choices, nothing shown.
        auto beyond = w.Ctx(20);
        EXPECT_FALSE(AskApplyPatch(beyond));
        EXPECT_FALSE(AskGeneratePatch(beyond));
        EXPECT_EQ(w.desktop.fileRequests.size(), 1u);
        EXPECT_TRUE(w.reopened.empty());
    }
}

}  // namespace
}  // namespace quillon::test
