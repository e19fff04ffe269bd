// The undo history at the level of its API: records of what an in-place change overwrote,
// restored in the reverse order of the changes, refused when the bytes are no longer what
// the change wrote, and never leaving a change made without its record.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/undo_history.h"
#include "core/binary_file.h"
#include "core/content_hash.h"
#include "core/io_threads.h"
#include "patch/patch_format.h"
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


// Ranges one byte apart, as a patch's records skip each unchanged byte, are one range; ranges
// farther apart are as many ranges, and an index of any size is read back and undone.
TEST_F(UndoHistory, AChangeOfManyRangesStaysUndoable) {
    struct tCase {
        uint64_t step;  // from the start of one 1-byte range to the next
        uint64_t ranges;
        size_t expectedRanges;
    };
    // The file's hash, read in large pieces: the files here are tens of MiB.
    auto hashOfFile = [&] {
        cBinaryFile f(file.string(), cBinaryFile::eMode::Read);
        std::vector<uint8_t> buf(size_t(1) << 20);
        cContentHash hash;
        for (size_t n; (n = f.Read(buf.data(), buf.size())) > 0;) hash.Add(buf.data(), n);
        return hash.Value();
    };
    // 34: the unchanged bytes between two ranges one more than are saved with them.
    for (const tCase c : {tCase{2, 500000, 1}, tCase{34, 620000, 620000}}) {
        SCOPED_TRACE(c.step);
        WriteAll(file, Pattern(size_t(c.step * c.ranges), 3));
        const auto original = ReadAll(file);
        const uint64_t originalHash = hashOfFile();
        {
            cUndoChange change(History(), file.string(), "Apply patch big.tol");
            for (uint64_t i = 0; i < c.ranges; ++i) ASSERT_TRUE(change.Add(i * c.step, 1)) << change.Error();
            ASSERT_TRUE(change.Save()) << change.Error();
            cBinaryFile f(file.string(), cBinaryFile::eMode::ReadWrite);
            for (uint64_t i = 0; i < c.ranges; ++i) {
                const uint8_t b = uint8_t(original[i * c.step] ^ 0xFF);
                ASSERT_TRUE(f.Seek(int64_t(i * c.step)) && f.Write(&b, 1) == 1);
            }
            ASSERT_TRUE(f.Close());
            ASSERT_TRUE(change.Commit()) << change.Error();
        }
        const auto list = History().List(file.string());
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].ranges.size(), c.expectedRanges);
        if (c.expectedRanges > 1) {
            EXPECT_GT(fs::file_size(History().IndexPath(list[0].id)), uint64_t(16) << 20);
        }
        auto history = History();
        const tUndoResult r = history.Undo(file.string());
        EXPECT_TRUE(r.done) << r.message;
        EXPECT_EQ(hashOfFile(), originalHash);
        EXPECT_EQ(HistoryFiles(), 0u);
    }
}

// The checks of a change of several large ranges, read back on the calling thread or shared
// out among the I/O threads: each range keeps its own check, so undo restores the exact bytes,
// and a byte changed later in one range is found in that range and no other.
TEST_F(UndoHistory, TheChecksOfManyLargeRangesBelongToTheirRanges) {
    constexpr uint64_t kRangeBytes = 1 << 20;
    constexpr uint64_t kRanges = 9;
    constexpr uint64_t kStep = kRangeBytes + 4096;  // the ranges stay apart
    struct tCase {
        int threads;
        int touched;  // the range another program writes into afterwards, -1: none
    };
    for (const tCase c : {tCase{0, -1}, tCase{4, -1}, tCase{0, 6}, tCase{4, 0}, tCase{4, 6}, tCase{3, 8}}) {
        SCOPED_TRACE(::testing::Message() << c.threads << " threads, range " << c.touched);
        SetIoThreads(c.threads);
        WriteAll(file, Pattern(size_t(kStep * kRanges), 4));
        const auto original = ReadAll(file);
        {
            cUndoChange change(History(), file.string(), "Import objects");
            for (uint64_t i = 0; i < kRanges; ++i) ASSERT_TRUE(change.Add(i * kStep, kRangeBytes)) << change.Error();
            ASSERT_TRUE(change.Save()) << change.Error();
            for (uint64_t i = 0; i < kRanges; ++i) WriteInPlace(file, i * kStep, Pattern(size_t(kRangeBytes), uint8_t(10 + i)));
            ASSERT_TRUE(change.Commit()) << change.Error();
        }
        const auto list = History().List(file.string());
        ASSERT_EQ(list.size(), 1u);
        ASSERT_EQ(list[0].ranges.size(), kRanges);
        for (const auto& r : list[0].ranges) {
            std::vector<uint8_t> now(size_t(r.length));
            cBinaryFile f(file.string(), cBinaryFile::eMode::Read);
            ASSERT_TRUE(f.Seek(int64_t(r.offset)) && f.Read(now.data(), now.size()) == now.size());
            EXPECT_EQ(r.check, [&] {
                cContentHash h;
                h.Add(now.data(), now.size());
                return h.Hex();
            }()) << r.offset;
        }
        if (c.touched >= 0) WriteInPlace(file, uint64_t(c.touched) * kStep + 100, {0x5A});
        auto history = History();
        const tUndoResult r = history.Undo(file.string());
        if (c.touched < 0) {
            EXPECT_TRUE(r.done) << r.message;
            EXPECT_EQ(ReadAll(file), original);
        } else {
            EXPECT_FALSE(r.done);
            EXPECT_NE(r.message.find("at offset " + std::to_string(uint64_t(c.touched) * kStep) + " of"),
                      std::string::npos)
                << r.message;
            fs::remove_all(dir / "history");
        }
    }
    SetIoThreads(0);
}

