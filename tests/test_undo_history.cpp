// The undo history at the level of its API: records of what an in-place change overwrote,
// restored in the reverse order of the changes, refused when the bytes are no longer what
// the change wrote, and never leaving a change made without its record.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/undo_history.h"
#include "core/binary_file.h"
#include "core/content_hash.h"
#include "support/faulty_source.h"
#include "support/object_fixtures.h"

namespace quillon::test {
namespace {
using namespace quillon::objtest;
namespace fs = std::filesystem;

TEST(ContentHash, KnownValuesAndAnyWayOfFeedingIt) {
    EXPECT_EQ(cContentHash::Of("", 0), 0xEF46DB3751D8E999ull);
    EXPECT_EQ(cContentHash::Of("abc", 3), 0x44BC2CF5AD770999ull);
    const std::string text = "Nobody inspects the spammish repetition";
    EXPECT_EQ(cContentHash::Of(text.data(), text.size()), 0xFBCEA83C8A378BF1ull);
    const auto bytes = Pattern(1000, 5);
    const uint64_t whole = cContentHash::Of(bytes.data(), bytes.size());
    for (size_t piece : {1u, 7u, 31u, 32u, 33u, 999u}) {
        cContentHash h;
        for (size_t i = 0; i < bytes.size(); i += piece) h.Add(bytes.data() + i, std::min(piece, bytes.size() - i));
        EXPECT_EQ(h.Value(), whole) << piece;
    }
}

// Writes bytes into the file in place, as a command does.
void WriteInPlace(const fs::path& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    cBinaryFile f(path.string(), cBinaryFile::eMode::ReadWrite);
    ASSERT_TRUE(f.IsOpen());
    ASSERT_TRUE(f.Seek(int64_t(offset)));
    ASSERT_EQ(f.Write(bytes.data(), bytes.size()), bytes.size());
    ASSERT_TRUE(f.Close());
}

class UndoHistory : public ::testing::Test {
protected:
    void SetUp() override {
        cFaultInjector::Reset();
        file = dir / "game.afs";
        WriteAll(file, Pattern(20000, 1));
    }
    void TearDown() override { cFaultInjector::Reset(); }

    cUndoHistory History(tUndoLimits limits = {}) const { return cUndoHistory((dir / "history").string(), limits); }

    // One change: saves each range, writes the new bytes over it, commits.
    void Change(const std::string& name, const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& writes,
                tUndoLimits limits = {}) {
        cUndoChange change(History(limits), file.string(), name);
        for (const auto& [offset, bytes] : writes) {
            ASSERT_TRUE(change.Keep(offset, bytes.size())) << change.Error();
            WriteInPlace(file, offset, bytes);
        }
        ASSERT_TRUE(change.Commit()) << change.Error();
    }
    std::vector<std::string> ListedNames(tUndoLimits limits = {}) const {
        std::vector<std::string> names;
        for (const auto& e : History(limits).List(file.string())) names.push_back(e.name);
        return names;
    }
    size_t HistoryFiles() const {
        if (!fs::exists(dir / "history")) return 0;
        return size_t(std::distance(fs::directory_iterator(dir / "history"), fs::directory_iterator()));
    }

    cTempDir dir;
    fs::path file;
};

TEST_F(UndoHistory, OneChangeIsUndoneToTheExactBytes) {
    const auto original = ReadAll(file);
    // Two ranges, the second overlapping the first: its shared bytes are saved once, as
    // they were before the change.
    Change("Import object car.xpr", {{100, Pattern(300, 7)}, {250, Pattern(600, 8)}, {19000, Pattern(1000, 9)}});
    ASSERT_NE(ReadAll(file), original);
    const auto list = History().List(file.string());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Import object car.xpr");
    EXPECT_EQ(list[0].state, eUndoState::Done);
    EXPECT_EQ(list[0].path, cUndoHistory::KeyPath(file.string()));
    ASSERT_EQ(list[0].ranges.size(), 2u);  // [100, 850) and [19000, 20000)
    EXPECT_EQ(list[0].ranges[0].offset, 100u);
    EXPECT_EQ(list[0].ranges[0].length, 750u);

    auto history = History();
    const tUndoResult r = history.Undo(file.string());
    EXPECT_TRUE(r.done) << r.message;
    EXPECT_EQ(r.message, "Undid \"Import object car.xpr\".");
    EXPECT_EQ(ReadAll(file), original);
    EXPECT_EQ(HistoryFiles(), 0u);
    const tUndoResult again = history.Undo(file.string());
    EXPECT_FALSE(again.done);
    EXPECT_EQ(again.message, "There is no change of " + file.string() + " to undo.");
}

TEST_F(UndoHistory, SeveralChangesAreUndoneNewestFirst) {
    std::vector<std::vector<uint8_t>> states{ReadAll(file)};
    Change("first", {{0, Pattern(5000, 2)}});
    states.push_back(ReadAll(file));
    Change("second", {{4000, Pattern(3000, 3)}});
    states.push_back(ReadAll(file));
    Change("third", {{100, Pattern(10, 4)}, {6000, Pattern(10, 5)}});
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"third", "second", "first"}));
    auto history = History();
    for (const char* name : {"third", "second", "first"}) {
        const tUndoResult r = history.Undo(file.string());
        EXPECT_TRUE(r.done) << r.message;
        EXPECT_EQ(r.name, name);
        EXPECT_EQ(ReadAll(file), states.back()) << name;
        states.pop_back();
    }
}

