#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/afs_file.h"
#include "core/error.h"
#include "core/le.h"
#include "support/afs_builder.h"
#include "support/cat_builder.h"
#include "support/faulty_source.h"
#include "support/samples.h"

using namespace quillon;
using namespace quillon::fixture;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t fill) { return std::vector<uint8_t>(n, fill); }

// An archive on disk, open for reading and writing, loaded into a cAfsFile.
struct tLoaded {
    fs::path path;
    // Declared before afs, which keeps a pointer to it after Load; members are destroyed in
    // reverse order, so the stream outlives its user.
    cBinaryFile stream;
    cAfsFile afs;
    tReadResult rc;
    tLoaded(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) : path(dir / name) {
        WriteBytes(path, bytes);
        stream.Open(path.string(), cBinaryFile::eMode::ReadWrite);
        // The result is stored, not asserted, because several tests expect the load to be refused.
        rc = afs.Load(stream);
    }
};

class AfsFile : public ::testing::Test {
protected:
    // Named after the running test, which gtest has already set when it constructs the fixture, so
    // tests with different names do not share files.
    fs::path dir = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    void TearDown() override { fs::remove_all(dir); }
};

// The sizes cover the padding cases: 100 and 10 bytes fill part of a sector, 3000 needs two, and
// 2048 fills one exactly with no padding.
cAfsBuilder FourObjects() {
    cAfsBuilder b;
    b.Add("first.xpr", Bytes(100, 1)).Date(2003, 11, 2, 9, 8, 7);
    b.Add("second.cat", Bytes(3000, 2));
    b.Add("third.bin", Bytes(2048, 3));
    b.Add("fourth", Bytes(10, 4));
    return b;
}

}  // namespace

TEST_F(AfsFile, LoadsTheRebuildLayoutWithEveryField) {
    cAfsBuilder b = FourObjects();
    auto bytes = b.Build();
    tLoaded l(dir, "a.afs", bytes);
    ASSERT_EQ(l.rc.status, eReadStatus::Ok) << l.rc.reason;
    EXPECT_EQ(l.afs.Count(), 4u);
    EXPECT_EQ(l.afs.FileLength(), bytes.size());
    // The terms are the padded sizes: 100 becomes 2048, 3000 becomes 4096, 2048 stays and 10
    // becomes 2048, so the directory follows the last object at 0x82800.
    EXPECT_EQ(l.afs.DirectoryOffset(), 0x80000u + 2048 + 4096 + 2048 + 2048);
    const std::vector<uint32_t> offsets = {0x80000, 0x80800, 0x81800, 0x82000};
    const std::vector<uint32_t> sizes = {100, 3000, 2048, 10};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(l.afs.Table()[i].offset, offsets[i]);
        EXPECT_EQ(l.afs.Table()[i].size, sizes[i]);
        EXPECT_EQ(l.afs.Directory()[i].length, sizes[i]);
    }
    EXPECT_EQ(l.afs.Directory()[0].Name(), "first.xpr");
    EXPECT_EQ(l.afs.Directory()[3].Name(), "fourth");
    const AfsDirEntry& d = l.afs.Directory()[0];
    EXPECT_EQ(std::vector<int>({d.year, d.month, d.day, d.hour, d.minute, d.second}),
              std::vector<int>({2003, 11, 2, 9, 8, 7}));
    // A maximum size is the distance to the next object's offset, so object 1 has 0x81800 -
    // 0x80800 = 0x1000 for its 3000 bytes. The last object has no successor and is measured to the
    // end of the file.
    EXPECT_EQ(l.afs.MaxSizes(), (std::vector<uint32_t>{0x800, 0x1000, 0x800, uint32_t(bytes.size()) - 0x82000}));
    // The last object's maximum size runs over its padding and the directory to the file's end.
    EXPECT_GT(l.afs.MaxSizes()[3], l.afs.DirectoryOffset() + 4 * 48 - 0x82000 - 1);
    EXPECT_EQ(l.afs.GetTypeId(), 0xf0000002u);
    EXPECT_EQ(l.afs.Stream(), &l.stream);
}

