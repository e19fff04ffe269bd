#include <gtest/gtest.h>

#include <filesystem>

#include "core/afs_file.h"
#include "core/afs_writer.h"
#include "core/binary_file.h"
#include "core/byte_source.h"
#include "core/le.h"
#include "support/afs_builder.h"
#include "support/object_fixtures.h"

using namespace quillon;
using namespace quillon::fixture;
using quillon::objtest::Pattern;
using quillon::objtest::WriteAll;
namespace fs = std::filesystem;
using eResult = cAfsWriter::eResult;

namespace {

std::vector<AfsDirEntry> Directory(const std::vector<std::vector<uint8_t>>& objects) {
    std::vector<AfsDirEntry> dir(objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
        dir[i].SetName("object" + std::to_string(i) + ".bin");
        dir[i].year = uint16_t(2000 + i);
        dir[i].length = uint32_t(objects[i].size());
    }
    return dir;
}

}  // namespace

// The three ways into a file (objects given, objects copied by the writer from another file,
// objects written by the caller at ObjectAt() and announced with EndObject), a sink in memory
// that is no file, and the bytes written to memory are the same archive, and the reader finds
// every piece where the writer put it. The writer writes at its own offsets: the file's
// position is never used nor moved. The last object is larger than the writer's stage, so
// its bytes and zeros cross the stage's ends.
TEST(AfsWriter, FileAndMemoryGiveTheSameArchive) {
    const fs::path dir = TempDir("afs_writer");
    const std::vector<std::vector<uint8_t>> objects = {std::vector<uint8_t>(100, 1), std::vector<uint8_t>(2048, 2),
                                                       {}, std::vector<uint8_t>(3001, 4),
                                                       Pattern(cAfsWriter::kStageBytes + 5000, 9)};
    const std::vector<AfsDirEntry> entries = Directory(objects);
    // The objects one after the other in a file, for the writer to copy from.
    const fs::path source = dir / "objects.bin";
    std::vector<uint64_t> sourceAt;
    {
        std::vector<uint8_t> all(7, 0xee);  // not at 0, so that offsets matter
        for (const auto& o : objects) {
            sourceAt.push_back(all.size());
            all.insert(all.end(), o.begin(), o.end());
        }
        WriteAll(source, all);
    }
    enum eWay { kGiven, kCopied, kAnnounced };
    for (bool withDirectory : {true, false}) {
        SCOPED_TRACE(withDirectory ? "with a directory" : "without a directory");
        std::vector<uint8_t> memory;
        cAfsWriter toMemory(memory, 5);
        ASSERT_EQ(toMemory.Begin({'A', 'F', 'S', 0}), eResult::Ok);
        for (const auto& o : objects) ASSERT_EQ(toMemory.AddObject(o.data(), uint32_t(o.size())), eResult::Ok);
        ASSERT_EQ(toMemory.Finish(withDirectory ? &entries : nullptr, 0xdeadbeef), eResult::Ok);

        {
            SCOPED_TRACE("a sink in memory");
            cMemorySource sink;
            cAfsWriter toSink(sink, 5);
            ASSERT_EQ(toSink.Begin({'A', 'F', 'S', 0}), eResult::Ok);
            for (const auto& o : objects) ASSERT_EQ(toSink.AddObject(o.data(), uint32_t(o.size())), eResult::Ok);
            ASSERT_EQ(toSink.Finish(withDirectory ? &entries : nullptr, 0xdeadbeef), eResult::Ok);
            EXPECT_EQ(toSink.Written(), memory.size());
            EXPECT_EQ(sink.Bytes(), memory);
        }

        const fs::path path = dir / "a.afs";
        for (eWay way : {kGiven, kCopied, kAnnounced}) {
            SCOPED_TRACE(way == kGiven ? "given" : way == kCopied ? "copied" : "announced");
            {
                cBinaryFile from(source.string(), cBinaryFile::eMode::Read);
                cBinaryFile out(path.string(), cBinaryFile::eMode::Create);
                // A position far from every offset the writer writes at: it stays.
                ASSERT_TRUE(out.Seek(77));
                cAfsWriter toFile(out, 5);
                ASSERT_EQ(toFile.Begin({'A', 'F', 'S', 0}), eResult::Ok);
                for (size_t i = 0; i < objects.size(); ++i) {
                    const auto& o = objects[i];
                    if (way == kGiven) {
                        ASSERT_EQ(toFile.AddObject(o.data(), uint32_t(o.size())), eResult::Ok);
                    } else if (way == kCopied) {
                        ASSERT_EQ(toFile.CopyObject(from, sourceAt[i], uint32_t(o.size())), eResult::Ok);
                    } else {
                        uint32_t at = 0;
                        ASSERT_EQ(toFile.ObjectAt(at), eResult::Ok);
                        ASSERT_EQ(out.WriteAt(at, o.data(), o.size()), o.size());
                        ASSERT_EQ(toFile.EndObject(uint32_t(o.size())), eResult::Ok);
                    }
                }
                ASSERT_EQ(toFile.Finish(withDirectory ? &entries : nullptr, 0xdeadbeef), eResult::Ok);
                EXPECT_EQ(toFile.Written(), memory.size());
                EXPECT_EQ(out.Tell(), 77);
                ASSERT_TRUE(out.Close());
            }
            ASSERT_EQ(ReadBytes(path), memory);
        }

        const std::vector<uint32_t> offsets = {0x80000, 0x80800, 0x81000, 0x81000, 0x82000};
        const uint32_t dirAt = 0x183800;  // object 4 ends at 0x183388
        EXPECT_EQ(memory.size(), 0x184000u);  // the directory's 240 bytes fit before the end alignment
        EXPECT_EQ(le::U32(&memory[0x7fff8]), withDirectory ? dirAt : 0u);
        EXPECT_EQ(le::U32(&memory[0x7fffc]), 0xdeadbeefu);
        cBinaryFile in(path.string(), cBinaryFile::eMode::Read);
        cAfsFile afs;
        const tReadResult r = afs.Load(in);
        ASSERT_TRUE(r.IsOk()) << r.reason;
        EXPECT_EQ(afs.HasDirectory(), withDirectory);
        for (uint32_t i = 0; i < 5; ++i) {
            EXPECT_EQ(afs.Table()[i].offset, offsets[i]) << i;
            EXPECT_EQ(afs.Table()[i].size, objects[i].size()) << i;
            EXPECT_TRUE(std::equal(objects[i].begin(), objects[i].end(), memory.begin() + offsets[i])) << i;
            if (withDirectory) {
                EXPECT_EQ(afs.Directory()[i].Name(), entries[i].Name()) << i;
            }
        }
        // Padding is zeros: after object 0 up to object 1, after object 4 up to the directory.
        EXPECT_TRUE(std::all_of(memory.begin() + 0x80000 + 100, memory.begin() + 0x80800, [](uint8_t b) { return !b; }));
        EXPECT_TRUE(std::all_of(memory.begin() + 0x82000 + objects[4].size(), memory.begin() + dirAt,
                                [](uint8_t b) { return !b; }));
    }
    fs::remove_all(dir);
}