// The old bytes of a change of thousands of ranges (an import of thousands of textures) go
// into the record in a few large writes, not one for each range, and are undone exactly.
TEST_F(UndoHistory, ARecordOfThousandsOfRangesIsWrittenInAFewWrites) {
    constexpr uint64_t kRanges = 2000, kRangeBytes = 4096, kStep = kRangeBytes + 64;  // apart: not joined
    WriteAll(file, Pattern(size_t(kStep * kRanges), 6));
    const auto original = ReadAll(file);
    {
        cUndoChange change(History(), file.string(), "Import textures (2000 textures)");
        cFaultInjector::Reset();
        for (uint64_t i = 0; i < kRanges; ++i) ASSERT_TRUE(change.Add(i * kStep, kRangeBytes)) << change.Error();
        ASSERT_TRUE(change.Save()) << change.Error();
        // About 8 MiB of records, and the index: far fewer writes than ranges.
        EXPECT_LT(cFaultInjector::Calls(cFaultInjector::Write), 40);
        cBinaryFile f(file.string(), cBinaryFile::eMode::ReadWrite);
        const auto bytes = Pattern(size_t(kRangeBytes), 7);
        for (uint64_t i = 0; i < kRanges; ++i)
            ASSERT_TRUE(f.Seek(int64_t(i * kStep)) && f.Write(bytes.data(), bytes.size()) == bytes.size());
        ASSERT_TRUE(f.Close());
        ASSERT_TRUE(change.Commit()) << change.Error();
    }
    ASSERT_EQ(History().List(file.string()).front().ranges.size(), size_t(kRanges));
    auto history = History();
    const tUndoResult r = history.Undo(file.string());
    EXPECT_TRUE(r.done) << r.message;
    EXPECT_EQ(ReadAll(file), original);
}

// What a killed writer left is removed by the next change once it is old enough to be no
// other process's change being started; an index that cannot be parsed goes with its record.
TEST_F(UndoHistory, TheNextChangeRemovesWhatAKilledWriterLeft) {
    Change("first", {{0, Pattern(100, 2)}});
    const fs::path folder = dir / "history";
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* name : {"90.tol", "91.json.quillon.part", "92.json.quillon3.part", "93.tol"}) {
        WriteAll(folder / name, Pattern(200, 1));
        fs::last_write_time(folder / name, old);
    }
    WriteAll(folder / "95.tol", Pattern(200, 1));  // young: another process may be starting it
    WriteAll(folder / "93.json", {'{', '"', 'n'});  // cut off: cannot be parsed
    Change("second", {{200, Pattern(100, 3)}});
    for (const char* name : {"90.tol", "91.json.quillon.part", "92.json.quillon3.part", "93.tol", "93.json"})
        EXPECT_FALSE(fs::exists(folder / name)) << name;
    EXPECT_TRUE(fs::exists(folder / "95.tol"));
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"second", "first"}));
}

