// Undo through the commands: every in-place command leaves a change in the history under
// its name, Undo (as the window runs it) restores the exact bytes from before it, a change
// another program overwrote is refused with nothing written, and a command whose record
// cannot be saved changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "app/cat_tune_tool.h"
#include "app/object_commands.h"
#include "app/patch_commands.h"
#include "app/property_commands.h"
#include "app/settings.h"
#include "app/texture_commands.h"
#include "app/undo_command.h"
#include "app/xpr_tune_tool.h"
#include "core/binary_file.h"
#include "core/file_lock.h"
#include "core/io_threads.h"
#include "fault_walk_fixtures.h"
#include "support/faulty_source.h"
#include "texture/png_file.h"
#include "texture/texture_encoder.h"
#include "support/run_program.h"

namespace quillon::test {
namespace {
using namespace faultwalk;

// What the window does when a tune tool's window closed wanting its file opened again.
void ReopenAsLauncher(tWorld& w, bool wanted) {
    // Stands in for the launcher in the tune rows: a tune tool gets no callback to open the file
    // itself, it only reports through ReopenWanted(), so each row that drives one passes that
    // answer on here.
    if (wanted) w.Ctx().openFile(w.fx.Path());
}

// One in-place command for the parameterized tests. setup opens the file and queues the desktop's
// answers, run issues the command on that same world, and both are kept apart so that a test can
// change the file, take its lock or fill the disk in between. setup has to work a second time on a
// used world, since the undo test runs it twice.
struct tInPlaceRow {
    std::string name;
    std::function<void(tWorld&)> setup;
    std::function<void(tWorld&)> run;
    std::string change;  // the change's name in the history
};

// The rows are built anew at each call and the tests hold only an index into them, so the order
// and the number must come out the same throughout a run. Row names matter too: they become the
// test names, "patch" in a name marks a command that opens the file again at its end, and one
// loose-file row is looked up by its full name.
std::vector<tInPlaceRow> InPlaceRows() {
    std::vector<tInPlaceRow> rows;
    // This first row is also the one UndoWaitsForTheFilesWriter takes by index 0.
    rows.push_back({"import object",
                    [](tWorld& w) {
                        OpenGame(w, 2, "readme.txt");
                        WriteAll(w.At("readme.txt"), Inverted(tGameObjects().readme));
                        // The queue is assigned, not added to, so that a second setup on the same
                        // world leaves exactly one answer waiting. The other rows fill their
                        // queues the same way.
                        w.fx.desktop.files = {w.At("readme.txt")};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ImportObject(c);
                    },
                    "Import object readme.txt"});
    // Both input files are named after objects of the archive, and both count in the change's
    // name: readme.txt and notes.bin make "(2 objects)".
    rows.push_back({"batch import in place",
                    [](tWorld& w) {
                        OpenGame(w, kKindArchiveRoot);
                        const std::string in = w.fx.Folder("in");
                        WriteAll(in + "/readme.txt", Inverted(tGameObjects().readme));
                        WriteAll(in + "/notes.bin", Inverted(tGameObjects().notes));
                        w.fx.desktop.folders = {in};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ImportObjects(c);
                    },
                    "Import objects (2 objects)"});
    // With the check every XPR is parsed before the first write, and the old bytes of all of
    // them are saved at once; that run also imports texture 0 of the stage. On I/O threads the
    // search saves each file's old bytes on a thread of its own as it goes: the same change,
    // refused and told the same way.
    for (const bool check : {false, true})
        for (const int threads : {0, 4}) {
            // The two loops give four names, from "texture import" to "texture import on threads,
            // sizes checked". They must differ even after every character other than a letter or
            // digit has become an underscore in the test name.
            std::string name = threads ? "texture import on threads" : "texture import";
            if (check) name += ", sizes checked";
            rows.push_back({name,
                            [check](tWorld& w) {
                                const auto c = Char01Tex(0xFF), s = StageTex(0xFF);
                                std::vector<std::pair<std::string, tTex>> files = {
                                    {"char01.00.dds", c[0]}, {"char01.01.dds", c[1]}, {"stage.01.dds", s[1]}};
                                // The expected change names depend on this line: two textures of
                                // char01 and one of the stage make 3 without the check, and this
                                // fourth file makes 4 with it.
                                if (check) files.push_back({"stage.00.dds", s[0]});
                                SetUpTextureImport(w, check, files);
                            },
                            [threads](tWorld& w) {
                                auto c = w.Ctx();
                                // The thread count is set outside the command's context and would
                                // stay in force for later rows, so it is put back to 0 right after
                                // the import.
                                SetIoThreads(threads);
                                ImportTextures(c);
                                SetIoThreads(0);
                            },
                            check ? "Import textures (4 textures)" : "Import textures (3 textures)"});
        }
    rows.push_back({"apply patch to an object",
                    [](tWorld& w) {
                        OpenGame(w, 2, "readme.txt");
                        WriteAll(w.At("edited.afs"), EditedGameAfs());
                        // The patch is made from the archive as opened and a copy with edited
                        // objects, and narrowed to object 2, the same object the row has selected.
                        MakeObjectPatch(w.fx.Path(), w.At("edited.afs"), 2, w.At("readme.tol"));
                        w.fx.desktop.files = {w.At("readme.tol")};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ApplyPatch(c);
                    },
                    "Apply patch readme.tol"});
    rows.push_back({"apply patch to a loose file",
                    [](tWorld& w) {
                        w.fx.Open("char01.xpr", MakeXpr(Char01Tex(), true));
                        // OpenGame takes the kind as an argument; a loose file is opened through
                        // the fixture directly, so its kind has to be set by hand before Ctx() is
                        // asked for.
                        w.kind = kKindXprRoot;
                        WriteAll(w.At("edited.xpr"), MakeXpr(Char01Tex(0xFF), true));
                        MakePatch(w.fx.Path(), w.At("edited.xpr"), w.At("char01.tol"));
                        w.fx.desktop.files = {w.At("char01.tol")};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ApplyPatch(c);
                    },
                    "Apply patch char01.tol"});
    rows.push_back({"apply multiple patches",
                    [](tWorld& w) {
                        OpenGame(w, kKindArchiveRoot);
                        WriteAll(w.At("edited.afs"), EditedGameAfs());
                        const std::string in = w.fx.Folder("patches");
                        // Each patch file's name carries the object's name and number, and that
                        // number matches the object the patch is made for: 2 for readme.txt, 4 for
                        // notes.bin.
                        MakeObjectPatch(w.fx.Path(), w.At("edited.afs"), 2, in + "/readme.txt.2.tol");
                        MakeObjectPatch(w.fx.Path(), w.At("edited.afs"), 4, in + "/notes.bin.4.tol");
                        w.fx.desktop.folders = {in};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ApplyMultiplePatches(c);
                    },
                    "Apply multiple patches (2 patches)"});
    rows.push_back({"object properties",
                    [](tWorld& w) { OpenGame(w, 2, "readme.txt"); },
                    [](tWorld& w) {
                        // The new year is first set in the directory held in memory;
                        // WriteObjectProperties then has to bring entry 2 into the file. Without
                        // this line the file would stay as it was and the test's check for a
                        // change would fail.
                        w.fx.doc.Archive().Directory()[2].year = 1999;
                        WriteObjectProperties(w.fx.desktop, w.fx.doc, 2, [&w] { w.Ctx().openFile(w.fx.Path()); });
                    },
                    "Properties of readme.txt"});
    rows.push_back({"rename object",
                    [](tWorld& w) { OpenGame(w, 2, "readme.txt"); },
                    [](tWorld& w) {
                        // The new name is longer than the old one, 15 characters against 10, and
                        // holds a backslash, which must show up unaltered in the change's name.
                        RenameObject(w.fx.desktop, w.fx.doc, 2, "docs\\readme.txt",
                                     [&w] { w.Ctx().openFile(w.fx.Path()); });
                    },
                    "Rename of object 2 from readme.txt to docs\\readme.txt"});
    rows.push_back({"XPR Tune apply",
                    [](tWorld& w) { OpenGame(w, 0, "char01.xpr"); },
                    [](tWorld& w) {
                        cXprTuneTool tool(w.fx.desktop, false);
                        // An ASSERT here leaves only this lambda, not the test that called it. The
                        // test then goes on and fails at its own checks, because the file was not
                        // changed.
                        ASSERT_TRUE(tool.Open(w.fx.doc, 0));
                        ASSERT_TRUE(tool.Select(0));
                        // 8 x 8 to 16 x 4: the same data size, a new header.
                        ASSERT_TRUE(tool.ChooseWidth(cXprTuneTool::SizeChoice(16)));
                        // Both sides are chosen before Apply: 16 x 4 gives 64 texels, as 8 x 8
                        // did, while the new width with the old height would be 16 x 8 = 128.
                        ASSERT_TRUE(tool.ChooseHeight(cXprTuneTool::SizeChoice(4)));
                        tool.Apply();
                        ReopenAsLauncher(w, tool.ReopenWanted());
                    },
                    "XPR Tune texture 0 of char01.xpr"});
    rows.push_back({"XPR Tune import DDS",
                    [](tWorld& w) {
                        OpenGame(w, 0, "char01.xpr");
                        WriteAll(w.At("new.dds"), DdsOf(Char01Tex(0xFF)[0]));
                    },
                    [](tWorld& w) {
                        cXprTuneTool tool(w.fx.desktop, false);
                        ASSERT_TRUE(tool.Open(w.fx.doc, 0));
                        ASSERT_TRUE(tool.Select(0));
                        tool.ImportDdsFile(w.At("new.dds"));
                        ReopenAsLauncher(w, tool.ReopenWanted());
                    },
                    "XPR Tune import DDS into texture 0 of char01.xpr"});
    // This row exists only where the build can both read PNG files and encode textures. Without it
    // the Cat Tune row moves up by one index, which is harmless because range, names and tests all
    // ask InPlaceRows() in the same process.
    if (CanReadPng() && CanEncodeTextures())
        rows.push_back({"XPR Tune import PNG",
                        [](tWorld& w) {
                            OpenGame(w, 0, "char01.xpr");
                            std::vector<uint32_t> argb(64);
                            // Gives 64 different colours for the 8 x 8 image with full alpha. The
                            // largest product, 63 * 0x030507 = 0xBE3CB9, still fits in the lower
                            // 24 bits, so it does not reach the alpha byte.
                            for (size_t i = 0; i < argb.size(); ++i) argb[i] = 0xFF000000u | uint32_t(i * 0x030507);
                            ASSERT_TRUE(WritePng(w.At("new.png"), argb, 8, 8));
                        },
                        [](tWorld& w) {
                            cXprTuneTool tool(w.fx.desktop, false);
                            ASSERT_TRUE(tool.Open(w.fx.doc, 0));
                            ASSERT_TRUE(tool.Select(0));
                            tool.ImportPngFile(w.At("new.png"));
                            ReopenAsLauncher(w, tool.ReopenWanted());
                        },
                        "XPR Tune import PNG into texture 0 of char01.xpr"});
    rows.push_back({"Cat Tune",
                    [](tWorld& w) { OpenGame(w, 1, "char01.cat"); },
                    [](tWorld& w) {
                        cCatTuneTool tool(w.fx.desktop);
                        ASSERT_TRUE(tool.Load(w.fx.doc, 1));
                        // A single row, 0, is edited before the write, which is where "(1
                        // material)" in the change's name comes from.
                        ASSERT_TRUE(tool.EditByName(0, "color", "ff"));
                        tool.WriteChanged();
                        ReopenAsLauncher(w, tool.ReopenWanted());
                    },
                    "Cat Tune (1 material)"});
    return rows;
}

// Tells refusals and errors from the plain success messages many commands show; those carry
// another icon and are accepted by the tests.
bool Failed(const tMessage& m) { return m.icon == eIcon::Error || m.icon == eIcon::Warning; }

// The parameter is an index into InPlaceRows(). The fault injector is shared by the whole process,
// so it is reset on both sides of a test: a fault left set by a test that ended early at an ASSERT
// would otherwise hit the next one.
class UndoCommands : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override { cFaultInjector::Reset(); }
    void TearDown() override { cFaultInjector::Reset(); }
};

// Two rounds on one world. The first runs the command, undoes it and compares with the bytes from
// before; the second runs it again, alters one byte it wrote from outside and expects the undo to
// be refused. The second round reuses `before` from the first, so setup must produce the same file
// each time.
TEST_P(UndoCommands, TheChangeIsUndoneOrRefusedWhenAnotherProgramChangedIt) {
    const tInPlaceRow row = InPlaceRows()[GetParam()];
    tWorld w;
    row.setup(w);
    const auto before = w.fx.Bytes();
    row.run(w);
    for (const auto& m : w.fx.desktop.messages) EXPECT_FALSE(Failed(m)) << m.text;
    // Bytes the document's stream still holds must be in the file before it is compared.
    w.fx.doc.Stream().Flush();
    const auto after = w.fx.Bytes();
    // A command that changed nothing would make the later comparison after the undo pass without
    // proving anything, so the test stops here in that case.
    ASSERT_NE(after, before);
    const auto newest = HistoryOf(w.fx.desktop).Newest(w.fx.Path());
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->name, row.change);
    // Starts as false so that the true checked below must have been set by UndoItemText. After the
    // undo it still holds that true, which makes the false expected then a real answer as well.
    bool available = false;
    EXPECT_EQ(UndoItemText(w.fx.desktop, w.fx.Path(), &available), "Undo " + row.change);
    EXPECT_TRUE(available);