TEST_F(AfsFile, MagicNeedsOnlyThreeBytes) {
    cAfsBuilder b(SmallAfsLayout());
    b.Add("x", "abc");
    for (char fourth : {'\0', ' ', 'Z', '\xff'}) {
        b.Layout().magic4 = fourth;
        tLoaded l(dir, "m.afs", b.Build());
        EXPECT_EQ(l.rc.status, eReadStatus::Ok) << int(fourth);
        // The fourth byte is not just ignored: it is kept as read.
        EXPECT_EQ(l.afs.Magic()[3], uint8_t(fourth));
    }
    auto lower = b.Build();
    lower[0] = 'a', lower[1] = 'f', lower[2] = 's';
    tLoaded l(dir, "lower.afs", lower);
    // A wrong magic, like the empty file below, means another format. A file that has the magic
    // but fails later is Damaged instead, as in the damage cases further down.
    EXPECT_EQ(l.rc.status, eReadStatus::NotThisFormat);
    EXPECT_EQ(l.afs.Count(), 0u);
    EXPECT_TRUE(l.afs.Table().empty());
    tLoaded empty(dir, "empty.afs", {});
    EXPECT_EQ(empty.rc.status, eReadStatus::NotThisFormat);
}

TEST_F(AfsFile, OneObjectMaxIsFileLengthMinusItsOffset) {
    // Header, one table entry and the pointer take 8 + 8 + 8 = 24 bytes, so they fit below 0x20.
    cAfsBuilder b(SmallAfsLayout(0x20));
    b.Add("only.bin", Bytes(5, 9));
    auto bytes = b.Build();
    tLoaded l(dir, "one.afs", bytes);
    ASSERT_EQ(l.rc.status, eReadStatus::Ok) << l.rc.reason;
    ASSERT_EQ(l.afs.MaxSizes().size(), 1u);
    EXPECT_EQ(l.afs.MaxSizes()[0], bytes.size() - 0x20);
}

TEST_F(AfsFile, OffsetsThatDoNotAscendWrapAround) {
    cAfsBuilder b(SmallAfsLayout());
    b.Add("a", Bytes(16, 1)).Add("b", Bytes(16, 2)).Add("c", Bytes(16, 3));
    auto bytes = b.Build();
    // Object 1 now lies before object 0 and object 2 beyond the end of the file.
    SetTableEntry(bytes, 1, 0x30, 16);
    SetTableEntry(bytes, 2, 0x20, 16);
    tLoaded l(dir, "wrap.afs", bytes);
    ASSERT_EQ(l.rc.status, eReadStatus::Ok) << l.rc.reason;
    // Object 0 stays at 0x40, so the distance is -0x10, kept as the unsigned 0xfffffff0. The load
    // still succeeds: code that uses a maximum size must be ready for such values.
    EXPECT_EQ(l.afs.MaxSizes()[0], uint32_t(0x30 - 0x40));
    EXPECT_EQ(l.afs.MaxSizes()[1], uint32_t(0x20 - 0x30));
    EXPECT_EQ(l.afs.MaxSizes()[2], uint32_t(bytes.size() - 0x20));
    SetTableEntry(bytes, 2, 0xfffffff0u, 16);
    tLoaded l2(dir, "wrap2.afs", bytes);
    ASSERT_EQ(l2.rc.status, eReadStatus::Ok);
    // Subtracting 0xfffffff0 in 32 bits is the same as adding 16, so the result is slightly more
    // than the file's length.
    EXPECT_EQ(l2.afs.MaxSizes()[2], uint32_t(bytes.size()) - 0xfffffff0u);
}