// A record that does not match its index is refused as damaged before anything is written:
// the entry stays, and the file keeps the bytes the change wrote.
TEST_F(UndoHistory, ADamagedRecordIsRefusedWritingNothing) {
    struct tCase {
        const char* what;
        void (*damage)(const fs::path& record);
    };
    const tCase cases[] = {
        {"a record's offset moved",
         [](const fs::path& record) {
             auto bytes = ReadAll(record);
             bytes[kPatchRecordStart + 1] ^= 0x01;  // 256 bytes further
             WriteAll(record, bytes);
         }},
        {"the last record cut off whole",
         [](const fs::path& record) { fs::resize_file(record, fs::file_size(record) - PpfRecordHead::kBytes - 50); }},
        {"a record appended", [](const fs::path& record) {
             auto bytes = ReadAll(record);
             uint8_t head[PpfRecordHead::kBytes];
             PpfRecordHead{5000, 4}.Build(head);
             bytes.insert(bytes.end(), head, head + sizeof head);
             bytes.insert(bytes.end(), 4, 0xEE);
             WriteAll(record, bytes);
         }}};
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(file, Pattern(20000, 1));
        Change("Import object car.xpr", {{1000, Pattern(600, 7)}, {9000, Pattern(50, 8)}});
        const auto changed = ReadAll(file);
        auto history = History();
        const auto entry = history.Newest(file.string());
        ASSERT_TRUE(entry);
        c.damage(history.RecordPath(entry->id));
        const tUndoResult r = history.Undo(file.string());
        EXPECT_FALSE(r.done);
        EXPECT_EQ(r.message.rfind("Cannot undo \"Import object car.xpr\": its undo record " +
                                      history.RecordPath(entry->id) + " is damaged: ",
                                  0),
                  0u)
            << r.message;
        EXPECT_NE(r.message.find("\rNothing was written."), std::string::npos) << r.message;
        EXPECT_EQ(ReadAll(file), changed);
        EXPECT_EQ(ListedNames(), std::vector<std::string>{"Import object car.xpr"});
        fs::remove_all(dir / "history");
    }
}

// An index whose record length is shorter than a record's header is damaged, and the refusal
// says so rather than comparing it with the record's real length.
TEST_F(UndoHistory, AnIndexOfATooShortRecordLengthIsRefusedAsDamaged) {
    Change("Import object car.xpr", {{1000, Pattern(600, 7)}});
    const auto changed = ReadAll(file);
    auto history = History();
    const fs::path index = fs::path(history.RecordPath(history.Newest(file.string())->id)).replace_extension(".json");
    auto text = ReadAll(index);
    std::string json(text.begin(), text.end());
    const size_t at = json.find("\"rangesFill\": ");
    ASSERT_NE(at, std::string::npos) << json;
    const size_t from = at + std::string("\"rangesFill\": ").size();
    json.replace(from, json.find(',', from) - from, "1");
    WriteAll(index, std::vector<uint8_t>(json.begin(), json.end()));
    const tUndoResult r = History().Undo(file.string());
    EXPECT_FALSE(r.done);
    EXPECT_NE(r.message.find("is damaged: its index gives it 1 bytes, fewer than its header takes."), std::string::npos)
        << r.message;
    EXPECT_EQ(ReadAll(file), changed);
}