    // Undo, as the window's Edit menu runs it: the exact bytes from before, the file opened again.
    w.fx.desktop.messages.clear();
    // Several rows already open the file again when their command ends. Clearing the list leaves
    // only what the undo does, which must be exactly one reopening.
    w.reopened.clear();
    {
        auto c = w.Ctx();
        UndoLastChange(c);
    }
    // The text after << is evaluated only when the check fails, that is when there is a message,
    // so front() is not called on an empty log.
    EXPECT_TRUE(w.fx.desktop.messages.empty()) << w.fx.desktop.Log().front();
    EXPECT_EQ(w.reopened, std::vector<std::string>{w.fx.Path()});
    EXPECT_EQ(w.fx.Bytes(), before);
    EXPECT_EQ(UndoItemText(w.fx.desktop, w.fx.Path(), &available), "Undo");
    EXPECT_FALSE(available);

    // Again, and then another program writes one byte where the change wrote: refused.
    row.setup(w);
    row.run(w);
    // The document is closed before the outside write and opened again after it. It then knows the
    // altered file, and the refusal has to come from comparing the recorded bytes, not from
    // noticing that the open file changed on disk.
    w.fx.doc.Close();
    auto changed = w.fx.Bytes();
    // Finds the first byte the command changed. Only the length of `changed` is checked in the
    // loop, so the commands in the rows must not make the file longer than `before`; the ASSERT
    // that follows covers the case of no difference.
    size_t at = 0;
    while (at < changed.size() && changed[at] == before[at]) ++at;
    ASSERT_LT(at, changed.size());
    // XOR with a nonzero value gives a byte that differs from the one the command wrote, whatever
    // that was.
    changed[at] ^= 0x5A;
    WriteAll(w.fx.Path(), changed);
    w.fx.doc.Open(w.fx.Path());
    w.fx.desktop.messages.clear();
    {
        auto c = w.Ctx();
        UndoLastChange(c);
    }
    ASSERT_EQ(w.fx.desktop.messages.size(), 1u);
    EXPECT_EQ(w.fx.desktop.messages[0].caption, "Undo");
    // rfind with position 0 matches only at the start, so this is a test for a prefix. The rest of
    // the sentence, which depends on the row, is shown only on a failure.
    EXPECT_EQ(w.fx.desktop.messages[0].text.rfind("Cannot undo \"" + row.change + "\": the ", 0), 0u)
        << w.fx.desktop.messages[0].text;
    EXPECT_NE(w.fx.desktop.messages[0].text.find("\rNothing was written."), std::string::npos);
    EXPECT_EQ(w.fx.Bytes(), changed);
}