TEST_F(AfsFile, WriteDirectoryEntryChangesExactly48BytesAtItsPlace) {
    auto before = FourObjects().Build();
    tLoaded l(dir, "w.afs", before);
    ASSERT_EQ(l.rc.status, eReadStatus::Ok);
    // A copy, so the edits below reach the file only through WriteDirectoryEntry.
    AfsDirEntry e = l.afs.Directory()[3];
    e.SetName("renamed.dat");
    e.year = 2011, e.second = 59, e.length = 0x01020304;
    l.afs.WriteDirectoryEntry(e, 3);
    // Closes the stream before the file is read back, so that no written bytes are still waiting
    // in a buffer.
    l.stream.Close();
    auto after = ReadBytes(l.path);
    ASSERT_EQ(after.size(), before.size());
    auto expected = before;
    // Record 3 starts 3 x 48 = 144 bytes into the directory and ends at 192, the bounds checked
    // below.
    e.ToBytes(&expected[l.afs.DirectoryOffset() + 144]);
    EXPECT_EQ(after, expected);
    size_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
    // Guards against a test that proves nothing: if the edited record equalled the old one, the
    // comparison above would pass without any write.
    EXPECT_GT(changed, 0u);
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i]) {
            EXPECT_GE(i, l.afs.DirectoryOffset() + 144);
            EXPECT_LT(i, l.afs.DirectoryOffset() + 192);
        }
}

// Bytes handed over only to be read are read as a store's are, and a directory edit then has
// nowhere to go: it raises code 1, also right after the same archive was loaded from a store
// (which took the edit).
TEST_F(AfsFile, ASourceIsReadAndTakesNoDirectoryEdit) {
    const auto bytes = FourObjects().Build();
    cMemorySource store(bytes);
    cAfsFile afs;
    ASSERT_TRUE(afs.Load(store).IsOk());
    AfsDirEntry e = afs.Directory()[1];
    e.SetName("renamed.cat");
    afs.WriteDirectoryEntry(e, 1);
    EXPECT_NE(store.Bytes(), bytes);

    cByteView source(bytes);
    ASSERT_TRUE(afs.Load(source).IsOk());
    EXPECT_EQ(afs.Stream(), &source);
    EXPECT_EQ(afs.Count(), 4u);
    EXPECT_EQ(afs.Directory()[1].Name(), "second.cat");
    EXPECT_EQ(afs.Table()[3].offset, 0x82000u);
    try {
        afs.WriteDirectoryEntry(e, 1);
        FAIL();
    } catch (const cQuillonError& error) {
        EXPECT_EQ(error.Code(), 1);
    }
}

TEST_F(AfsFile, WriteDirectoryEntryWithoutStreamRaisesCode1) {
    // Never loaded, so it has no stream to write to.
    cAfsFile afs;
    try {
        afs.WriteDirectoryEntry(AfsDirEntry{}, 0);
        FAIL();
    } catch (const cQuillonError& e) {
        EXPECT_EQ(e.Code(), 1);
    }
}

// A failed directory write (its positioning or the write itself) has a name of its own but
// keeps the code 1 that users are shown.
TEST_F(AfsFile, FailedDirectoryWritesRaiseCode1) {
    const cFaultInjector::eOp ops[] = {cFaultInjector::Seek, cFaultInjector::Write};
    for (cFaultInjector::eOp op : ops) {
        SCOPED_TRACE(int(op));
        tLoaded l(dir, "f.afs", FourObjects().Build());
        ASSERT_EQ(l.rc.status, eReadStatus::Ok);
        // Stays 0 if nothing is thrown, which then fails the checks below.
        int code = 0;
        cFaultInjector::Reset();
        // Set only after the load, whose own seeks would otherwise use up the first operation that
        // is to fail.
        cFaultInjector::FailNth(op, 1);
        try {
            l.afs.WriteDirectoryEntry(l.afs.Directory()[1], 1);
        } catch (const cQuillonError& e) {
            code = e.Code();
        }
        // The injector is shared by the whole program, so it is cleared before anything else
        // touches a file.
        cFaultInjector::Reset();
        // Checked against the literal as well as the constant, so that changing the constant's
        // value fails here.
        EXPECT_EQ(code, 1);
        EXPECT_EQ(code, kErrArchiveWrite);
    }
}

