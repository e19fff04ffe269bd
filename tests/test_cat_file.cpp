/*
 * Builds CAT files in memory and checks how cCatFile reads them, where it stops, and what it
 * writes back. The data is a 20-byte header, option rows of 8 bytes closed by an ending row, then
 * records of 80 bytes, so record 0 starts at 20 + 8 * (rows + 1). The fixture puts the bytes into
 * a real file and loads a range of it through one stream; a record then goes out with
 * WriteMaterial and the whole file is compared with the expected bytes. The tests at the end work
 * on memory alone.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cat/cat_file.h"
#include "core/binary_file.h"
#include "core/le.h"
#include "support/afs_builder.h"
#include "support/cat_builder.h"

using namespace quillon;
using namespace quillon::fixture;
namespace fs = std::filesystem;

namespace {

// The cCatFile that Load returns still writes through the fixture's stream. A second Load in the
// same test closes that stream and replaces the file, so an object from an earlier Load must not
// be used for writing after it.
class CatFile : public ::testing::Test {
protected:
    fs::path dir = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    cBinaryFile stream;
    tReadResult loaded;  // how the last Load went
    void TearDown() override {
        stream.Close();
        fs::remove_all(dir);
    }
    // Writes bytes to a file, opens it for reading and writing and loads [base, base + size).
    cCatFile Load(const std::vector<uint8_t>& bytes, uint32_t base = 0, int64_t size = -1) {
        // The old handle has to go before the file is rewritten, or bytes left in its buffer could
        // land in the new contents.
        stream.Close();
        WriteBytes(dir / "t.cat", bytes);
        stream.Open((dir / "t.cat").string(), cBinaryFile::eMode::ReadWrite);
        cCatFile cat;
        loaded = cat.Load(stream, base, size < 0 ? uint32_t(bytes.size()) : uint32_t(size));
        EXPECT_EQ(loaded.IsOk(), loaded.reason.empty());
        return cat;
    }
    std::vector<uint8_t> FileBytes() {
        // A written record may still sit in the stream's buffer, while ReadBytes opens the file by
        // its path and would miss it.
        stream.Flush();
        return ReadBytes(dir / "t.cat");
    }
};

}  // namespace

TEST_F(CatFile, NoRowsTwoMaterialsAndRecord1At108) {
    cCatBuilder b;
    b.Header(32, 20, 7, 8, 9).Material(0x11223344, 5, 1.0f).Material(0xaabbccdd, 6, 2.0f);
    auto bytes = b.Build();
    // 20 header bytes and 8 for the ending row alone make 28; two records of 80 follow.
    ASSERT_EQ(bytes.size(), 28u + 160u);
    cCatFile cat = Load(bytes);
    EXPECT_TRUE(loaded.IsOk()) << loaded.reason;
    EXPECT_EQ(cat.GetTypeId(), 0xf0000006u);
    EXPECT_EQ(cat.Header(), (std::array<uint32_t, 5>{32, 20, 7, 8, 9}));
    EXPECT_TRUE(cat.OptionRows().empty());
    ASSERT_EQ(cat.Materials().size(), 2u);
    const CatMaterial& m = cat.Materials()[1];
    EXPECT_EQ(m.Tag(), 3u);
    EXPECT_EQ(m.Colour(), 0xaabbccddu);
    EXPECT_EQ(m.A(), 6u);
    EXPECT_FLOAT_EQ(m.Channel(0), 2.0f);
    // The builder derives the record's numbers from one value: 2.0 gives 2.0 in channel 0, 2.15 in
    // channel 15 and ten times the value, 20, as the power.
    EXPECT_FLOAT_EQ(m.Channel(15), 2.15f);
    EXPECT_FLOAT_EQ(m.Power(), 20.0f);
    EXPECT_EQ(cat.MaterialOffset(1), 108u);

    CatMaterial edited = m;
    edited.SetColour(0x01020304);
    edited.SetChannel(4, 0.5f);
    ASSERT_TRUE(cat.WriteMaterial(1, edited));
    auto expected = bytes;
    std::copy(edited.bytes.begin(), edited.bytes.end(), expected.begin() + 108);
    EXPECT_EQ(FileBytes(), expected);
    EXPECT_EQ(cat.Materials()[1].Colour(), 0xaabbccddu);  // the caller keeps memory in step
}

TEST_F(CatFile, ThreeRowsPutRecord0At52) {
    cCatBuilder b;
    b.Row(1, 10).Row(2, 20).Row(0xffffffffu, 30).Material(1, 2, 3.0f);
    cCatFile cat = Load(b.Build());
    ASSERT_EQ(cat.OptionRows().size(), 3u);
    EXPECT_EQ(cat.OptionRows()[2].id, 0xffffffffu);
    EXPECT_EQ(cat.OptionRows()[2].data, 30u);
    ASSERT_EQ(cat.Materials().size(), 1u);
    EXPECT_EQ(cat.MaterialOffset(0), 52u);
}

TEST_F(CatFile, ATagOtherThan3EndsTheList) {
    cCatBuilder b;
    b.Material(1, 0, 1.0f).Material(2, 0, 2.0f).Material(3, 0, 3.0f);
    cCatFile cat = Load(b.Build());
    ASSERT_EQ(cat.Materials().size(), 3u);
    CatMaterial m = cat.Materials()[1];
    m.SetTag(4);
    // Record 2 keeps its tag 3, so the single record found below shows that reading stops at the
    // first other tag instead of skipping over it.
    ASSERT_TRUE(cat.WriteMaterial(1, m));
    cCatFile again;
    again.Load(stream, 0, uint32_t(b.Build().size()));
    EXPECT_EQ(again.Materials().size(), 1u);
}

TEST_F(CatFile, RefusedHeadersGiveNothing) {
    for (auto [w0, w1] : {std::pair{33u, 20u}, {32u, 21u}, {0u, 0u}}) {
        cCatBuilder b;
        b.Header(w0, w1).Row(1, 1).Material(1, 1, 1.0f);
        cCatFile cat = Load(b.Build());
        EXPECT_EQ(loaded.status, eReadStatus::NotThisFormat) << w0 << " " << w1;
        EXPECT_TRUE(cat.OptionRows().empty()) << w0 << " " << w1;
        EXPECT_TRUE(cat.Materials().empty()) << w0 << " " << w1;
        // The header words stay readable after a refusal, while the record list is empty, so even
        // index 0 is out of range for WriteMaterial.
        EXPECT_EQ(cat.Header()[0], w0);
        EXPECT_FALSE(cat.WriteMaterial(0, CatMaterial{}));
    }
}

TEST_F(CatFile, NeverReadsPastItsData) {
    cCatBuilder full;
    full.Row(5, 5).Material(1, 1, 1.0f).Material(2, 2, 2.0f);
    const auto bytes = full.Build();  // 36 + 160

    // Records running to the end of the data: both, and nothing of what follows.
    auto padded = bytes;
    auto tail = CatMaterial::Make(3, 9, 9, {}, 9.0f);
    padded.insert(padded.end(), tail.bytes.begin(), tail.bytes.end());
    EXPECT_EQ(Load(padded, 0, uint32_t(bytes.size())).Materials().size(), 2u);
    EXPECT_TRUE(loaded.IsOk());

    // A record cut by the end of the data is not offered (a write would spill out of it).
    EXPECT_EQ(Load(padded, 0, uint32_t(bytes.size()) - 1).Materials().size(), 1u);
    // 195 bytes leave 159 after the rows, which holds one whole record. Dropping the cut one does
    // not make the load fail.
    EXPECT_TRUE(loaded.IsOk());

    // No ending row inside the data: the rows found, no records.
    cCatBuilder noEnd;
    noEnd.Row(1, 1).Row(2, 2).NoEndingRow();
    auto rowsOnly = noEnd.Build();
    auto more = rowsOnly;
    more.resize(more.size() + 8, 0);  // an ending row just outside the data
    more.insert(more.end(), tail.bytes.begin(), tail.bytes.end());
    cCatFile cat = Load(more, 0, uint32_t(rowsOnly.size()));
    // The rows fill the 36 bytes exactly. They are kept although the load reports a failure, but
    // without an ending row there is no known start for records.
    EXPECT_EQ(cat.OptionRows().size(), 2u);
    EXPECT_TRUE(cat.Materials().empty());
    EXPECT_EQ(loaded.reason, "The option rows have no ending row");

    // A size beyond the end of the file and a base beyond it.
    EXPECT_EQ(Load(bytes, 0, 0x7fffffff).Materials().size(), 2u);
    EXPECT_TRUE(loaded.IsOk());
    EXPECT_TRUE(Load(bytes, 0x10000, 100).Materials().empty());
    EXPECT_EQ(loaded.reason, "The CAT data lies outside the file");

    // Truncation sweep: every cut gives a clean, shorter result.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        cCatFile c = Load(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
        // A record counts only when whole: a cut at 115 gives 79 / 80 = 0 records, 116 gives 1 and
        // 196 gives 2. Below 36 the ending row itself is incomplete.
        EXPECT_EQ(c.Materials().size(), cut >= 36 ? (cut - 36) / 80 : 0) << cut;
        EXPECT_EQ(loaded.IsOk(), cut >= 36) << cut << ": " << loaded.reason;
    }
}

TEST_F(CatFile, ObjectInsideAnArchiveWritesOnlyIts80Bytes) {
    cCatBuilder cb;
    cb.Row(7, 1).Material(1, 1, 1.0f).Material(2, 2, 2.0f).Trailer({0, 0, 0, 0});
    cAfsBuilder ab(SmallAfsLayout());
    ab.Add("before.bin", std::vector<uint8_t>(40, 0xee)).Add("mat.cat", cb.Build()).Add("after", "zzzz");
    auto before = ab.Build();
    const uint32_t base = ab.Offsets()[1];
    cCatFile cat = Load(before, base, uint32_t(cb.Build().size()));
    ASSERT_EQ(cat.Materials().size(), 2u);
    EXPECT_EQ(cat.Base(), base);
    CatMaterial m = cat.Materials()[1];
    m.SetPower(0.25f);
    ASSERT_TRUE(cat.WriteMaterial(1, m));
    // Index 2 is one past the list, so the trailer and the next object cannot be overwritten
    // through it.
    EXPECT_FALSE(cat.WriteMaterial(2, m));
    auto expected = before;
    std::copy(m.bytes.begin(), m.bytes.end(), expected.begin() + base + 20 + 16 + 80);
    EXPECT_EQ(FileBytes(), expected);
}

// Bytes handed over only to be read give the same records, and none is written back: also
// right after the same data was loaded from a store (which took the record).
TEST(CatFileSource, ASourceIsReadAndNoRecordIsWritten) {
    cCatBuilder b;
    b.Row(7, 1).Material(1, 1, 1.0f).Material(2, 2, 2.0f);
    const auto bytes = b.Build();
    cMemorySource store(bytes);
    cCatFile cat;
    ASSERT_TRUE(cat.Load(store, 0, uint32_t(bytes.size())).IsOk());
    CatMaterial m = cat.Materials()[1];
    m.SetPower(0.25f);
    ASSERT_TRUE(cat.WriteMaterial(1, m));
    EXPECT_NE(store.Bytes(), bytes);

    cByteView source(bytes);
    // This Load must let go of the store taken by the first one, or the write tried at the end
    // would still reach it.
    ASSERT_TRUE(cat.Load(source, 0, uint32_t(bytes.size())).IsOk());
    EXPECT_EQ(cat.Stream(), &source);
    ASSERT_EQ(cat.Materials().size(), 2u);
    EXPECT_EQ(cat.Materials()[1].Colour(), 2u);
    EXPECT_FALSE(cat.WriteMaterial(1, m));
}

TEST(CatFileObject, SetSourceReadsTheHeaderAndCopiesOwnTheirArrays) {
    cCatBuilder b;
    b.Header(32, 20, 1, 2, 3);
    auto bytes = b.Build();
    cCatFile cat;
    // The 4 is only remembered as the offset. The header is read from the start of the pointer;
    // four bytes further on, its first word would be 20 instead of 32.
    EXPECT_TRUE(cat.SetSource(bytes.data(), 4, 20));
    EXPECT_EQ(cat.Header(), (std::array<uint32_t, 5>{32, 20, 1, 2, 3}));
    EXPECT_EQ(cat.GetOffset(), 4u);
    EXPECT_TRUE(cat.OptionRows().empty());
    EXPECT_TRUE(cat.SetSource(nullptr, 0, 50));  // no bytes to read: header cleared
    EXPECT_EQ(cat.Header()[0], 0u);

    cCatFile a;
    a.Materials().push_back(CatMaterial::Make(3, 1, 1, {}, 1.0f));
    cCatFile copy = a;
    copy.Materials()[0].SetColour(2);
    EXPECT_EQ(a.Materials()[0].Colour(), 1u);
}