TEST_P(UndoCommands, ACommandWhoseRecordCannotBeSavedChangesNothing) {
    const tInPlaceRow row = InPlaceRows()[GetParam()];
    tWorld w;
    row.setup(w);
    const auto before = w.fx.Bytes();
    // Set after setup, which still has to write its input files, and just before the command.
    cFaultInjector::DiskFullAfter(0);  // the first byte of the record finds the disk full
    row.run(w);
    // The fault is lifted before the document is closed. Closing then can write whatever the
    // command may have left in the stream, and the comparison below would show it.
    cFaultInjector::Reset();
    w.fx.doc.Close();
    EXPECT_EQ(w.fx.Bytes(), before);
    EXPECT_FALSE(HistoryOf(w.fx.desktop).Newest(w.fx.Path()));
    const std::string expected = "The change was not made: its undo record could not be saved.\r";
    const auto& log = w.fx.desktop.messages;
    // The message is searched for in the whole log because a command may show others around it. It
    // must start with the fixed sentence, carry the system's reason and be an error, all in one
    // message.
    const bool told = std::any_of(log.begin(), log.end(), [&](const tMessage& m) {
        return m.text.rfind(expected, 0) == 0 && m.text.find("No space left on device") != std::string::npos &&
               m.icon == eIcon::Error;
    });
    EXPECT_TRUE(told) << (log.empty() ? std::string("no message") : w.fx.desktop.Log().front());
}

