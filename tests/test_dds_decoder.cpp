/*
 * Builds small DXT-compressed DDS images in memory, decodes them and compares every pixel with
 * exact integers, so a change in rounding or bit order shows up. The image tests share one path: a
 * header and block data go through Load, which accepts or refuses them, then Decode fills Pixels.
 * After a refusal Decode must fail and nothing of an earlier image may remain. Other tests call
 * the block functions directly, and the last one holds the vector decoders to the scalar ones. The
 * random data comes from fixed seeds, so a failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/dds_image.h"
#include "texture/dds_decoder.h"
#include "texture/dxt_simd.h"

using namespace quillon;
using quillon::test::ColourBlock;
using quillon::test::MakeDdsImage;

namespace {

using tBytes = std::vector<uint8_t>;
using tSixteen = std::array<uint32_t, 16>;

// Copies the pixels out so that a single EXPECT_EQ compares both their count and their values.
std::vector<uint32_t> Vec(const cDdsDecoder& d) { return {d.Pixels().begin(), d.Pixels().end()}; }
// In blocks with alpha the 8 alpha bytes come first and the 8 colour bytes second, so callers pass
// the alpha half as a.
tBytes Cat(tBytes a, const tBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Repeats one row of four pixels down the block, for cases whose index byte is the same in all
// four rows.
tSixteen Rows(std::array<uint32_t, 4> row) {
    tSixteen px;
    for (size_t i = 0; i < 16; ++i) px[i] = row[i % 4];
    return px;
}
tSixteen All(uint32_t v) {
    tSixteen px;
    px.fill(v);
    return px;
}
// Alpha block of an interpolated-alpha image: a0, a1 and one 3-bit index per pixel.
tBytes AlphaBlock(uint8_t a0, uint8_t a1, const std::array<uint8_t, 16>& idx) {
    uint64_t bits = 0;
    // The widening comes before the shift because pixel 15 lands at bit 45, beyond a 32-bit
    // integer. Indices cross byte borders: pixel 2 takes bits 6 to 8, two in the first index byte
    // and one in the second.
    for (size_t i = 0; i < 16; ++i) bits |= uint64_t(idx[i] & 7) << (3 * i);
    tBytes b{a0, a1};
    for (int k = 0; k < 6; ++k) b.push_back(uint8_t(bits >> (8 * k)));
    return b;
}
std::array<uint8_t, 16> Idx(uint8_t v) {
    std::array<uint8_t, 16> a;
    a.fill(v);
    return a;
}
tBytes Words(uint16_t w0, uint16_t w1, uint16_t w2, uint16_t w3) {
    // Low byte first, whatever the byte order of the host. With one word per pixel row, 0x3210
    // gives pixels 0 to 3 the nibbles 0, 1, 2, 3, which decode to alpha 0x00, 0x11, 0x22, 0x33.
    return {uint8_t(w0), uint8_t(w0 >> 8), uint8_t(w1), uint8_t(w1 >> 8),
            uint8_t(w2), uint8_t(w2 >> 8), uint8_t(w3), uint8_t(w3 >> 8)};
}

// A 4 x 4 image of one block, decoded as each of the named FourCCs.
struct tBlockCase {
    const char* what;
    // Every name listed here must give the same pixels from the same block; only the reported kind
    // differs.
    std::vector<std::string> fourCCs;
    tBytes block;
    // Row by row from the top left, each pixel as 0xAARRGGBB.
    tSixteen expected;
};

const tBytes kWhiteBlack = ColourBlock(0xFFFF, 0x0000, 0xE4);  // columns take colours 0, 1, 2, 3
// Index 0 everywhere gives one known colour, so the alpha cases vary in their top byte alone.
const tBytes kOpaqueWhite = ColourBlock(0xFFFF, 0x0000, 0x00);
// Equal end colours select the three-colour rule, and 0xFF gives every pixel index 3.
const tBytes kThreeColourIdx3 = ColourBlock(0x001F, 0x001F, 0xFF);

// The expected values follow from integer steps. White 0xFFFF expands by shifting to F8 FC F8;
// colour 2 against black is 2 * 248 / 3 = 165 (A5) and 2 * 252 / 3 = 168 (A8). With c0 < c1 colour
// 2 is the mean, 248 / 2 = 124 (7C). Alpha ends 10 and 20 give (4 * 10 + 20) / 5 = 12 (0C) at
// index 2. In blocks with alpha the colour half still follows the c0 <= c1 rule, and the block's
// alpha replaces the top byte: 0x0000FFFF becomes 0xC800FFFF for alpha 200.
const std::vector<tBlockCase> kBlockCases = {
    {"four colours, shifted expansion, thirds rounded down", {"DXT1"}, kWhiteBlack,
     Rows({0xFFF8FCF8, 0xFF000000, 0xFFA5A8A5, 0xFF525452})},
    {"c0 == c1 index 3 is 0x0000FFFF, not transparent black", {"DXT1"}, kThreeColourIdx3, All(0x0000FFFF)},
    {"c0 < c1: half-way colour 2, index 3 cyan", {"DXT1"}, ColourBlock(0x001F, 0xF800, 0xE4),
     Rows({0xFF0000F8, 0xFFF80000, 0xFF7C007C, 0x0000FFFF})},
    {"index bits: column x takes bits 2x, 2x+1; rows from byte 4", {"DXT1"},
     ColourBlock(0xFFFF, 0x0000, 0x1B, 0x00, 0x55, 0xAA),
     {0xFF525452, 0xFFA5A8A5, 0xFF000000, 0xFFF8FCF8, 0xFFF8FCF8, 0xFFF8FCF8, 0xFFF8FCF8, 0xFFF8FCF8,
      0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFFA5A8A5, 0xFFA5A8A5, 0xFFA5A8A5, 0xFFA5A8A5}},
    {"explicit alpha words 0xF0F0 give 0, 255, 0, 255", {"DXT2", "DXT3"},
     Cat(Words(0xF0F0, 0xF0F0, 0xF0F0, 0xF0F0), kOpaqueWhite), Rows({0x00F8FCF8, 0xFFF8FCF8, 0x00F8FCF8, 0xFFF8FCF8})},
    {"explicit alpha n x 17 per pixel, rows from word 0", {"DXT2", "DXT3"},
     Cat(Words(0x3210, 0x7654, 0xBA98, 0xFEDC), ColourBlock(0x0000, 0xFFFF, 0x00)),
     {0x00000000, 0x11000000, 0x22000000, 0x33000000, 0x44000000, 0x55000000, 0x66000000, 0x77000000,
      0x88000000, 0x99000000, 0xAA000000, 0xBB000000, 0xCC000000, 0xDD000000, 0xEE000000, 0xFF000000}},
    {"three-colour rule inside an explicit-alpha block", {"DXT2", "DXT3"},
     Cat(Words(0xFFFF, 0xFFFF, 0x8888, 0x0000), kThreeColourIdx3),
     {0xFF00FFFF, 0xFF00FFFF, 0xFF00FFFF, 0xFF00FFFF, 0xFF00FFFF, 0xFF00FFFF, 0xFF00FFFF, 0xFF00FFFF,
      0x8800FFFF, 0x8800FFFF, 0x8800FFFF, 0x8800FFFF, 0x0000FFFF, 0x0000FFFF, 0x0000FFFF, 0x0000FFFF}},
    {"a0 = 0, a1 = 255, index 6 gives 0", {"DXT4", "DXT5"}, Cat(AlphaBlock(0, 255, Idx(6)), kOpaqueWhite),
     All(0x00F8FCF8)},
    {"a0 = 0, a1 = 255, index 7 gives 255", {"DXT4", "DXT5"}, Cat(AlphaBlock(0, 255, Idx(7)), kOpaqueWhite),
     All(0xFFF8FCF8)},
    {"a0 = 255, a1 = 0, index 2 gives 218", {"DXT4", "DXT5"}, Cat(AlphaBlock(255, 0, Idx(2)), kOpaqueWhite),
     All(0xDAF8FCF8)},
    {"seven-step palette by pixel, 3-bit indices across bytes 2-7", {"DXT4", "DXT5"},
     Cat(AlphaBlock(255, 0, {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0}), ColourBlock(0, 0, 0x00)),
     {0xFF000000, 0x00000000, 0xDA000000, 0xB6000000, 0x91000000, 0x6D000000, 0x48000000, 0x24000000,
      0x24000000, 0x48000000, 0x6D000000, 0x91000000, 0xB6000000, 0xDA000000, 0x00000000, 0xFF000000}},
    {"five-step palette with 0 and 255 when a0 <= a1", {"DXT4", "DXT5"},
     Cat(AlphaBlock(10, 20, {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7}), ColourBlock(0, 0, 0x00)),
     {0x0A000000, 0x14000000, 0x0C000000, 0x0E000000, 0x10000000, 0x12000000, 0x00000000, 0xFF000000,
      0x0A000000, 0x14000000, 0x0C000000, 0x0E000000, 0x10000000, 0x12000000, 0x00000000, 0xFF000000}},
    {"three-colour rule inside an interpolated-alpha block", {"DXT4", "DXT5"},
     Cat(AlphaBlock(200, 100, Idx(0)), ColourBlock(0x001F, 0xF800, 0xE4)),
     Rows({0xC80000F8, 0xC8F80000, 0xC87C007C, 0xC800FFFF})},
};

TEST(DdsDecoder, BlocksDecodeToExactIntegers) {
    for (const auto& c : kBlockCases) {
        for (const auto& fourCC : c.fourCCs) {
            SCOPED_TRACE(std::string(c.what) + " as " + fourCC);
            cDdsDecoder d;
            ASSERT_TRUE(d.Load(MakeDdsImage(fourCC, 4, 4, c.block)).IsOk());
            // The kind is the digit of the FourCC, so DXT2 and DXT3 stay distinguishable although
            // their blocks decode alike.
            EXPECT_EQ(d.Kind(), fourCC[3] - '0');
            ASSERT_TRUE(d.Decode());
            // Has to stop the test on a mismatch, since the loop below indexes 16 pixels.
            ASSERT_EQ(d.Pixels().size(), 16u);
            for (size_t i = 0; i < 16; ++i) EXPECT_EQ(d.Pixels()[i], c.expected[i]) << "pixel " << i;
        }
    }
}

TEST(DdsDecoder, BlockFunctionsMatchTheImageDecoder) {
    std::array<uint32_t, 16> px;
    dxt::DecodeColourBlock(dxt::tColourBlock(kWhiteBlack.data(), 8), px);
    EXPECT_EQ(px[2], 0xFFA5A8A5u);
    EXPECT_EQ(dxt::ColourPalette(dxt::tColourBlock(kThreeColourIdx3.data(), 8))[3], 0x0000FFFFu);
    // Sevenths rounded down: index 2 is 6 * 255 / 7 = 218, index 3 is 5 * 255 / 7 = 182.
    const std::array<uint8_t, 8> ap{255, 0, 218, 182, 145, 109, 72, 36};
    EXPECT_EQ(dxt::AlphaPalette(255, 0), ap);
    // Equal ends fall under the five-step rule, so the last two entries are the constants 0 and
    // 255 rather than 7.
    const std::array<uint8_t, 8> equal{7, 7, 7, 7, 7, 7, 0, 255};
    EXPECT_EQ(dxt::AlphaPalette(7, 7), equal);
}

// Solid block of one 5:6:5 colour (c0 > c1 would change nothing: index 0 everywhere).
tBytes Solid(uint16_t c) { return ColourBlock(c, 0, 0x00); }

TEST(DdsDecoder, PlacesBlocksRowByRowAndLeavesRemaindersZero) {
    // 10 x 9: two blocks per row, two rows; columns 8-9 and row 8 are remainders.
    const tBytes data = Cat(Cat(Solid(0xF800), Solid(0x07E0)), Cat(Solid(0x001F), Solid(0xFFFF)));
    cDdsDecoder d;
    ASSERT_TRUE(d.Load(MakeDdsImage("DXT1", 10, 9, data)).IsOk());
    ASSERT_TRUE(d.Decode());
    EXPECT_EQ(d.Width(), 10u);
    EXPECT_EQ(d.Height(), 9u);
    ASSERT_EQ(d.Pixels().size(), 90u);
    // The stride is the full image width of 10, not the 8 columns that blocks cover.
    auto at = [&](int x, int y) { return d.Pixels()[size_t(y) * 10 + size_t(x)]; };
    EXPECT_EQ(at(0, 0), 0xFFF80000u);
    EXPECT_EQ(at(3, 3), 0xFFF80000u);
    EXPECT_EQ(at(4, 0), 0xFF00FC00u);
    EXPECT_EQ(at(7, 3), 0xFF00FC00u);
    EXPECT_EQ(at(0, 4), 0xFF0000F8u);
    EXPECT_EQ(at(7, 7), 0xFFF8FCF8u);
    // The OR is zero only if both remainder pixels are zero.
    for (int y = 0; y < 9; ++y) EXPECT_EQ(at(8, y) | at(9, y), 0u) << y;
    for (int x = 0; x < 10; ++x) EXPECT_EQ(at(x, 8), 0u) << x;
}

// Each size has a side that holds no whole block, so nothing is decoded, yet the output still has
// width x height pixels. The 0xFF data would give non-zero pixels if a block were decoded by
// mistake.
TEST(DdsDecoder, ImagesBelowFourPixelsStayZero) {
    for (auto [w, h] : {std::pair{8u, 2u}, std::pair{3u, 8u}, std::pair{0u, 0u}}) {
        cDdsDecoder d;
        ASSERT_TRUE(d.Load(MakeDdsImage("DXT5", w, h, tBytes(16, 0xFF))));
        ASSERT_TRUE(d.Decode());
        EXPECT_EQ(Vec(d), std::vector<uint32_t>(size_t(w) * h, 0)) << w << "x" << h;
    }
}

TEST(DdsDecoder, AllocateZeroesTheOutput) {
    cDdsDecoder d;
    ASSERT_TRUE(d.Load(MakeDdsImage("DXT1", 4, 4, kWhiteBlack)));
    ASSERT_TRUE(d.Decode());
    // The size is kept and the pixels decoded before are wiped, so they can't show through a later
    // decode.
    d.Allocate();
    EXPECT_EQ(Vec(d), std::vector<uint32_t>(16, 0));
}

TEST(DdsDecoder, RowPathWithoutLinearSizeFlag) {
    // Rows of bit count x width / 8 bytes placed pitch bytes apart.
    tBytes img = MakeDdsImage("DXT1", 4, 4, tBytes(8, 0));
    // Offsets count from the start of the file: flags at 8, pitch or linear size at 20, bit count
    // at 88, block data at 128. Four rows of 2 bytes, 2 apart, make up exactly the 8 bytes of one
    // DXT1 block.
    le::Put32(&img[8], 0x1007);  // no linear-size flag
    le::Put32(&img[20], 2);      // pitch
    le::Put32(&img[88], 4);      // 4 bits per pixel: 2 bytes per row
    const tBytes block = kWhiteBlack;
    std::copy(block.begin(), block.end(), img.begin() + 128);
    cDdsDecoder d;
    ASSERT_TRUE(d.Load(img).IsOk());
    ASSERT_TRUE(d.Decode());
    EXPECT_EQ(d.Pixels()[3], 0xFF525452u);

    // Bit count 0 copies nothing: the zeroed buffer decodes as opaque black.
    le::Put32(&img[88], 0);
    // The decoder still holds the first image here, so the reload also shows that its block data
    // is not reused. An all-zero block has equal black ends and index 0, hence 0xFF000000.
    le::Put32(&img[20], 4);
    ASSERT_TRUE(d.Load(img).IsOk());
    ASSERT_TRUE(d.Decode());
    EXPECT_EQ(Vec(d), std::vector<uint32_t>(16, 0xFF000000));
}

TEST(DdsDecoder, RefusesCleanlyAndStaysEmpty) {
    // 8 x 8 is four blocks of 16 bytes, so 64 is the one linear size that both covers the blocks
    // and fits the data; the cases use 63 and 65.
    const tBytes good = MakeDdsImage("DXT5", 8, 8, tBytes(64, 0x5A));
    // Each case starts from a fresh copy of the good image, so one header field is wrong at a
    // time.
    auto with = [&](size_t off, uint32_t v) {
        tBytes b = good;
        le::Put32(&b[off], v);
        return b;
    };
    struct tCase {
        const char* what;
        tBytes image;
        // The default covers images recognised as this format but with unusable sizes or data; a
        // wrong magic or pixel format is reported as NotThisFormat instead.
        eReadStatus status = eReadStatus::Damaged;
    };
    const std::vector<tCase> cases = {
        {"empty", {}},
        {"one byte short of a header", tBytes(good.begin(), good.begin() + 127)},
        {"wrong magic", with(0, 0x20534443), eReadStatus::NotThisFormat},
        {"no FourCC flag", with(80, 0x40), eReadStatus::NotThisFormat},
        {"DXT0", with(84, 0x30545844), eReadStatus::NotThisFormat},
        {"DX10", with(84, 0x30315844), eReadStatus::NotThisFormat},
        {"width 4097", with(16, 4097)},
        {"height 0x80000000", with(12, 0x80000000)},
        {"linear size past the end", with(20, 65)},
        {"linear size below the blocks", with(20, 63)},
        {"linear size 0xFFFFFFFF", with(20, 0xFFFFFFFF)},
        {"row path, pitch x height above 16 MiB", [&] {
             tBytes b = with(8, 0x1007);
             le::Put32(&b[20], 0x10000000);
             return b;
         }()},
        {"row path, rows past the end", [&] {
             tBytes b = with(8, 0x1007);
             // 128 bits x 8 pixels / 8 = 128 bytes a row, already more than the 64 bytes of data.
             le::Put32(&b[88], 128);  // 128 bytes per row
             le::Put32(&b[20], 128);
             return b;
         }()},
        {"one byte short of its data", tBytes(good.begin(), good.end() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cDdsDecoder d;
        // Loading a good image first gives the refusal something to clear; on a new decoder the
        // emptiness checks below would prove little.
        ASSERT_TRUE(d.Load(good).IsOk());
        const tReadResult r = d.Load(c.image);
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(r.reason.empty());
        EXPECT_FALSE(d.Decode());
        EXPECT_TRUE(d.Pixels().empty());
        EXPECT_TRUE(d.Data().empty());
    }
}

TEST(DdsDecoder, TruncationSweepOnlyRefuses) {
    for (const char* fourCC : {"DXT1", "DXT3", "DXT5"}) {
        // Four blocks either way: 8 bytes each for DXT1, 16 for the others.
        const tBytes good = MakeDdsImage(fourCC, 8, 8, tBytes(fourCC[3] == '1' ? 32 : 64, 0xA5));
        for (size_t n = 0; n < good.size(); ++n) {
            cDdsDecoder d;
            EXPECT_FALSE(d.Load(std::span<const uint8_t>(good.data(), n))) << fourCC << " cut at " << n;
        }
        // The uncut image must load, which shows that the refusals above come from the length
        // alone.
        cDdsDecoder d;
        EXPECT_TRUE(d.Load(good));
    }
}

TEST(DdsDecoder, DamageSmokeAcceptsOnlyCleanResults) {
    const tBytes good = MakeDdsImage("DXT5", 8, 8, tBytes(64, 0x3C));
    uint32_t seed = 12345;
    for (int round = 0; round < 2000; ++round) {
        tBytes img = good;
        for (int k = 0; k < 4; ++k) {
            seed = seed * 1103515245u + 12345u;
            // The position skips the lowest 8 bits of the seed, because the low bits of such a
            // generator repeat after short periods. The four writes may hit the header or the
            // data, and may hit the same byte twice.
            img[(seed >> 8) % img.size()] = uint8_t(seed >> 20);
        }
        cDdsDecoder d;
        // Either outcome is fine as long as it is consistent: an accepted image must decode to
        // width x height pixels, and a refused one must not decode.
        if (d.Load(img)) {
            ASSERT_TRUE(d.Decode());
            EXPECT_EQ(d.Pixels().size(), size_t(d.Width()) * d.Height());
        } else {
            EXPECT_FALSE(d.Decode());
        }
    }
}

}  // namespace

// The vector decoders give the block decoders' pixels to the bit: random blocks (both colour
// rules, every alpha palette), images of an odd count of blocks a row (the last block of a
// row decoded alone) and one block wide, and every pair of end colours and of end alphas at
// least once. Pixels no block covers are left as they were.
TEST(DdsDecoder, VectorCodeMatchesTheBlockDecoders) {
    using dxt::eVectorCode;
    // A xorshift state must not be zero, or every following number would be zero too.
    uint64_t s = 0x243F6A8885A308D3ull;
    auto next = [&] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    struct tSize {
        size_t w, h;
    };
    for (const eVectorCode code : {eVectorCode::Sse2, eVectorCode::Avx2}) {
        // Instruction sets that can't run here are skipped, so a pass on such a machine says
        // nothing about them.
        if (!dxt::Runs(code)) continue;
        SCOPED_TRACE(code == eVectorCode::Avx2 ? "AVX2" : "SSE2");
        for (const size_t blockBytes : {dxt::kColourBlockBytes, dxt::kAlphaBlockBytes}) {
            for (const tSize size : {tSize{4, 4}, tSize{8, 4}, tSize{12, 8}, tSize{4, 16}, tSize{1024, 1024}, tSize{18, 10}}) {
                SCOPED_TRACE(std::to_string(blockBytes) + " bytes a block, " + std::to_string(size.w) + " x " +
                             std::to_string(size.h));
                // Whole blocks only: 18 x 10 gives 4 x 2 blocks and leaves two columns and two
                // rows uncovered.
                const size_t blocks = (size.w / 4) * (size.h / 4);
                tBytes data(blocks * blockBytes);
                for (auto& b : data) b = uint8_t(next() >> 24);
                // Every pair of end colours in the large image: c0 is the block's number, c1
                // its number turned around, so both rules and equal ends occur.
                if (blocks == 65536) {
                    // Offset of the colour half. Zero also means that the block has no alpha half,
                    // which the test further down relies on.
                    const size_t colour = blockBytes == dxt::kColourBlockBytes ? 0 : 8;
                    for (size_t i = 0; i < blocks; ++i) {
                        // Block 7 gets equal ends (7, 7), block 1 gets 1 and 5062 for the
                        // three-colour rule, and block 65535 gets 65535 and 52281 for the
                        // four-colour rule.
                        const uint16_t c0 = uint16_t(i), c1 = uint16_t(i % 7 == 0 ? i : (i * 40503u) >> 3);
                        data[i * blockBytes + colour] = uint8_t(c0);
                        data[i * blockBytes + colour + 1] = uint8_t(c0 >> 8);
                        data[i * blockBytes + colour + 2] = uint8_t(c1);
                        data[i * blockBytes + colour + 3] = uint8_t(c1 >> 8);
                        // Every pair of end alphas.
                        if (colour) {
                            // The two bytes of the block number are the two ends, so 65536 blocks
                            // run through all 256 x 256 pairs, a0 > a1 and a0 <= a1 alike.
                            data[i * blockBytes] = uint8_t(i);
                            data[i * blockBytes + 1] = uint8_t(i >> 8);
                        }
                    }
                }
                // Both buffers start with the same marker value, so a pixel that only one decoder
                // writes counts as a difference.
                std::vector<uint32_t> want(size.w * size.h, 0x5A5A5A5Au), got(want);
                auto decode = blockBytes == dxt::kColourBlockBytes ? dxt::DecodeColourBlocks
                                                                   : dxt::DecodeInterpolatedAlphaBlocks;
                decode(eVectorCode::Scalar, data.data(), want.data(), size.w, size.h);
                decode(code, data.data(), got.data(), size.w, size.h);
                // Counted rather than expected pixel by pixel, so a broken decoder gives one
                // failure and not up to a million.
                size_t differ = 0;
                for (size_t i = 0; i < want.size(); ++i) differ += want[i] != got[i];
                EXPECT_EQ(differ, 0u);
                if (size.w % 4 != 0) {
                    // Comparing the buffers would miss a write outside the blocks made by both
                    // decoders, so the marker itself is checked: here the end of the first row,
                    // below the last pixel of the image.
                    EXPECT_EQ(got[size.w - 1], 0x5A5A5A5Au);
                }
                if (size.h % 4 != 0) {
                    EXPECT_EQ(got.back(), 0x5A5A5A5Au);
                }
            }
        }
    }
}