// A change cut off after its ranges were saved: a record cut back past what its index
// knew was saved is refused; one cut only in the part saved after that is undone.
TEST_F(UndoHistory, ACutOffChangeWithACutRecordIsRefused) {
    const auto original = ReadAll(file);
    auto cutOff = [&] {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            cUndoChange* change = new cUndoChange(History(), file.string(), "Apply multiple patches");
            bool ok = change->Keep(500, 700) && change->Keep(9000, 50);
            if (ok) {
                cBinaryFile f(file.string(), cBinaryFile::eMode::ReadWrite);
                const auto bytes = Pattern(700, 9);
                ok = f.Seek(500) && f.Write(bytes.data(), bytes.size()) == bytes.size() && f.Flush();
            }
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    // The first range is 3 records: 255, 255 and 190 bytes.
    const uint64_t firstSaved = kPatchRecordStart + 3 * PpfRecordHead::kBytes + 700;
    for (const uint64_t cut : {uint64_t(kPatchRecordStart), uint64_t(kPatchRecordStart) + PpfRecordHead::kBytes + 255}) {
        SCOPED_TRACE(cut);
        WriteAll(file, original);
        cutOff();
        const fs::path record = History().RecordPath(History().Newest(file.string())->id);
        fs::resize_file(record, cut);
        const auto changed = ReadAll(file);
        auto history = History();
        const tUndoResult r = history.Undo(file.string());
        EXPECT_FALSE(r.done);
        EXPECT_NE(r.message.find("its undo record " + record.string() + " is damaged"), std::string::npos)
            << r.message;
        EXPECT_EQ(ReadAll(file), changed);
        fs::remove_all(dir / "history");
    }
    // The second range was saved after the index last listed the saved ranges, and never
    // written over: without it, the first is still restored.
    WriteAll(file, original);
    cutOff();
    fs::resize_file(History().RecordPath(History().Newest(file.string())->id), firstSaved);
    auto history = History();
    const tUndoResult r = history.Undo(file.string());
    EXPECT_TRUE(r.done) << r.message;
    EXPECT_EQ(ReadAll(file), original);
}

// The limits hold for each file: a script's changes of other files leave a file's history,
// until all of them together pass four times the byte limit, when the oldest go first.
TEST_F(UndoHistory, EachFileKeepsItsOwnHistory) {
    const tUndoLimits limits{true, 3, 10 * 1024};
    const fs::path mine = file;
    auto changeOf = [&](const fs::path& path, const std::string& name, size_t bytes) {
        if (!fs::exists(path)) WriteAll(path, Pattern(20000, 2));
        file = path;
        Change(name, {{0, Pattern(bytes, uint8_t(name.size()))}}, limits);
        file = mine;
    };
    for (int i = 0; i < 4; ++i) changeOf(mine, "mine " + std::to_string(i), 50);
    for (int f = 0; f < 5; ++f)
        for (int i = 0; i < 4; ++i) changeOf(dir / ("script" + std::to_string(f)), "script " + std::to_string(i), 50);
    EXPECT_EQ(ListedNames(limits), (std::vector<std::string>{"mine 3", "mine 2", "mine 1"}));
    for (int f = 0; f < 5; ++f)
        EXPECT_EQ(History(limits).List((dir / ("script" + std::to_string(f))).string()).size(), 3u) << f;

    // Records of about 6.2 KiB in seven more files pass the 40 KiB over all files.
    for (int f = 0; f < 7; ++f) changeOf(dir / ("big" + std::to_string(f)), "big", 6000);
    uint64_t total = 0;
    for (const auto& e : History(limits).All()) total += e.recordBytes;
    EXPECT_LE(total, uint64_t(40) * 1024);
    EXPECT_TRUE(ListedNames(limits).empty());
    EXPECT_EQ(History(limits).List((dir / "big6").string()).size(), 1u);
}

// The index as earlier releases wrote it (an object for each range) is still undone, and
// still checked against its record.
TEST_F(UndoHistory, AnIndexOfAnEarlierReleaseIsStillUndone) {
    const auto original = ReadAll(file);
    for (const bool damage : {true, false}) {
        SCOPED_TRACE(damage);
        Change("Import object car.xpr", {{100, Pattern(300, 7)}, {19000, Pattern(1000, 9)}});
        auto history = History();
        const auto e = history.Newest(file.string());
        ASSERT_TRUE(e);
        auto identity = [](const tFileIdentity& id) {
            return nlohmann::json{{"device", id.device}, {"inode", id.inode}, {"size", id.size}, {"mtimeNs", id.mtimeNs}};
        };
        nlohmann::json ranges = nlohmann::json::array();
        for (const auto& r : e->ranges) ranges.push_back({{"offset", r.offset}, {"length", r.length}, {"check", r.check}});
        const nlohmann::json index = {{"name", e->name},         {"path", e->path},
                                      {"state", "done"},         {"time", e->time},
                                      {"before", identity(e->before)}, {"after", identity(e->after)},
                                      {"recordBytes", e->recordBytes}, {"ranges", ranges}};
        const std::string text = index.dump(1) + "\n";
        WriteAll(history.IndexPath(e->id), std::vector<uint8_t>(text.begin(), text.end()));
        if (damage) fs::resize_file(history.RecordPath(e->id), e->recordBytes - PpfRecordHead::kBytes - 235);
        const tUndoResult r = history.Undo(file.string());
        EXPECT_EQ(r.done, !damage) << r.message;
        EXPECT_EQ(ReadAll(file) == original, !damage);
        if (damage) fs::remove_all(dir / "history");
        WriteAll(file, original);
    }
}

}  // namespace
}  // namespace quillon::test