// Another program's change to the open file: one byte more; the same bytes with another
// modification time; or, for an archive, one byte of its table with size and time kept.
enum class eForeign { Size, Time, TableByte };

// Makes one of three changes behind the open document's back. The bytes and the time are read
// first, because each WriteAll gives the file a new modification time.
void ChangeAsAnotherProgram(const std::string& path, eForeign how) {
    auto bytes = ReadAll(path);
    const auto time = fs::last_write_time(path);
    switch (how) {
        case eForeign::Size:
            bytes.push_back(0);
            WriteAll(path, bytes);
            break;
        case eForeign::Time:
            // Two whole seconds, so the difference also shows on a file system that keeps times no
            // finer than a second.
            fs::last_write_time(path, time + std::chrono::seconds(2));
            break;
        case eForeign::TableByte:
            // Four entries are skipped after the header to reach entry 4, as they count from 0.
            // Flipping one bit keeps the file's length, and the old time is put back afterwards,
            // so only reading the table can reveal the change.
            bytes[AfsHeader::kBytes + 4 * AfsTableEntry::kBytes + AfsTableEntry::kSizeAt] ^= 1;  // object 4's size
            WriteAll(path, bytes);
            fs::last_write_time(path, time);
            break;
    }
}

// Runs each row in a fresh world for three kinds of change and two answers, six combinations less
// those skipped. Whatever the answer, the file must stay as the other program left it and the
// history must stay empty; the answer decides only whether the file is opened again.
TEST_P(UndoCommands, AFileChangedOnDiskIsNotWrittenAndOfferedToBeOpenedAgain) {
    const tInPlaceRow row = InPlaceRows()[GetParam()];
    for (eForeign how : {eForeign::Size, eForeign::Time, eForeign::TableByte}) {
        for (eAnswer answer : {eAnswer::Ok, eAnswer::Cancel}) {
            const std::string label = "change " + std::to_string(int(how)) + ", answer " + std::to_string(int(answer));
            tWorld w;
            row.setup(w);
            if (how == eForeign::TableByte && !w.fx.doc.IsArchive()) continue;  // size and time tell a loose file
            // A patch of a whole file refuses a file of another length by itself.
            if (how == eForeign::Size && std::string(row.name) == "apply patch to a loose file") continue;
            // This has to come after setup, which opens the document: the change must be newer
            // than what the document knows of the file.
            ChangeAsAnotherProgram(w.fx.Path(), how);
            const auto changed = ReadAll(w.fx.Path());
            w.fx.desktop.answers[eQuestion::ReopenChanged] = answer;
            row.run(w);
            // Closed before the file is read, so a write still waiting in the stream could not go
            // unnoticed.
            w.fx.doc.Close();
            EXPECT_EQ(ReadAll(w.fx.Path()), changed) << label;
            EXPECT_FALSE(HistoryOf(w.fx.desktop).Newest(w.fx.Path())) << label;

            const auto& log = w.fx.desktop.messages;
            const auto told = std::find_if(log.begin(), log.end(), [](const tMessage& m) {
                return m.text.rfind("The file changed on disk since it was opened\r", 0) == 0;
            });
            // An ASSERT, since the lines below read through the iterator.
            ASSERT_NE(told, log.end()) << label << ": " << (log.empty() ? "no message" : w.fx.desktop.Log().front());
            EXPECT_EQ(told->caption, "Error") << label;
            EXPECT_NE(told->text.find("\rNothing was written."), std::string::npos) << told->text;
            // Asked whether to open it again: OK does, Cancel leaves it. The patch commands
            // open the file again at their end in any case, and only tell the refusal.
            const bool asked = told->question == eQuestion::ReopenChanged;
            // True for the three patch rows. "batch import in place" does not match, as it has
            // "batch" and not "patch" in its name.
            const bool reopensAnyway = std::string(row.name).find("patch") != std::string::npos;
            EXPECT_EQ(asked, !reopensAnyway) << label;
            const bool reopened = !w.reopened.empty();
            // With OK the file is opened again for each row; with Cancel only the patch commands
            // do so, which ask nothing.
            EXPECT_EQ(reopened, reopensAnyway || answer == eAnswer::Ok) << label;
            if (reopened) {
                EXPECT_EQ(w.reopened.back(), w.fx.Path()) << label;
            }
        }
    }
}