// Each part varies one thing against the same base archive, and the neighbouring objects or an
// identical copy show that the rest still compares equal.
TEST_F(AfsFile, CompareObject) {
    cAfsBuilder b = FourObjects();
    tLoaded base(dir, "base.afs", b.Build());
    tLoaded same(dir, "same.afs", b.Build());
    ASSERT_TRUE(base.rc.IsOk());
    ASSERT_TRUE(same.rc.IsOk());
    for (uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(base.afs.CompareObject(i, same.afs)) << i;

    // Changed bytes in object 1 only.
    cAfsBuilder changed = FourObjects();
    // The last of the 3000 bytes, so a comparison that stops early would miss it.
    changed.Objects()[1].bytes[2999] = 0x77;
    tLoaded c(dir, "changed.afs", changed.Build());
    EXPECT_TRUE(base.afs.CompareObject(0, c.afs));
    EXPECT_FALSE(base.afs.CompareObject(1, c.afs));

    // Index equal to the other archive's count.
    cAfsBuilder shorter = FourObjects();
    // Leaves three objects, so index 3 is the first one that the other archive does not have.
    shorter.Objects().pop_back();
    tLoaded s(dir, "short.afs", shorter.Build());
    EXPECT_TRUE(base.afs.CompareObject(2, s.afs));
    EXPECT_FALSE(base.afs.CompareObject(3, s.afs));

    // Same bytes at another offset.
    cAfsBuilder moved = FourObjects();
    moved.Layout().firstOffset = 0x81000;
    tLoaded m(dir, "moved.afs", moved.Build());
    // The offset is part of the comparison: equal content elsewhere in the file does not count as
    // the same object.
    EXPECT_FALSE(base.afs.CompareObject(0, m.afs));

    // Directory lengths differ while the table sizes agree.
    cAfsBuilder len = FourObjects();
    len.Objects()[2].dirLength = 2047;
    tLoaded dl(dir, "len.afs", len.Build());
    EXPECT_EQ(dl.afs.Table()[2].size, base.afs.Table()[2].size);
    // The bytes and the table are unchanged, so the difference can only come from the directory's
    // lengths, 2048 against 2047.
    EXPECT_FALSE(base.afs.CompareObject(2, dl.afs));

    // Zero length compares equal without reading; a length past the end is a short read.
    cAfsBuilder zero = FourObjects();
    zero.Objects()[0].dirLength = 0;
    tLoaded z1(dir, "z1.afs", zero.Build()), z2(dir, "z2.afs", zero.Build());
    EXPECT_TRUE(z1.afs.CompareObject(0, z2.afs));
    zero.Objects()[3].dirLength = 0x100000;
    tLoaded p1(dir, "p1.afs", zero.Build()), p2(dir, "p2.afs", zero.Build());
    // The two files are identical, yet the 1 MiB length runs past their end. Bytes that cannot be
    // read must not count as equal.
    EXPECT_FALSE(p1.afs.CompareObject(3, p2.afs));
}

TEST_F(AfsFile, CompareObjectThroughOneSharedStream) {
    tLoaded a(dir, "a.afs", FourObjects().Build());
    cAfsFile again;
    // Both archives now read through one file position, so comparing has to seek before each read;
    // otherwise reading one object would move the place where the other is read.
    ASSERT_TRUE(again.Load(a.stream).IsOk());
    EXPECT_TRUE(a.afs.CompareObject(1, again));
}

TEST_F(AfsFile, DamagedArchivesAreRefusedWithAReason) {
    auto good = [] {
        cAfsBuilder b(SmallAfsLayout());
        b.Add("a.bin", Bytes(16, 1)).Add("b.bin", Bytes(16, 2));
        return b.Build();
    };
    struct tCase {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* reason;
    };
    // In the good image object 0 is at 0x40 and the directory pointer at 0x38. The wrapping count
    // matters because 0x05555556 x 48 is 0x100000020, which cut to 32 bits is a harmless looking
    // 0x20. A pointer 50 bytes before the end is inside the file, but the two records need 96
    // bytes.
    const std::vector<tCase> cases = {
        {"count 0", [](auto& v) { le::Put32(&v[4], 0); }, "no objects"},
        {"header cut", [](auto& v) { v.resize(6); }, "cut short"},
        {"huge count", [](auto& v) { le::Put32(&v[4], 0x10000000u); }, "table"},
        {"count x 48 wraps 32 bits", [](auto& v) { le::Put32(&v[4], 0x05555556u); }, "table"},
        {"first offset below 8", [](auto& v) { SetTableEntry(v, 0, 4, 16); }, "header"},
        {"directory pointer past the end", [](auto& v) { le::Put32(&v[0x38], 0x7fffffffu); }, "directory"},
        {"directory runs past the end", [](auto& v) { le::Put32(&v[0x38], uint32_t(v.size()) - 50); }, "directory"},
        {"first object inside the table", [](auto& v) { SetTableEntry(v, 0, 12, 16); }, "table"},
        {"pointer word beyond the end", [](auto& v) { SetTableEntry(v, 0, 0x10000, 16); }, "directory"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so that damage does not add up.
        auto bytes = good();
        c.damage(bytes);
        tLoaded l(dir, "bad.afs", bytes);
        EXPECT_EQ(l.rc.status, eReadStatus::Damaged) << c.what;
        EXPECT_NE(l.rc.reason.find(c.reason), std::string::npos) << c.what << ": " << l.rc.reason;
        EXPECT_EQ(l.afs.Count(), 0u) << c.what;
        // A refused load leaves no partial tables behind, even when the fault is found after the
        // table has been read.
        EXPECT_TRUE(l.afs.Table().empty() && l.afs.Directory().empty() && l.afs.MaxSizes().empty()) << c.what;
    }
    // A good load has no reason.
    tLoaded l(dir, "bad2.afs", good());
    EXPECT_EQ(l.rc.status, eReadStatus::Ok);
    EXPECT_TRUE(l.rc.reason.empty());
}

// Archives without a name directory: the word before object 0 names none (0, or a place in
// the header or the table) and no word after the table does, or there is no room for
// either. Each object is known by its index and an extension told by its first bytes.
TEST_F(AfsFile, ArchivesWithoutADirectoryGetGeneratedNames) {
    auto build = [](uint32_t firstOffset) {
        cAfsBuilder b(SmallAfsLayout(firstOffset));
        b.Layout().withDirectory = false;
        b.Add("", std::vector<uint8_t>{'X', 'P', 'R', '0', 1, 2});
        b.Add("", std::vector<uint8_t>{'A', 'F', 'S'});
        b.Add("", std::vector<uint8_t>{'D', 'D', 'S', ' ', 0x7c});
        b.Add("", std::vector<uint8_t>{'X', 'P', 'R'});  // too short to tell
        b.Add("", std::vector<uint8_t>{});
        b.Add("", std::vector<uint8_t>{'d', 'd', 's', ' '});  // letter case counts
        b.Add("", std::vector<uint8_t>{'X', 'P', 'R', '0'});  // its entry is moved past the end below
        return b.Build();
    };
    const uint32_t tableEnd = 8 + 7 * 8;
    struct tCase {
        const char* what;
        uint32_t firstOffset;
        std::function<void(std::vector<uint8_t>&)> change;
    };
    // With the first object at 0x80 the two pointer places are 0x78 and 0x40, the latter being the
    // end of the seven entries. In the last case object 0 starts at 0x40 itself, so the words
    // there belong to the last table entry and to object 0's own bytes.
    const std::vector<tCase> cases = {
        {"both words zero", 0x80, [](auto&) {}},
        {"pointer into the header", 0x80, [](auto& v) { le::Put32(&v[0x80 - 8], 4); }},
        {"pointer into the table", 0x80, [&](auto& v) { le::Put32(&v[0x80 - 8], tableEnd - 8); }},
        {"pointer after the table into the table", 0x80, [](auto& v) { le::Put32(&v[tableEnd], 8); }},
        {"object 0 right after the table", tableEnd, [](auto&) {}},
    };
    for (const auto& c : cases) {
        auto bytes = build(c.firstOffset);
        c.change(bytes);
        // Only 2 of its 4 bytes lie within the file, so its type cannot be told and it becomes
        // 00006.bin.
        SetTableEntry(bytes, 6, uint32_t(bytes.size()) - 2, 4);
        tLoaded l(dir, "nodir.afs", bytes);
        ASSERT_EQ(l.rc.status, eReadStatus::Ok) << c.what << ": " << l.rc.reason;
        EXPECT_FALSE(l.afs.HasDirectory()) << c.what;
        EXPECT_EQ(l.afs.DirectoryOffset(), 0u) << c.what;
        std::vector<std::string> names;
        for (uint32_t i = 0; i < l.afs.Count(); ++i) {
            const AfsDirEntry& e = l.afs.Directory()[i];
            names.push_back(e.Name());
            // With no directory to read, the length comes from the table and the date stays zero.
            EXPECT_EQ(e.length, l.afs.Table()[i].size) << c.what << " " << i;
            EXPECT_EQ(e.year | e.month | e.day | e.hour | e.minute | e.second, 0) << c.what << " " << i;
        }
        EXPECT_EQ(names, (std::vector<std::string>{"00000.xpr", "00001.afs", "00002.dds", "00003.bin", "00004.bin",
                                                   "00005.bin", "00006.bin"}))
            << c.what;
        EXPECT_EQ(l.afs.MaxSizes()[0], l.afs.Table()[1].offset - l.afs.Table()[0].offset) << c.what;

        // A directory entry has no place to go: refused, and the file is untouched.
        EXPECT_THROW(l.afs.WriteDirectoryEntry(l.afs.Directory()[1], 1), cQuillonError) << c.what;
        l.stream.Close();
        EXPECT_EQ(ReadBytes(l.path), bytes) << c.what;
    }
    // Five digits are a minimum, not a limit: a larger index is written in full. Without bytes to
    // look at the extension is bin.
    EXPECT_EQ(GeneratedObjectName(123456, nullptr, 0), "123456.bin");
}

// CAT data has no magic: an object without a directory name is ".cat" when it reads as CAT
// data as a whole (header words 32 and 20, option rows and their ending row), not from its
// first bytes alone.
TEST_F(AfsFile, CatDataWithoutADirectoryIsNamedCat) {
    fixture::cCatBuilder cat;
    cat.Row(7, 1).Material(0x11223344, 1, 0.5f).Material(0, 2, 1.0f);
    const auto rowsOnly = fixture::cCatBuilder().Build();  // header and the ending row: 28 bytes
    auto noEnd = fixture::cCatBuilder().Row(1, 1).Row(2, 2).NoEndingRow().Build();
    auto otherHeader = cat.Build();
    le::Put32(&otherHeader[4], 21);
    cAfsBuilder b(SmallAfsLayout());
    b.Layout().withDirectory = false;
    b.Add("", cat.Build()).Add("", rowsOnly).Add("", noEnd).Add("", otherHeader).Add("", Bytes(300, 7));
    // Cut short by its table entry: the ending row lies outside the object.
    b.Add("", rowsOnly);
    auto bytes = b.Build();
    const uint32_t last = le::U32(&bytes[8 + 8 * 5]);
    SetTableEntry(bytes, 5, last, 24);
    tLoaded l(dir, "cats.afs", bytes);
    ASSERT_EQ(l.rc.status, eReadStatus::Ok) << l.rc.reason;
    ASSERT_FALSE(l.afs.HasDirectory());
    std::vector<std::string> names;
    for (const AfsDirEntry& e : l.afs.Directory()) names.push_back(e.Name());
    EXPECT_EQ(names, (std::vector<std::string>{"00000.cat", "00001.cat", "00002.bin", "00003.bin", "00004.bin",
                                               "00005.bin"}));
}

TEST_F(AfsFile, TruncationSweepGivesOnlyCleanResults) {
    auto full = FourObjects().Build();
    // Steps through the file in at most 97 cuts, starting with an empty one; the added 1 keeps the
    // step above zero.
    for (size_t cut = 0; cut < full.size(); cut += full.size() / 97 + 1) {
        std::vector<uint8_t> part(full.begin(), full.begin() + long(cut));
        tLoaded l(dir, "cut.afs", part);
        EXPECT_TRUE(l.rc.IsOk() || !l.rc.reason.empty()) << cut;  // a refusal says why
        // The directory ends at 0x82800 + 192, so a shorter file cannot load. Beyond that point a
        // cut loses no record, and either result is accepted as long as a refusal has a reason.
        if (cut < 0x82800 + 4 * 48) {
            EXPECT_NE(l.rc.status, eReadStatus::Ok) << cut;
        }
    }
}

TEST_F(AfsFile, PointerAfterTableIsTakenWhenTheWordBeforeObject0IsZero) {
    // The table of two objects ends at 24, so the pointer after it is far from the one at 0x78 and
    // each can be set alone.
    cAfsBuilder b(SmallAfsLayout(0x80));
    b.Layout().pointerBeforeFirst = false;
    b.Layout().pointerAfterTable = true;
    b.Add("one.xpr", Bytes(20, 1)).Add("two.cat", Bytes(20, 2));
    tLoaded l(dir, "after.afs", b.Build());
    ASSERT_EQ(l.rc.status, eReadStatus::Ok) << l.rc.reason;
    EXPECT_EQ(l.afs.DirectoryOffset(), b.DirectoryOffset());
    EXPECT_EQ(l.afs.Directory()[1].Name(), "two.cat");

    // The word before object 0 names a directory outside the file: the one after the table wins.
    auto bytes = b.Build();
    le::Put32(&bytes[0x80 - 8], 0xfffff000u);
    tLoaded l2(dir, "after2.afs", bytes);
    ASSERT_EQ(l2.rc.status, eReadStatus::Ok) << l2.rc.reason;
    EXPECT_EQ(l2.afs.DirectoryOffset(), b.DirectoryOffset());

    // Both usable: the word before object 0 is the one that counts.
    b.Layout().pointerBeforeFirst = true;
    auto both = b.Build();
    // 0x40 lies within the file, in the gap between the table and object 0, so taking this word
    // would show up as a directory offset of 0x40.
    le::Put32(&both[8 + 16], 0x40);
    tLoaded l3(dir, "both.afs", both);
    ASSERT_EQ(l3.rc.status, eReadStatus::Ok);
    EXPECT_EQ(l3.afs.DirectoryOffset(), b.DirectoryOffset());
}

TEST(AfsSamples, PointerAfterTableShowsItsRealNames) {
    QUILLON_NEED_SAMPLES();
    fs::path p = fs::path(QUILLON_SAMPLES_DIR) / "afs" / "pointer_after_table.afs";
    // Opened for reading only, so a test cannot change the sample.
    cBinaryFile f(p.string(), cBinaryFile::eMode::Read);
    ASSERT_TRUE(f.IsOpen()) << p;
    cAfsFile afs;
    const tReadResult r = afs.Load(f);
    ASSERT_TRUE(r.IsOk()) << r.reason;
    ASSERT_EQ(afs.Count(), 5u);
    EXPECT_EQ(afs.DirectoryOffset(), 0x50000u);
    EXPECT_EQ(afs.Directory()[0].Name(), "arg_mario.flac");
    EXPECT_EQ(afs.Directory()[4].Name(), "arg_mario_5.flac");
    EXPECT_EQ(afs.Directory()[0].year, 2022);
    EXPECT_EQ(afs.Directory()[0].length, 70298u);
    EXPECT_EQ(afs.Table()[0].offset, 0x800u);
    // 0x12000 is where object 1 starts. The difference of 71680 is the length 70298 rounded up to
    // whole sectors.
    EXPECT_EQ(afs.MaxSizes()[0], 0x12000u - 0x800u);
    // The file is 329728 = 0x50800 bytes long, so the last maximum also covers the directory at
    // 0x50000.
    EXPECT_EQ(afs.MaxSizes()[4], 329728u - 0x45800u);
}

// Object 0 starts at 0x1C, so the 8 bytes before it are the second table entry, not a
// pointer. Read literally they would name a "directory" at 26 over the table and object 0
// (empty names, and a directory write would overwrite the table). The word after the table
// points at the real directory, 0x40, which ends exactly at the end of the file.
TEST(AfsSamples, TinyUnalignedUsesThePointerAfterItsTable) {
    QUILLON_NEED_SAMPLES();
    fs::path p = fs::path(QUILLON_SAMPLES_DIR) / "afs" / "tiny_unaligned.afs";
    cBinaryFile f(p.string(), cBinaryFile::eMode::Read);
    ASSERT_TRUE(f.IsOpen()) << p;
    cAfsFile afs;
    const tReadResult r = afs.Load(f);
    ASSERT_TRUE(r.IsOk()) << r.reason;
    ASSERT_EQ(afs.Count(), 2u);
    // Two records of 48 bytes from 0x40 end at 160, the file's length used below.
    EXPECT_EQ(afs.DirectoryOffset(), 0x40u);
    EXPECT_EQ(afs.Directory()[0].Name(), "123.txt");
    EXPECT_EQ(afs.Directory()[1].Name(), "abc.xyz");
    EXPECT_EQ(afs.Table()[0].offset, 0x1cu);
    // This size is stored at 0x14, exactly 8 bytes before object 0, which is why 26 could be taken
    // for a directory offset.
    EXPECT_EQ(afs.Table()[1].size, 0x1au);
    // Object 1 starts at 0x26, 10 bytes after object 0 at 0x1c, so sizes are measured the same way
    // without sector alignment.
    EXPECT_EQ(afs.MaxSizes(), (std::vector<uint32_t>{10, 160 - 0x26}));
}

// 32-bit offsets reach a last byte at 4 GiB - 1, so an archive of exactly 4 GiB is whole and
// one byte more is refused. The files are sparse: one small object, the rest a hole.
TEST_F(AfsFile, AnArchiveOfExactly4GiBOpensAndOneByteMoreIsRefused) {
    std::vector<uint8_t> head(0x800, 0);
    head[0] = 'A', head[1] = 'F', head[2] = 'S';
    le::Put32(&head[4], 1);
    le::Put32(&head[8], 0x800);
    le::Put32(&head[12], 100);
    const uint64_t k4GiB = uint64_t(1) << 32;
    for (uint64_t length : {k4GiB, k4GiB + 1}) {
        SCOPED_TRACE(length);
        const fs::path path = dir / "big.afs";
        WriteBytes(path, head);
        std::error_code ec;
        fs::resize_file(path, length, ec);
        if (ec) GTEST_SKIP() << "no file of 4 GiB can be made in " << dir << ": " << ec.message();
        cBinaryFile stream(path.string(), cBinaryFile::eMode::Read);
        cAfsFile afs;
        const tReadResult rc = afs.Load(stream);
        if (length == k4GiB) {
            ASSERT_EQ(rc.status, eReadStatus::Ok) << rc.reason;
            EXPECT_EQ(afs.FileLength(), k4GiB);
            EXPECT_EQ(afs.MaxSizes().at(0), uint32_t(k4GiB - 0x800));
        } else {
            EXPECT_EQ(rc.status, eReadStatus::Damaged);
            EXPECT_EQ(rc.reason, "The archive is larger than 4 GiB");
        }
    }
}