TEST_F(UndoHistory, UndoIsRefusedWhenAnotherProgramChangedTheBytes) {
    Change("Import textures (2 textures)", {{1000, Pattern(2000, 2)}});
    // Another program writes into the range the change wrote.
    WriteInPlace(file, 2500, {0xAB});
    const auto changed = ReadAll(file);
    auto history = History();
    const tUndoResult r = history.Undo(file.string());
    EXPECT_FALSE(r.done);
    EXPECT_EQ(r.message, "Cannot undo \"Import textures (2 textures)\": the 2000 bytes it wrote at offset 1000 of " +
                             file.string() +
                             " are no longer there: another program, or a later change that was not undone, has "
                             "changed them.\rNothing was written.");
    EXPECT_EQ(ReadAll(file), changed);
    EXPECT_EQ(ListedNames(), std::vector<std::string>{"Import textures (2 textures)"});

    // A file put in its place (as by a program that saves through a new file) is not the one
    // the change was made to, even with the bytes the change wrote.
    WriteInPlace(file, 2500, {changed[2500]});
    WriteAll(dir / "copy", ReadAll(file));
    fs::rename(dir / "copy", file);
    const tUndoResult replaced = history.Undo(file.string());
    EXPECT_FALSE(replaced.done);
    EXPECT_NE(replaced.message.find("is no longer the file that change was made to"), std::string::npos)
        << replaced.message;
}

TEST_F(UndoHistory, AFullHistoryDropsItsOldestChanges) {
    const tUndoLimits three{true, 3, uint64_t(1) << 30};
    for (int i = 0; i < 5; ++i) Change("change " + std::to_string(i), {{uint64_t(i) * 100, Pattern(50, uint8_t(i))}}, three);
    EXPECT_EQ(ListedNames(three), (std::vector<std::string>{"change 4", "change 3", "change 2"}));
    auto history = History(three);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(history.Undo(file.string()).done);
    EXPECT_FALSE(history.Undo(file.string()).done);

    // By bytes: records of about 6 KiB each against a limit of 10 KiB keep the newest one,
    // and a change larger than the whole limit is kept on its own.
    const tUndoLimits small{true, 50, 10 * 1024};
    Change("a", {{0, Pattern(6000, 1)}}, small);
    Change("b", {{6000, Pattern(6000, 2)}}, small);
    EXPECT_EQ(ListedNames(small), std::vector<std::string>{"b"});
    Change("c", {{0, Pattern(15000, 3)}}, small);
    EXPECT_EQ(ListedNames(small), std::vector<std::string>{"c"});
}

TEST_F(UndoHistory, ARecordThatCannotBeSavedStopsTheChangeBeforeItIsMade) {
    const auto original = ReadAll(file);
    {
        cUndoChange change(History(), file.string(), "Import object car.xpr");
        cFaultInjector::DiskFullAfter(0);
        EXPECT_FALSE(change.Keep(100, 5000));
        cFaultInjector::Reset();
        EXPECT_NE(change.Error().find("No space left on device"), std::string::npos) << change.Error();
    }
    EXPECT_EQ(HistoryFiles(), 0u);
    EXPECT_TRUE(History().List(file.string()).empty());

    // Half-way: the first range is saved and written, the second cannot be saved (the disk
    // fills while its old bytes are written): the record keeps the first, and undo takes
    // back exactly what was written.
    {
        cUndoChange change(History(), file.string(), "Import objects (2 objects)");
        ASSERT_TRUE(change.Keep(0, 1000));
        WriteInPlace(file, 0, Pattern(1000, 5));
        cFaultInjector::DiskFullAfter(3000);
        EXPECT_FALSE(change.Keep(8000, 10000));
        cFaultInjector::Reset();
        EXPECT_TRUE(change.Commit()) << change.Error();
    }
    auto history = History();
    EXPECT_TRUE(history.Undo(file.string()).done);
    EXPECT_EQ(ReadAll(file), original);
}

TEST_F(UndoHistory, WithTheHistoryOffNothingIsRecorded) {
    cUndoChange change(History({false, 50, 1 << 20}), file.string(), "x");
    EXPECT_TRUE(change.Keep(0, 100));
    EXPECT_TRUE(change.Commit());
    EXPECT_EQ(HistoryFiles(), 0u);
}

TEST_F(UndoHistory, AChangeCutOffBeforeItsCommitIsStillUndone) {
    const auto original = ReadAll(file);
    // The child saves the ranges, writes, and dies without a commit or any destructor.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cUndoChange* change = new cUndoChange(History(), file.string(), "Apply multiple patches");
        bool ok = change->Keep(500, 700) && change->Keep(9000, 50);
        if (ok) {
            cBinaryFile f(file.string(), cBinaryFile::eMode::ReadWrite);
            const auto bytes = Pattern(700, 9);
            ok = f.Seek(500) && f.Write(bytes.data(), 300) == 300 && f.Flush();  // cut off half-way
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_NE(ReadAll(file), original);
    const auto list = History().List(file.string());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].state, eUndoState::Pending);

    // A record cut in the middle of its last range (saved but never written over) is
    // undone from the whole records before it.
    {
        std::FILE* f = std::fopen(History().RecordPath(list[0].id).c_str(), "ab");
        ASSERT_TRUE(f);
        const uint8_t torn[5] = {1, 2, 3, 4, 5};
        std::fwrite(torn, 1, sizeof torn, f);
        std::fclose(f);
    }
    auto history = History();
    const tUndoResult r = history.Undo(file.string());
    EXPECT_TRUE(r.done) << r.message;
    EXPECT_EQ(ReadAll(file), original);
}

}  // namespace
}  // namespace quillon::test
