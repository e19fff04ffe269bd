// The patch file: header bytes, record splitting, application, refusals before writing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "core/binary_file.h"
#include "core/error.h"
#include "core/le.h"
#include "patch/patch_region.h"
#include "support/faulty_source.h"
#include "support/patch_fixtures.h"

namespace quillon::test {
namespace {

// A record takes 8 little-endian offset bytes, one count byte and then the new bytes, so data
// holds at most 255. The offset counts from the start of the region, not of the file that holds
// it.
struct tRecord {
    uint64_t offset;
    tBytes data;
};

// The records of a patch file written without block check or undo data.
std::vector<tRecord> Records(const tBytes& patch) {
    std::vector<tRecord> out;
    size_t pos = kPatchRecordStart;
    // A record advances pos by 9 + n, so even a count of 0 moves on. For the six-byte example the
    // walk goes from 132 by 9 + 2 to 143, the file's size, and stops.
    while (pos < patch.size()) {
        EXPECT_LE(pos + 9, patch.size());
        uint64_t off = le::U64(&patch[pos]);
        size_t n = patch[pos + 8];
        EXPECT_LE(pos + 9 + n, patch.size());
        out.push_back({off, tBytes(patch.begin() + long(pos + 9), patch.begin() + long(pos + 9 + n))});
        pos += 9 + n;
    }
    return out;
}

// Writes both regions as files and generates the patch of modified against original.
tBytes MakePatch(const cScratchDir& dir, const tBytes& original, const tBytes& modified) {
    WriteBytes(dir.File("orig.bin"), original);
    WriteBytes(dir.File("mod.bin"), modified);
    // Both regions are opened read-only; generating needs no write access to either.
    cPatchRegion o(dir.File("orig.bin"), false), m(dir.File("mod.bin"), false);
    // Generate runs on the modified region and takes the original as argument, so the records hold
    // the modified bytes. p.tol stays in dir, where several tests apply it afterwards.
    EXPECT_TRUE(m.Generate(o, dir.File("p.tol")));
    return ReadBytes(dir.File("p.tol"));
}

// Builds the expected header by hand, without calling Generate, so a comparison notices a change
// in any of its bytes. Bytes not set here stay 0, among them 129 (block check) and 130 (undo
// data), which tests turn on themselves.
tBytes HeaderBytes(uint32_t length) {
    tBytes h(kPatchRecordStart, 0);
    std::memcpy(h.data(), "TOLVPATC", 8);
    // 72 is also where the PPF part begins below; the refusal test shows that 73 is not accepted.
    le::Put32(&h[8], 72);
    // The length stands at 16 and again at 20. Changing the copy at 16 alone is enough for Apply
    // to refuse the patch.
    le::Put32(&h[16], length);
    le::Put32(&h[20], length);
    std::memcpy(&h[72], "PPF30", 5);
    h[77] = 2;
    // The 50 spaces fill 78 to 127, right up to the image type at 128.
    std::memset(&h[78], ' ', 50);
    h[128] = 1;
    return h;
}

// No difference means no record, yet Generate still returns true and writes a file that is the
// header alone.
TEST(PatchRegion, IdenticalRegionsGiveTheBare132ByteFile) {
    cScratchDir dir;
    tBytes data = PatternBytes(5000, 1);
    tBytes patch = MakePatch(dir, data, data);
    EXPECT_EQ(patch, HeaderBytes(5000));
}

TEST(PatchRegion, SixByteExampleGivesThe143ByteFile) {
    cScratchDir dir;
    tBytes patch = MakePatch(dir, {0, 1, 2, 3, 4, 5}, {0, 1, 0xAA, 0xBB, 4, 5});
    tBytes expect = HeaderBytes(6);
    // One record: offset 2 in eight bytes, count 2, then the two new bytes. That is 8 + 1 + 2 = 11
    // bytes after the 132 of the header, 143 in all.
    for (uint8_t b : {2, 0, 0, 0, 0, 0, 0, 0, 2, 0xAA, 0xBB}) expect.push_back(b);
    ASSERT_EQ(patch.size(), 143u);
    EXPECT_EQ(patch, expect);
}

// Regions on bytes handed over only to be read: a patch is made from two of them as from
// files, and applying one to such a region is refused before the patch is read (code 5),
// while a region on a store takes it.
TEST(PatchRegion, RegionsOnSourcesAreReadAndNeverWritten) {
    cScratchDir dir;
    const tBytes original = {0, 1, 2, 3, 4, 5}, modified = {0, 1, 0xAA, 0xBB, 4, 5};
    cByteView a(original), b(modified);
    cPatchRegion o(a, 0, 6, "a"), m(b, 0, 6, "b");
    ASSERT_TRUE(m.Generate(o, dir.File("p.tol")));
    const tBytes patch = ReadBytes(dir.File("p.tol"));
    EXPECT_EQ(patch, MakePatch(dir, original, modified));

    cFaultInjector::Reset();
    cFaultySource counted(std::make_unique<cMemorySource>(patch));
    try {
        o.Apply(counted, "p.tol");
        FAIL();
    } catch (const cQuillonError& e) {
        EXPECT_EQ(e.Code(), 5);
    }
    EXPECT_EQ(cFaultInjector::Calls(cFaultInjector::Read), 0);
    EXPECT_FALSE(o.Wrote());

    cMemorySource store(original);
    cPatchRegion target(store, 0, 6, "store");
    ASSERT_TRUE(target.Apply(counted, "p.tol"));
    EXPECT_EQ(store.Bytes(), modified);
}

// A count byte can't exceed 255, so 300 changed bytes from 10 become 255 at 10 and 45 at 265. A
// run is also cut where a chunk of kPatchChunk bytes ends, but not at the smaller 256 KiB steps.
TEST(PatchRegion, RunsSplitAt255BytesAndAtTheChunkBoundary) {
    struct tCase {
        const char* what;
        size_t size;
        std::vector<std::pair<size_t, size_t>> changed;  // [from, to) flipped
        std::vector<std::pair<uint64_t, size_t>> records;
    };
    // With the chunk ending at 1048576, the run 1048570 to 1048586 gives 6 bytes before it and 10
    // after. The run 262140 to 262150 crosses 262144 and still stays one record of 10.
    const tCase cases[] = {
        {"300 bytes from 10", 1000, {{10, 310}}, {{10, 255}, {265, 45}}},
        {"exactly 255 then a gap", 1000, {{0, 255}, {256, 260}}, {{0, 255}, {256, 4}}},
        {"255 then more directly", 600, {{0, 510}}, {{0, 255}, {255, 255}}},
        {"run to the region's end", 700, {{650, 700}}, {{650, 50}}},
        {"single last byte", 700, {{699, 700}}, {{699, 1}}},
        {"one run over 256 KiB read boundaries", 600000, {{262140, 262150}, {524287, 524290}, {599999, 600000}},
         {{262140, 10}, {524287, 3}, {599999, 1}}},
        {"across the 1 MiB chunk", kPatchChunk + 100, {{1048570, 1048586}}, {{1048570, 6}, {1048576, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cScratchDir dir;
        tBytes a = PatternBytes(c.size, 7), b = a;
        // Complementing changes every bit, so no byte in the range is equal by chance and splits a
        // run.
        for (auto [from, to] : c.changed)
            for (size_t i = from; i < to; ++i) b[i] = uint8_t(~a[i]);
        auto recs = Records(MakePatch(dir, a, b));
        // The loop below indexes c.records by the same r, so a different count has to stop the
        // test here.
        ASSERT_EQ(recs.size(), c.records.size());
        for (size_t r = 0; r < recs.size(); ++r) {
            EXPECT_EQ(recs[r].offset, c.records[r].first);
            ASSERT_EQ(recs[r].data.size(), c.records[r].second);
            EXPECT_EQ(0, std::memcmp(recs[r].data.data(), &b[recs[r].offset], recs[r].data.size()));
        }
        // And the patch turns the original into the modified bytes.
        WriteBytes(dir.File("target.bin"), a);
        {
            // The inner scope ends the region's life before the target file is read back.
            cPatchRegion t(dir.File("target.bin"), true);
            EXPECT_TRUE(t.Apply(dir.File("p.tol")));
        }
        EXPECT_EQ(ReadBytes(dir.File("target.bin")), b);
    }
}

TEST(PatchRegion, GenerateRefusesUnequalOrEmptyRegionsWithoutAFile) {
    cScratchDir dir;
    WriteBytes(dir.File("a"), tBytes(1000, 1));
    WriteBytes(dir.File("b"), tBytes(1001, 2));
    WriteBytes(dir.File("e"), {});
    cPatchRegion a(dir.File("a"), false), b(dir.File("b"), false), e(dir.File("e"), false);
    EXPECT_FALSE(b.Generate(a, dir.File("p.tol")));
    // A region against itself has equal lengths, so being empty is the one reason left to refuse.
    EXPECT_FALSE(e.Generate(e, dir.File("p.tol")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("p.tol")));
    for (bool writable : {false, true}) {
        // Starting at 0 makes a constructor that doesn't throw fail the check below, for reading
        // and for writing alike.
        int code = 0;
        try {
            cPatchRegion r(dir.File("missing"), writable);
        } catch (const cQuillonError& err) {
            code = err.Code();
        }
        EXPECT_EQ(code, 5);
    }
}

TEST(PatchRegion, ErrorCodesOfGeneration) {
    cScratchDir dir;
    WriteBytes(dir.File("a"), tBytes(100, 1));
    WriteBytes(dir.File("b"), tBytes(100, 2));
    cPatchRegion a(dir.File("a"), false), b(dir.File("b"), false);
    // Returns the code of the error thrown, or 0 if Generate came back without one, whichever bool
    // it returned.
    auto code = [&](const std::string& out) {
        try {
            b.Generate(a, out);
        } catch (const cQuillonError& e) {
            return e.Code();
        }
        return 0;
    };
    EXPECT_EQ(code(dir.File("no/such/folder/p.tol")), 6);
    // The header write (1st write) and a PPF field write (2nd..8th) fail differently.
    cFaultInjector::Reset();
    // Reset comes before each arming so that writes are counted afresh for the next Generate.
    cFaultInjector::FailNth(cFaultInjector::Write, 1);
    EXPECT_EQ(code(dir.File("p.tol")), 6);
    cFaultInjector::Reset();
    cFaultInjector::FailNth(cFaultInjector::Write, 4);
    EXPECT_EQ(code(dir.File("p.tol")), -15);
    cFaultInjector::Reset();
    // All 100 bytes differ between the files, so there is a record to write after the eight header
    // writes.
    cFaultInjector::FailNth(cFaultInjector::Write, 9);  // the first record
    EXPECT_EQ(code(dir.File("p.tol")), 6);
    // Disarms the injector, which would otherwise stay set for tests that follow in the same
    // process.
    cFaultInjector::Reset();
}

// An archive object patched where it lies, for both block-check image types.
TEST(PatchRegion, BlockCheckDataIsReadAtTheImageTypesOffset) {
    for (uint8_t imageType : {0, 1}) {
        SCOPED_TRACE(int(imageType));
        cScratchDir dir;
        // The region starts 512 bytes into the file and has 100 bytes after it. Its length must
        // reach past either block-check offset plus 1024.
        const uint32_t start = 512, length = 0xA000;
        tBytes file = PatternBytes(start + length + 100, 3);
        WriteBytes(dir.File("t.bin"), file);
        // A position in the file, hence the added start; the offset constant itself counts from
        // the region's start.
        uint64_t at = start + (imageType ? kBlockCheckOffsetGi : kBlockCheckOffsetBin);
        tBytes patch = HeaderBytes(length);
        patch[128] = imageType;
        // With byte 129 set, 1024 bytes of block-check data stand between the header and the first
        // record. They are copied from the target here, so the check passes.
        patch[129] = 1;
        patch.insert(patch.end(), file.begin() + long(at), file.begin() + long(at + 1024));
        // Offset 5 with two bytes, which must land at start + 5 and start + 6 in the file.
        tBytes rec(9, 0);
        rec[0] = 5;
        rec[8] = 2;
        rec.push_back(0x11);
        rec.push_back(0x22);
        patch.insert(patch.end(), rec.begin(), rec.end());
        WriteBytes(dir.File("p.tol"), patch);
        {
            cPatchRegion t(start, length, "x", dir.File("t.bin"), true);
            EXPECT_TRUE(t.Apply(dir.File("p.tol")));
        }
        tBytes got = ReadBytes(dir.File("t.bin"));
        EXPECT_EQ(got[start + 5], 0x11);
        EXPECT_EQ(got[start + 6], 0x22);

        // The other image type's offset holds other bytes: -17, nothing written.
        patch[128] = imageType ? 0 : 1;
        WriteBytes(dir.File("p.tol"), patch);
        // The first Apply changed two bytes, so the file is put back before it is compared with
        // its original content.
        WriteBytes(dir.File("t.bin"), file);
        cPatchRegion t(start, length, "x", dir.File("t.bin"), true);
        try {
            t.Apply(dir.File("p.tol"));
            // Reached whether Apply returned true or false: a failed block check has to throw,
            // unlike the refusals in the next test.
            ADD_FAILURE() << "no error";
        } catch (const cQuillonError& e) {
            EXPECT_EQ(e.Code(), -17);
        }
        EXPECT_EQ(ReadBytes(dir.File("t.bin")), file);
    }
}

// Several bad patches carry their fault after two good records. The target must stay unchanged
// even so, which means Apply has to check the whole record list before its first write.
TEST(PatchRegion, RefusedPatchesWriteNothing) {
    cScratchDir dir;
    const tBytes target = PatternBytes(4096, 9);
    tBytes modified = target;
    // Two separate one-byte changes give two records of 10 bytes, so the good patch has 132 + 20 =
    // 152 bytes.
    modified[100] ^= 0xFF;
    modified[4095] ^= 0xFF;
    const tBytes good = MakePatch(dir, target, modified);

    auto withByte = [&](size_t at, uint8_t v) {
        tBytes p = good;
        p[at] = v;
        return p;
    };
    tBytes pastEnd = good;  // a record reaching one byte past the region
    // Offset 0x0FFF is 4095, the last byte of the region; two bytes from there end at 4097.
    pastEnd.insert(pastEnd.end(), {0xFF, 0x0F, 0, 0, 0, 0, 0, 0, 2, 1, 2});
    tBytes hugeOffset = good;
    // 2^64 - 1 plus a count of 1 wraps to 0, so a plain test of offset + count against the size
    // would let it pass.
    hugeOffset.insert(hugeOffset.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1});
    tBytes cutShort = good;
    cutShort.pop_back();
    tBytes cutHeader(good.begin(), good.begin() + 140);  // 8 bytes into the first record
    tBytes noPpf(good.begin(), good.begin() + 100);
    tBytes wrongLength = good;
    le::Put32(&wrongLength[16], 4097);
    // The flag makes a record claim as many undo bytes as data bytes. The first record then
    // swallows byte 142, the next is read from 143 instead, and its offset gets the old count 1 as
    // top byte, far outside the region.
    tBytes undoWithoutData = withByte(130, 1);
    struct tCase {
        const char* what;
        tBytes patch;
    } cases[] = {
        {"wrong magic", withByte(0, 'X')},
        {"header length 73", withByte(8, 73)},
        {"original length of another region", wrongLength},
        {"shorter than the header", tBytes(good.begin(), good.begin() + 71)},
        {"no PPF header", noPpf},
        {"record past the region", pastEnd},
        {"record offset near 2^64", hugeOffset},
        {"last record cut short", cutShort},
        {"record header cut short", cutHeader},
        {"undo flag without undo bytes", undoWithoutData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(dir.File("t.bin"), target);
        WriteBytes(dir.File("bad.tol"), c.patch);
        {
            cPatchRegion t(dir.File("t.bin"), true);
            EXPECT_FALSE(t.Apply(dir.File("bad.tol")));
        }
        EXPECT_EQ(ReadBytes(dir.File("t.bin")), target);
    }
    // The good patch, applied twice, gives the modified bytes.
    WriteBytes(dir.File("t.bin"), target);
    // Records hold final values, not differences, so a second run changes nothing. Apply also
    // accepts a region that is already patched, since the length matches.
    for (int k = 0; k < 2; ++k) {
        cPatchRegion t(dir.File("t.bin"), true);
        EXPECT_TRUE(t.Apply(dir.File("p.tol")));
    }
    EXPECT_EQ(ReadBytes(dir.File("t.bin")), modified);
    // A 4096-byte patch on a 4097-byte region is refused.
    WriteBytes(dir.File("t.bin"), PatternBytes(4097, 2));
    cPatchRegion t(dir.File("t.bin"), true);
    EXPECT_FALSE(t.Apply(dir.File("p.tol")));
}

TEST(PatchRegion, UndoDataIsSkipped) {
    cScratchDir dir;
    tBytes target(50, 0);
    tBytes patch = HeaderBytes(50);
    patch[130] = 1;
    // The count covers the new bytes alone, and equally many undo bytes follow them: 9 + 2 + 2 =
    // 13 for the first record, 9 + 1 + 1 = 11 for the second. Taking the undo bytes for a record
    // header would lose the write at 7.
    patch.insert(patch.end(), {3, 0, 0, 0, 0, 0, 0, 0, 2, 0xA1, 0xA2, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 1, 0xB1, 0});
    WriteBytes(dir.File("t.bin"), target);
    WriteBytes(dir.File("p.tol"), patch);
    {
        cPatchRegion t(dir.File("t.bin"), true);
        EXPECT_TRUE(t.Apply(dir.File("p.tol")));
    }
    target[3] = 0xA1;
    target[4] = 0xA2;
    target[7] = 0xB1;
    EXPECT_EQ(ReadBytes(dir.File("t.bin")), target);
}

// A progress holder that counts and cancels at a given pump.
class cCountingProgress : public cPatchProgress {
public:
    // Pumps are counted from 1, so a cancelAt of -1 never cancels.
    explicit cCountingProgress(int cancelAt) : m_cancelAt(cancelAt) {}
    bool Present() const override { return present; }
    void SetRange(int lo, int hi, int) override { range = {lo, hi}; }
    void Step() override { ++steps; }
    void PumpEvents() override {
        if (++pumps == m_cancelAt) cancelled = true;
    }
    bool IsCancelled() const override { return cancelled; }
    // Only clears a flag; the object belongs to the test, which can still read its counts after
    // the release.
    void Release() override { present = false; }
    bool present = true, cancelled = false;
    int steps = 0, pumps = 0;
    std::pair<int, int> range;

private:
    int m_cancelAt;
};

TEST(PatchRegion, ProgressAndCancel) {
    cScratchDir dir;
    // Three full chunks and a rest of 10 bytes: four steps, though the range set is 0 to 3.
    const size_t size = 3 * kPatchChunk + 10;
    tBytes a = PatternBytes(size, 4), b = a;
    for (size_t i = 0; i < size; i += 100000) b[i] ^= 1;
    WriteBytes(dir.File("a"), a);
    WriteBytes(dir.File("b"), b);
    {
        cPatchRegion o(dir.File("a"), false), m(dir.File("b"), false);
        cCountingProgress p(-1);
        m.SetProgress(&p);
        EXPECT_TRUE(m.Generate(o, dir.File("p.tol")));
        EXPECT_EQ(p.range, std::make_pair(0, 3));
        EXPECT_EQ(p.steps, 4);
        EXPECT_FALSE(p.present);  // the region released the window at the end
    }
    {
        // Cancelled after the first chunk: false, and no patch of that chunk only is left
        // to be applied later as if it were the whole change; a file of that name stays.
        WriteBytes(dir.File("c.tol"), tBytes(5, 7));
        cPatchRegion o(dir.File("a"), false), m(dir.File("b"), false);
        cCountingProgress p(1);
        m.SetProgress(&p);
        EXPECT_FALSE(m.Generate(o, dir.File("c.tol")));
        EXPECT_EQ(ReadBytes(dir.File("c.tol")), tBytes(5, 7));
        // The unfinished output under this name must be gone as well.
        EXPECT_FALSE(std::filesystem::exists(dir.File("c.tol") + ".quillon.part"));
        EXPECT_FALSE(p.present);
    }
    {
        // Apply cancelled after the second record: two records written.
        WriteBytes(dir.File("t"), a);
        cPatchRegion t(dir.File("t"), true);
        cCountingProgress p(2);
        t.SetProgress(&p);
        EXPECT_FALSE(t.Apply(dir.File("p.tol")));
        EXPECT_FALSE(p.present);
    }
    tBytes t = ReadBytes(dir.File("t"));
    // Records go in ascending offset and what was written is not taken back: 0 and 100000 are new,
    // 200000 is still the original byte.
    EXPECT_EQ(t[0], b[0]);
    EXPECT_EQ(t[100000], b[100000]);
    EXPECT_EQ(t[200000], a[200000]);
    // A refused patch leaves the window with the caller.
    WriteBytes(dir.File("short"), tBytes(10, 0));
    // Ten bytes don't match the patch's length, so Apply refuses before it takes over the progress
    // window.
    cPatchRegion s(dir.File("short"), true);
    cCountingProgress p(-1);
    s.SetProgress(&p);
    EXPECT_FALSE(s.Apply(dir.File("p.tol")));
    EXPECT_TRUE(p.present);
}

}  // namespace
}  // namespace quillon::test
