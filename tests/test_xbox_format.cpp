/*
 * Pins down the Xbox texture format table, the size and format word arithmetic built on its codes,
 * and the DXT encoder. The same codes run through all of it: a four-character tag gives a code,
 * the code goes into a format word, and it decides how many bytes a picture takes. The last test
 * ties the encoder's output length to PixelDataSize, so the two must change together.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "texture/dxt_encoder.h"
#include "texture/xbox_format.h"

using namespace quillon;

TEST(XboxFormat, TableKnownSupportedAndUnrecognised) {
    EXPECT_STREQ(FindXboxFormat(0x06).name, "D3DFMT_A8R8G8B8");
    EXPECT_TRUE(IsKnownXboxFormat(0x06));
    EXPECT_FALSE(IsSupportedXboxFormat(0x06));
    EXPECT_FALSE(IsKnownXboxFormat(0x33));
    // An unlisted code still yields an entry that can be read, with an empty name, not null.
    EXPECT_STREQ(FindXboxFormat(0x33).name, "");
    EXPECT_STREQ(FindXboxFormat(0x04).name, "D3DFMT_A4R4G4B4");
    int n = 0;
    // The walk stops at the empty name, since a stop at code 0 would end it at L8.
    for (const tXboxFormat* f = XboxFormatTable(); f->name[0]; ++f) ++n;
    EXPECT_EQ(n, 24);  // the fourteen named ones first, then the luminance and alpha ones
    EXPECT_STREQ(XboxFormatTable()[13].name, "D3DFMT_P8");
    // L8 has code 0, as the end entry, and is found all the same.
    EXPECT_STREQ(FindXboxFormat(0x00).name, "D3DFMT_L8");
    for (uint32_t c : {0x0Cu, 0x0Eu, 0x0Fu}) EXPECT_TRUE(IsSupportedXboxFormat(c));
}

TEST(XboxFormat, DataSizes) {
    // 64 x 32 blocks of 8 bytes; the DXT2 and DXT4 codes take 16 bytes a block.
    EXPECT_EQ(PixelDataSize(kFmtDxt1, 256, 128), 16384u);
    EXPECT_EQ(PixelDataSize(kFmtDxt4, 256, 128), 32768u);
    EXPECT_EQ(PixelDataSize(kFmtDxt2, 256, 128), 32768u);
    EXPECT_EQ(PixelDataSize(kFmtDxt1, 4, 4), 8u);
    EXPECT_EQ(PixelDataSize(0x06, 4, 4), 64u);
    EXPECT_EQ(PixelDataSize(0x04, 128, 256), 65536u);
    EXPECT_EQ(PixelDataSize(0x12, 300, 216, 1216), 1216u * 216);  // linear: pitch x height
    EXPECT_EQ(PixelDataSize(0x0B, 4, 4), 0u);                     // P8 is not read
}

TEST(XboxFormat, ExponentsAndFourCc) {
    EXPECT_EQ(ExponentOf(1), 0u);
    EXPECT_EQ(ExponentOf(4096), 12u);
    // 3000 is no power of two and gives 13, as 8192 does, so 13 alone does not prove an exact
    // size.
    EXPECT_EQ(ExponentOf(3000), 13u);
    EXPECT_EQ(ExponentOf(8192), 13u);
    EXPECT_EQ(CodeFromFourCc("DXT5"), 0x0Fu);
    EXPECT_EQ(CodeFromFourCc("DXT4"), 0x0Fu);
    EXPECT_EQ(CodeFromFourCc("DXT3"), 0u);
    EXPECT_EQ(CodeFromFourCc("ABC1"), 0x0Cu);
    EXPECT_EQ(CodeFromFourCc("DXT2"), 0x0Eu);
    EXPECT_TRUE(SameTypeLetter('5', '4'));
    EXPECT_FALSE(SameTypeLetter('2', '4'));
}

TEST(XboxFormat, FormatWordFieldsAndRebuildRule) {
    const uint32_t w = 0x06610c29;  // the DXT1 64 x 64 sample texture
    EXPECT_EQ(FormatCodeOf(w), 0x0Cu);
    EXPECT_EQ(MipCountOf(w), 1u);
    EXPECT_EQ(WidthExponentOf(w), 6u);
    // Read from the top of 0x06610c29: third exponent 0, height 6, width 6, mip count 1, code
    // 0x0c, low byte 0x29.
    EXPECT_EQ(HeightExponentOf(w), 6u);
    // Low byte from the template, code, mip count 1, exponents, third exponent 0.
    EXPECT_EQ(RebuildFormatWord(0x7F58AB29u, 0x0F, 256, 128), 0x07810F29u);
}

TEST(DxtEncoder, SolidBlocksAndSizes) {
    std::vector<uint8_t> red(16 * 4);
    for (int i = 0; i < 16; ++i) red[i * 4] = 255, red[i * 4 + 3] = 255;
    auto b1 = EncodeDxt(red.data(), 4, 4, kFmtDxt1);
    ASSERT_EQ(b1.size(), 8u);
    // The first endpoint is stored low byte first; full red is 31 << 11.
    EXPECT_EQ(b1[0] | (b1[1] << 8), 0xF800);  // pure red in 5:6:5
    EXPECT_EQ(EncodeDxt(red.data(), 4, 4, kFmtDxt2).size(), 16u);
    auto b4 = EncodeDxt(red.data(), 4, 4, kFmtDxt4);
    ASSERT_EQ(b4.size(), 16u);
    EXPECT_EQ(b4[0], 255);  // alpha endpoints
    EXPECT_TRUE(EncodeDxt(red.data(), 4, 4, 0x06).empty());
    std::vector<uint8_t> big(64 * 32 * 4, 200);
    EXPECT_EQ(EncodeDxt(big.data(), 64, 32, kFmtDxt1).size(), PixelDataSize(kFmtDxt1, 64, 32));
    EXPECT_EQ(EncodeDxt(big.data(), 64, 32, kFmtDxt4).size(), PixelDataSize(kFmtDxt4, 64, 32));
}
