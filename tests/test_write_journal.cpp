// The write journal under cBinaryFile: what it records, and a dry run that keeps every write
// from the disk while the program reads back what it wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "core/atomic_file.h"
#include "core/binary_file.h"
#include "core/write_journal.h"
#include "support/object_fixtures.h"

namespace quillon::test {
namespace {

using objtest::cTempDir;
using objtest::Pattern;
using objtest::ReadAll;
using objtest::WriteAll;
namespace fs = std::filesystem;

// The journal is started and stopped through static calls, so a test must not leave it running for
// the next one. The destructor stops it even when a failed ASSERT returns early. Declare the guard
// before the streams it should cover, so that it is destroyed after them.
struct tJournalOn {
    explicit tJournalOn(bool dry) { cWriteJournal::Start(dry); }
    ~tJournalOn() { cWriteJournal::Stop(); }
};

// Shrinks the result to the count Read returned, so a read across the end of the file compares as
// a shorter vector instead of one padded with zeros.
std::vector<uint8_t> ReadBack(cBinaryFile& f, int64_t at, size_t n) {
    std::vector<uint8_t> out(n);
    EXPECT_TRUE(f.Seek(at));
    out.resize(f.Read(out.data(), n));
    return out;
}

TEST(WriteJournal, RecordsRangesPerFileAndWritesThem) {
    cTempDir tmp;
    const auto path = (tmp / "a.bin").string();
    WriteAll(path, Pattern(100, 1));
    tJournalOn on(false);
    {
        cBinaryFile f(path, cBinaryFile::eMode::ReadWrite);
        const uint8_t b[4] = {9, 9, 9, 9};
        ASSERT_TRUE(f.Seek(10));
        f.Write(b, 4);
        f.Write(b, 4);  // touches the first range: one range 10..18
        // The gap between 18 and 50 is what forces a second range; a write at 18 would have grown
        // the first.
        ASSERT_TRUE(f.Seek(50));
        f.Write(b, 2);
        cBinaryFile g((tmp / "new.bin").string(), cBinaryFile::eMode::Create);
        g.Write(b, 4);
    }
    // Both streams have been closed by the end of the block above, while the journal is still
    // running, so the list and the disk can be compared in their final state.
    const auto files = cWriteJournal::Files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_FALSE(files[0].created);
    ASSERT_EQ(files[0].ranges.size(), 2u);
    EXPECT_EQ(files[0].ranges[0].offset, 10u);
    EXPECT_EQ(files[0].ranges[0].bytes, 8u);
    EXPECT_EQ(files[0].ranges[1].offset, 50u);
    // Bytes() sums the ranges: 8 at offset 10 plus 2 at offset 50.
    EXPECT_EQ(files[0].Bytes(), 10u);
    EXPECT_TRUE(files[1].created);
    EXPECT_EQ(files[1].Bytes(), 4u);
    // Offset 12 lies inside the first range, so the 9 shows that a run that is not dry does reach
    // the disk.
    EXPECT_EQ(ReadAll(path)[12], 9);
    EXPECT_EQ(ReadAll(tmp / "new.bin").size(), 4u);
}

TEST(WriteJournal, DryRunKeepsTheDiskAsItWasAndReadsBackWhatItWrote) {
    cTempDir tmp;
    const auto path = (tmp / "a.bin").string();
    const auto before = Pattern(100, 1);
    WriteAll(path, before);
    {
        // The guard lives in this inner block so that the journal has stopped, and the streams are
        // gone, before the disk is checked below.
        tJournalOn on(true);
        cBinaryFile f(path, cBinaryFile::eMode::ReadWrite);
        const std::vector<uint8_t> b(8, 0xEE);
        ASSERT_TRUE(f.Seek(96));
        ASSERT_EQ(f.Write(b.data(), b.size()), b.size());  // 4 bytes past the end
        EXPECT_EQ(f.Length(), 104);
        ASSERT_TRUE(f.Seek(20));
        f.Write(b.data(), 2);
        // Another stream of the same file, under another spelling of its path, sees the writes.
        cBinaryFile g((tmp / "." / "a.bin").string(), cBinaryFile::eMode::Read);
        // The slice covers offsets 18 to 23, so its elements 2 and 3 are offsets 20 and 21, the
        // two bytes just written.
        std::vector<uint8_t> expect(before.begin() + 18, before.begin() + 24);
        expect[2] = expect[3] = 0xEE;
        EXPECT_EQ(ReadBack(g, 18, 6), expect);
        // Ten bytes are asked for at 98, but the file now ends at 104, so six come back: two that
        // replaced old bytes and four that extended the file.
        EXPECT_EQ(ReadBack(g, 98, 10), std::vector<uint8_t>(6, 0xEE));
        EXPECT_EQ(g.Write(b.data(), 1), 0u);  // opened for reading: takes no writes

        // A created file is counted, never made; renamed, only its record moves.
        cBinaryFile n((tmp / "out.part").string(), cBinaryFile::eMode::CreateNew);
        ASSERT_TRUE(n.IsOpen());
        n.Write(b.data(), b.size());
        EXPECT_TRUE(n.Close());
        std::error_code ec;
        EXPECT_TRUE(RenameFile((tmp / "out.part").string(), (tmp / "out.bin").string(), ec));
        // This file is written outside the journal: it is on the disk at the end and missing from
        // the list of two. RenameFile has no record to move for it and must not touch the real
        // file either.
        WriteAll(tmp / "other.bin", Pattern(4, 2));
        EXPECT_FALSE(RenameFile((tmp / "other.bin").string(), (tmp / "b.bin").string(), ec));  // not the run's
        const auto files = cWriteJournal::Files();
        ASSERT_EQ(files.size(), 2u);
        // Eight bytes at 96 and two at 20.
        EXPECT_EQ(files[0].Bytes(), 10u);
        EXPECT_EQ(files[1].path, (tmp / "out.bin").string());
        EXPECT_TRUE(files[1].created);
        EXPECT_EQ(files[1].Bytes(), 8u);
    }
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_FALSE(fs::exists(tmp / "out.part"));
    EXPECT_FALSE(fs::exists(tmp / "out.bin"));
    EXPECT_FALSE(fs::exists(tmp / "b.bin"));
    EXPECT_TRUE(fs::exists(tmp / "other.bin"));
}

TEST(WriteJournal, ExcludedFoldersAreNotRecorded) {
    cTempDir tmp;
    fs::create_directories(tmp / "state");
    tJournalOn on(false);
    cWriteJournal::Exclude((tmp / "state").string());
    const uint8_t b[1] = {1};
    // The stream is a temporary that dies at the end of the statement, so it is closed before the
    // list is read.
    cBinaryFile((tmp / "state" / "1.tol").string(), cBinaryFile::eMode::Create).Write(b, 1);
    cBinaryFile((tmp / "kept.bin").string(), cBinaryFile::eMode::Create).Write(b, 1);
    const auto files = cWriteJournal::Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, (tmp / "kept.bin").string());
}

// A temporary file given up (a write that failed) is removed, and so is its record: the
// journal tells only what is on the disk at the end. A file of the name made afterwards is
// recorded anew; a file put in place is recorded under its own name. The same for a target
// named relative to the current folder, as a script names it: a bare name keeps its record
// through the rename and loses it with the removed temporary file (the temporary file's
// name, gone from the disk, is still the same file's).
TEST(WriteJournal, AGivenUpTemporaryFileIsNoLongerRecorded) {
    struct tCwd {
        fs::path was = fs::current_path();
        ~tCwd() { fs::current_path(was); }
    } cwd;
    for (const char* named : {"", "out.bin", "./out.bin", "sub/../out.bin"}) {
        for (const bool dry : {false, true}) {
            cTempDir tmp;
            fs::create_directories(tmp / "sub");
            fs::current_path(tmp.Path());
            // "": the target by its absolute path.
            const std::string target = *named ? std::string(named) : (tmp / "out.bin").string();
            SCOPED_TRACE(target + (dry ? ", dry run" : ", real run"));
            tJournalOn on(dry);
            const uint8_t b[3] = {1, 2, 3};
            {
                cAtomicFile out;
                ASSERT_TRUE(out.Open(target));
                ASSERT_EQ(out.File().Write(b, 3), 3u);
                out.Abandon();
            }
            EXPECT_TRUE(cWriteJournal::Files().empty());
            cAtomicFile again;
            ASSERT_TRUE(again.Open(target));
            ASSERT_EQ(again.File().Write(b, 2), 2u);
            ASSERT_TRUE(again.Commit());
            const auto files = cWriteJournal::Files();
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(files[0].path, target);
            EXPECT_EQ(files[0].Bytes(), 2u);
            fs::current_path(cwd.was);
        }
    }
}

}  // namespace
}  // namespace quillon::test