// The lock's wait for a test, set for the life of the object.
class cLockWait {
public:
    // Create it before starting a thread, as changing the environment while another thread reads
    // it is not allowed. The destructor also runs when an ASSERT leaves the test early; it removes
    // the variable and does not bring back an earlier value.
    explicit cLockWait(const char* ms) { ::setenv("QUILLON_LOCK_WAIT_MS", ms, 1); }
    ~cLockWait() { ::unsetenv("QUILLON_LOCK_WAIT_MS"); }
};

// Start, caption and the closing sentence must all belong to the same message, so that two
// different messages cannot satisfy the check together.
bool Told(const cScriptedDesktop& desktop, const std::string& start) {
    return std::any_of(desktop.messages.begin(), desktop.messages.end(), [&](const tMessage& m) {
        return m.text.rfind(start, 0) == 0 && m.caption == "Error" &&
               m.text.find("\rNothing was written.") != std::string::npos;
    });
}

// Another writer holds the file: the command waits for it, and is refused with nothing
// written when it keeps the file for the whole wait, and also when it lets go within the
// wait having changed the file (the check of the file comes after the wait).
TEST_P(UndoCommands, AFileAnotherWriterHoldsIsNotWritten) {
    const tInPlaceRow row = InPlaceRows()[GetParam()];
    for (const bool letsGo : {false, true}) {
        SCOPED_TRACE(letsGo ? "lets go having changed the file" : "holds it");
        tWorld w;
        row.setup(w);
        cFileLock other;
        // Taken without waiting, after setup and before the thread exists. If this ASSERT fails
        // the test can return at once, with no running thread left to join. The test relies on one
        // cFileLock object keeping out another within the same process.
        ASSERT_EQ(other.Lock(w.fx.Path(), std::chrono::milliseconds(0)), cFileLock::eResult::Locked);
        // The 4000 ms outlast the writer's 300 ms, so the command gets the lock in the end; with
        // 200 ms and a writer that does not let go, the wait runs out.
        const cLockWait wait(letsGo ? "4000" : "200");
        // The thread is started in both cases, so that join() below needs no condition. When the
        // lock is to be held it simply returns and leaves `other` locked.
        std::thread writer([&] {
            if (!letsGo) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // The change is made while the lock is still held, so the command finds it once it
            // gets in. It alters only the time: `before`, read while this thread runs, is
            // therefore the same on either side of the change.
            ChangeAsAnotherProgram(w.fx.Path(), eForeign::Time);
            other.Unlock();
        });
        const auto before = ReadAll(w.fx.Path());
        row.run(w);
        writer.join();
        // Releases the lock in the case where the writer kept it; in the other case the thread has
        // already done so and this is a second call.
        other.Unlock();
        w.fx.doc.Close();
        EXPECT_EQ(ReadAll(w.fx.Path()), before);
        EXPECT_FALSE(HistoryOf(w.fx.desktop).Newest(w.fx.Path()));
        EXPECT_TRUE(Told(w.fx.desktop, letsGo ? "The file changed on disk since it was opened\r"
                                               : "The file is being changed by another program\r"))
            << (w.fx.desktop.messages.empty() ? std::string("no message") : w.fx.desktop.Log().front());
    }
}