// A source that ends before the object does is told as such, apart from a failed write.
TEST(AfsWriter, CopyObjectTellsASourceThatEndsEarly) {
    const fs::path dir = TempDir("afs_writer_short");
    WriteAll(dir / "short.bin", Pattern(100, 3));
    cBinaryFile from((dir / "short.bin").string(), cBinaryFile::eMode::Read);
    std::vector<uint8_t> memory;
    cAfsWriter toMemory(memory, 1);
    cBinaryFile out((dir / "a.afs").string(), cBinaryFile::eMode::Create);
    cAfsWriter toFile(out, 1);
    for (cAfsWriter* writer : {&toMemory, &toFile}) {
        ASSERT_EQ(writer->Begin({'A', 'F', 'S', 0}), eResult::Ok);
        EXPECT_EQ(writer->CopyObject(from, 50, 100), eResult::ReadShort);
    }
    fs::remove_all(dir);
}

// Header and table must end before the pointer, and the pointer before object 0; calls out
// of order are refused without writing.
TEST(AfsWriter, RefusesLayoutsThatDoNotHoldTheTableAndCallsOutOfOrder) {
    struct tCase {
        const char* what;
        uint32_t firstOffset;
        eAfsPointer pointer;
        uint32_t count;
        bool holds;
    };
    const std::vector<tCase> cases = {
        {"the rebuild's most objects", 0x80000, eAfsPointer::BeforeFirst, 65534, true},
        {"one more", 0x80000, eAfsPointer::BeforeFirst, 65535, false},
        {"pointer right before object 0", 0x40, eAfsPointer::BeforeFirst, 6, true},
        {"table over that pointer", 0x40, eAfsPointer::BeforeFirst, 7, false},
        {"object 0 below 8", 4, eAfsPointer::BeforeFirst, 0, false},
        {"pointer right after the table", 0x40, eAfsPointer::AfterTable, 6, true},
        {"no room after the table", 0x40, eAfsPointer::AfterTable, 7, false},
        {"no pointer, object 0 right after the table", 0x40, eAfsPointer::None, 7, true},
        {"no pointer, table into object 0", 0x40, eAfsPointer::None, 8, false},
    };
    for (const auto& c : cases) {
        tAfsWriteLayout layout;
        layout.firstOffset = c.firstOffset;
        layout.pointer = c.pointer;
        EXPECT_EQ(layout.Holds(c.count), c.holds) << c.what;
        if (c.holds) continue;
        std::vector<uint8_t> out;
        cAfsWriter writer(out, c.count, layout);
        EXPECT_EQ(writer.Begin({'A', 'F', 'S', 0}), eResult::Misused) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }

    std::vector<uint8_t> out;
    const std::vector<uint8_t> bytes(10, 7);
    cAfsWriter writer(out, 2, tAfsWriteLayout{0x40, 16, 16, eAfsPointer::BeforeFirst});
    uint32_t at = 0;
    EXPECT_EQ(writer.ObjectAt(at), eResult::Misused);  // before Begin
    ASSERT_EQ(writer.Begin({'A', 'F', 'S', 0}), eResult::Ok);
    EXPECT_EQ(writer.Begin({'A', 'F', 'S', 0}), eResult::Misused);
    ASSERT_EQ(writer.AddObject(bytes.data(), 10), eResult::Ok);
    EXPECT_EQ(writer.Finish(nullptr, 0), eResult::Misused);  // one object is missing
    ASSERT_EQ(writer.AddObject(bytes.data(), 10), eResult::Ok);
    EXPECT_EQ(writer.AddObject(bytes.data(), 10), eResult::Misused);  // one too many
    const std::vector<AfsDirEntry> one(1);
    EXPECT_EQ(writer.Finish(&one, 0), eResult::Misused);  // a directory of the wrong size
    EXPECT_EQ(writer.Finish(nullptr, 0), eResult::Ok);
    EXPECT_EQ(writer.Table().size(), 2u);
}

// Offsets are 32 bits: an object that would start past 4 GiB, and an archive whose end
// would lie there, are refused. The objects are announced without being written, so the
// file stays small.
TEST(AfsWriter, RefusesOffsetsPast4GiB) {
    const fs::path dir = TempDir("afs_writer_large");
    for (uint32_t count : {2u, 1u}) {
        cBinaryFile out((dir / "big.afs").string(), cBinaryFile::eMode::Create);
        cAfsWriter writer(out, count);
        ASSERT_EQ(writer.Begin({'A', 'F', 'S', 0}), eResult::Ok);
        ASSERT_EQ(writer.EndObject(UINT32_MAX - 0x80000), eResult::Ok);  // ends at 4 GiB - 1, padded to 4 GiB
        uint32_t at = 0;
        if (count == 2) {
            EXPECT_EQ(writer.ObjectAt(at), eResult::TooLarge);
            EXPECT_EQ(writer.EndObject(1), eResult::TooLarge);
        } else {
            EXPECT_EQ(writer.Finish(nullptr, 0), eResult::TooLarge);
        }
    }
    fs::remove_all(dir);
}