// Undo writes into the file too: refused while another writer holds it, done once it is free.
TEST(UndoCommandsLocked, UndoWaitsForTheFilesWriter) {
    const tInPlaceRow row = InPlaceRows()[0];
    tWorld w;
    row.setup(w);
    const auto before = w.fx.Bytes();
    row.run(w);
    w.fx.doc.Stream().Flush();
    const auto changed = ReadAll(w.fx.Path());
    ASSERT_NE(changed, before);
    const cLockWait wait("200");
    {
        // The block bounds the life of the lock: leaving it destroys `other` and frees the file
        // for the second undo.
        cFileLock other;
        ASSERT_EQ(other.Lock(w.fx.Path(), std::chrono::milliseconds(0)), cFileLock::eResult::Locked);
        w.fx.desktop.messages.clear();
        auto c = w.Ctx();
        UndoLastChange(c);
        ASSERT_EQ(w.fx.desktop.messages.size(), 1u);
        EXPECT_EQ(w.fx.desktop.messages[0].text, "Cannot undo \"" + row.change + "\": " + w.fx.Path() +
                                                      " is being changed by another program.\rNothing was written.");
        EXPECT_EQ(ReadAll(w.fx.Path()), changed);
        // A refused undo must keep its record, or the second attempt below would have nothing to
        // undo.
        EXPECT_TRUE(HistoryOf(w.fx.desktop).Newest(w.fx.Path()));
    }
    w.fx.desktop.messages.clear();
    auto c = w.Ctx();
    UndoLastChange(c);
    EXPECT_TRUE(w.fx.desktop.messages.empty()) << w.fx.desktop.Log().front();
    EXPECT_EQ(w.fx.Bytes(), before);
}

// The document's own writes take its stamp again: commands one after another on the same
// open archive, never opened again in between, are all done, with the history on and off.
TEST(UndoCommandsInARow, EachChangeOfTheOpenFileIsMeasuredAgainstTheLastOne) {
    // With the history off no undo record is kept, yet each write must still refresh what the
    // document knows of its file.
    for (int history : {1, 0}) {
        tWorld w;
        OpenGame(w, 2, "readme.txt");
        w.fx.desktop.settings.SetInt(kUndoHistoryKey, history);
        const std::string in = w.fx.Folder("in");
        WriteAll(w.At("readme.txt"), Inverted(tGameObjects().readme));
        // Differs from the inverted readme imported by the first step, so the batch import really
        // changes object 2 again. The last step uses a third content for the same reason.
        WriteAll(in + "/readme.txt", Bytes(3000, 77));
        WriteAll(in + "/notes.bin", Inverted(tGameObjects().notes));
        WriteAll(w.At("new.dds"), DdsOf(Char01Tex(0xFF)[0]));
        const std::string tex = w.fx.Folder("tex");
        WriteAll(tex + "/stage.01.dds", DdsOf(StageTex(0xFF)[1]));

        // The steps run in this order on one world and build on each other's results. Each that
        // needs a kind or answers sets them itself, since the step before has left its own behind.
        const std::vector<std::pair<std::string, std::function<void()>>> steps = {
            {"import object",
             [&] {
                 w.kind = 2;
                 w.fx.desktop.files = {w.At("readme.txt")};
                 auto c = w.Ctx();
                 ImportObject(c);
             }},
            {"batch import in place",
             [&] {
                 w.kind = kKindArchiveRoot;
                 w.fx.desktop.folders = {in};
                 auto c = w.Ctx();
                 ImportObjects(c);
             }},
            {"texture import",
             [&] {
                 w.kind = kKindArchiveRoot;
                 w.fx.desktop.ddsTypes = {tDdsTypeAnswer{0, false}};
                 w.fx.desktop.folders = {tex};
                 auto c = w.Ctx();
                 ImportTextures(c);
             }},
            {"object properties",
             [&] {
                 w.fx.doc.Archive().Directory()[3].year = 2001;
                 // Called without a callback for opening the file again, so the document goes on
                 // with what it has. The tune steps likewise leave ReopenWanted() unread.
                 WriteObjectProperties(w.fx.desktop, w.fx.doc, 3);
             }},
            {"XPR Tune import DDS, then apply",
             [&] {
                 cXprTuneTool tool(w.fx.desktop, false);
                 ASSERT_TRUE(tool.Open(w.fx.doc, 0));
                 ASSERT_TRUE(tool.Select(0));
                 // Import and Apply go through one open tool, so the second write meets the file
                 // as the first one left it. Together they leave two changes in the history.
                 ASSERT_TRUE(tool.ImportDdsFile(w.At("new.dds")));
                 ASSERT_TRUE(tool.ChooseWidth(cXprTuneTool::SizeChoice(16)));
                 ASSERT_TRUE(tool.ChooseHeight(cXprTuneTool::SizeChoice(4)));
                 tool.Apply();
             }},
            {"Cat Tune twice",
             [&] {
                 cCatTuneTool tool(w.fx.desktop);
                 ASSERT_TRUE(tool.Load(w.fx.doc, 1));
                 ASSERT_TRUE(tool.EditByName(0, "color", "ff"));
                 ASSERT_TRUE(tool.WriteChanged());
                 ASSERT_TRUE(tool.EditByName(1, "color", "ee"));
                 ASSERT_TRUE(tool.WriteChanged());
             }},
            {"import object again",
             [&] {
                 w.kind = 2;
                 WriteAll(w.At("readme.txt"), Bytes(3000, 33));
                 w.fx.desktop.files = {w.At("readme.txt")};
                 auto c = w.Ctx();
                 ImportObject(c);
             }},
        };
        for (const auto& [name, step] : steps) {
            const std::string label = name + (history ? "" : ", history off");
            w.fx.doc.Stream().Flush();
            const auto before = ReadAll(w.fx.Path());
            w.fx.desktop.messages.clear();
            step();
            w.fx.doc.Stream().Flush();
            for (const auto& m : w.fx.desktop.messages) EXPECT_FALSE(Failed(m)) << label << ": " << m.text;
            EXPECT_NE(ReadAll(w.fx.Path()), before) << label;
            // Catches a document that took its own last write for another program's and opened the
            // file again.
            EXPECT_TRUE(w.reopened.empty()) << label;
        }
        // Seven steps give nine changes: the XPR Tune and Cat Tune steps make two each, the other
        // five one each.
        EXPECT_EQ(HistoryOf(w.fx.desktop).List(w.fx.Path()).size(), history ? 9u : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(InPlace, UndoCommands, ::testing::Range(size_t(0), InPlaceRows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name and needs each to be unique. The cast is there
                             // because isalnum is undefined for a negative char.
                             std::string n = InPlaceRows()[info.param].name;
                             for (auto& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// Several changes through quillon-cli, undone newest first; one changed by another program is refused.
TEST(UndoCli, ListsAndUndoesNewestFirstAndRefusesAForeignChange) {
    tWorld w;
    OpenGame(w, 2, "readme.txt");
    // From here on the program alone works on the archive; the fixture is used just for its paths
    // and to read the bytes.
    w.fx.doc.Close();
    const std::string archive = w.fx.Path();
    const auto original = w.fx.Bytes();
    // The history goes into a folder of this test's world, so the test starts with none and leaves
    // the user's own untouched.
    const std::string history = (std::filesystem::path(w.fx.Root()) / "state").string();
    const tRunOptions env{false, {"XDG_STATE_HOME=" + history}};
    auto cli = [&](std::vector<std::string> args) {
        args.insert(args.begin(), QUILLON_CLI_PATH);
        return RunProgram(args, env);
    };
    // Four imports of object 2 (readme.txt), each with other bytes.
    std::vector<std::vector<uint8_t>> states{original};
    // states[0] is the original and states[i] the file after import i. The values 41 to 44 give
    // each import other bytes, so that every step back can be told apart.
    for (int i = 1; i <= 4; ++i) {
        auto bytes = Bytes(3000, uint8_t(40 + i));
        WriteAll(w.At("in.txt"), bytes);
        const tRunResult r = cli({"import-object", archive, "2", w.At("in.txt"), "-q"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        states.push_back(w.fx.Bytes());
    }
    const tRunResult list = cli({"undo", archive, "--list"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 4) << list.out;
    EXPECT_NE(list.out.find("Import object readme.txt  (3000 bytes in 1 range)"), std::string::npos) << list.out;

    for (int i = 4; i >= 1; --i) {
        const tRunResult r = cli({"undo", archive});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "Undo: Undid \"Import object readme.txt\".\n");
        // Undoing import i must bring back the state before it: the first undo, with i = 4, gives
        // states[3], and the last gives states[0], the original.
        EXPECT_EQ(w.fx.Bytes(), states[size_t(i - 1)]) << i;
    }
    // The fifth undo finds the history used up; that is an error with exit code 1, not a quiet
    // success.
    const tRunResult none = cli({"undo", archive});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err, "Error: There is no change of " + archive + " to undo.\n");

    // Another program changes the bytes of the newest change: refused, nothing written.
    WriteAll(w.At("in.txt"), Bytes(3000, 77));
    ASSERT_EQ(cli({"import-object", archive, "2", w.At("in.txt"), "-q"}).exitCode, 0);
    auto bytes = w.fx.Bytes();
    // The offset is read from the archive after the import. Doing so in a lambda called on the
    // spot closes the file again before it is overwritten below.
    const uint32_t readmeAt = [&] {
        cBinaryFile f(archive, cBinaryFile::eMode::Read);
        cAfsFile afs;
        afs.Load(f);
        return afs.Table()[2].offset;
    }();
    // Byte 10 lies well within the 3000 bytes of the import, so the altered byte is one the newest
    // change wrote.
    bytes[readmeAt + 10] ^= 1;
    WriteAll(archive, bytes);
    const tRunResult refused = cli({"undo", archive});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("Cannot undo \"Import object readme.txt\": the 3000 bytes it wrote at offset " +
                               std::to_string(readmeAt) + " of "),
              std::string::npos)
        << refused.err;
    // On the command line the parts of the message are separated by \n, where the desktop's
    // messages have \r.
    EXPECT_NE(refused.err.find("\nNothing was written.\n"), std::string::npos) << refused.err;
    EXPECT_EQ(w.fx.Bytes(), bytes);
}

// A patch whose records skip every other byte (as any patch of changed data skips the bytes
// that stayed) is undone through quillon-cli: its hundreds of thousands of records are one
// saved range.
TEST(UndoCli, APatchOfManySeparateBytesIsUndone) {
    tWorld w;
    const std::filesystem::path root = w.fx.Root();
    const tRunOptions env{false, {"XDG_STATE_HOME=" + (root / "state").string()}};
    auto cli = [&](std::vector<std::string> args) {
        args.insert(args.begin(), QUILLON_CLI_PATH);
        return RunProgram(args, env);
    };
    std::vector<uint8_t> original(size_t(1) << 20);
    // The pattern shifts by one every 512 bytes, so blocks differ from their neighbours: byte 0 is
    // 0, and byte 512 is 3584 + 1, which is 1 in eight bits.
    for (size_t i = 0; i < original.size(); ++i) original[i] = uint8_t(i * 7 + (i >> 9));
    auto modified = original;
    // Changes the even positions only, 524288 of the 1048576 bytes. No two changed bytes touch, so
    // the patch cannot join them into longer runs of changed data.
    for (size_t i = 0; i < modified.size(); i += 2) modified[i] ^= 0x5A;
    const std::string target = (root / "target.bin").string();
    WriteAll(root / "original.bin", original);
    WriteAll(root / "modified.bin", modified);
    // The target is a third file, so that the patch is applied to and undone in a copy, not in
    // either of the files it was made from.
    WriteAll(target, original);
    const std::string patch = (root / "many.tol").string();
    tRunResult r = cli({"make-patch", (root / "original.bin").string(), (root / "modified.bin").string(), patch, "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = cli({"apply-patch", target, patch, "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Makes sure the patch took full effect; otherwise an undo that did nothing could still end at
    // the original bytes.
    ASSERT_EQ(ReadAll(target), modified);
    r = cli({"undo", target});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Undo: Undid \"Apply patch many.tol\".\n");
    EXPECT_EQ(ReadAll(target), original);
}

}  // namespace
}  // namespace quillon::test
