// PNG import where the build has no libpng or libsquish: PNG files are read with the header
// checks and chunk checksums of the libpng build, and pictures are encoded into DXT blocks
// that a standard decoder shows close to the picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "texture/dxt_encoder.h"
#include "texture/mip_levels.h"
#include "texture/png_file.h"
#include "texture/texture_encoder.h"
#include "texture/xbox_format.h"
#include "support/encoder_pictures.h"

using namespace quillon;

namespace {

using test::EditedPicture;
using test::Psnr;
using test::tError;

// The colours of the blocks as a standard decoder shows them (5:6:5 widened by repeating
// bits), alpha as the program's decoder gives it.
tRgbaImage StandardDecoded(uint32_t code, const std::vector<uint8_t>& blocks, uint32_t w, uint32_t h) {
    auto image = DecodeTextureLevel(code, blocks, w, h);
    EXPECT_TRUE(image.has_value());
    // EXPECT_TRUE records the failure but carries on, so an empty optional must be caught here
    // before it is dereferenced.
    if (!image) return {};
    const size_t bytes = code == kFmtDxt1 ? 8 : 16;
    for (uint32_t by = 0; by < h / 4; ++by)
        for (uint32_t bx = 0; bx < w / 4; ++bx) {
            // The colour half is the last 8 bytes of a block, which for DXT1 is the whole block.
            // With w = 64 and 16-byte blocks, bx = 1 and by = 2 give block 33, so b points at byte
            // 33 * 16 + 8 = 536.
            const uint8_t* b = blocks.data() + (size_t(by) * (w / 4) + bx) * bytes + (bytes - 8);
            const uint16_t c[2] = {uint16_t(b[0] | b[1] << 8), uint16_t(b[2] | b[3] << 8)};
            int rgb[4][3];
            for (int k = 0; k < 2; ++k) {
                const int r = c[k] >> 11, g = c[k] >> 5 & 63, bl = c[k] & 31;
                // Repeating the top bits makes full intensity reach 255: 31 gives 248 | 7 and 63
                // gives 252 | 3. Shifting alone would stop at 248 and 252.
                rgb[k][0] = r << 3 | r >> 2, rgb[k][1] = g << 2 | g >> 4, rgb[k][2] = bl << 3 | bl >> 2;
            }
            for (int i = 0; i < 3; ++i) {
                // Only DXT1 lets the order of the two end colours choose the three-colour rule;
                // the other formats have four colours whatever the order.
                if (c[0] > c[1] || code != kFmtDxt1) {
                    rgb[2][i] = (2 * rgb[0][i] + rgb[1][i]) / 3, rgb[3][i] = (rgb[0][i] + 2 * rgb[1][i]) / 3;
                } else {
                    rgb[2][i] = (rgb[0][i] + rgb[1][i]) / 2, rgb[3][i] = 0;
                }
            }
            // b[7] is widened before its shift because a value of 128 or more would otherwise
            // reach the sign bit of an int.
            const uint32_t indices = uint32_t(b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24);
            for (int p = 0; p < 16; ++p) {
                uint8_t* px = image->Pixel(bx * 4 + uint32_t(p % 4), by * 4 + uint32_t(p / 4));
                // Pixel p takes bits 2p and 2p + 1, so pixel 5 uses bits 10 and 11 and lands in
                // column 1, row 1 of its block. Byte 3 is not written and keeps the decoded alpha.
                for (int i = 0; i < 3; ++i) px[i] = uint8_t(rgb[indices >> (2 * p) & 3][i]);
            }
        }
    return *image;
}

}  // namespace

TEST(WindowsPng, FilesAreReadCheckedAndRefusedLikeTheOtherBuild) {
    ASSERT_TRUE(CanReadPng());
    // Unequal sides make a mix-up of width and height show.
    const tRgbaImage picture = EditedPicture(32, 16, true);
    const std::vector<uint8_t> png = EncodePng(ArgbFromRgba(picture.rgba), 32, 16);
    const tPngRead back = DecodePng(png);
    ASSERT_TRUE(back.Ok()) << back.result.reason;
    EXPECT_EQ(back.image, picture);
    // In PNG, colour type 6 is RGB with alpha.
    EXPECT_EQ(back.header.colourType, 6);

    // Only the width breaks this limit; the height of 16 equals it.
    const tPngRead small = DecodePng(png, {16, 16});
    EXPECT_EQ(small.result.cause, eCause::TooLarge);
    EXPECT_EQ(small.result.reason, "its header gives 32 x 16 pixels, more than the 16 x 16 allowed");

    struct tCase {
        const char* what;
        // Byte 1 is the P of the signature. Byte 25 is the colour type in IHDR, after 8 signature
        // bytes, 8 of chunk length and type, 8 of size and 1 of bit depth; flipping 0x40 turns 6
        // into 70. Cutting 20 bytes removes the 12-byte IEND chunk and 8 bytes before it.
        size_t at;  // byte changed; SIZE_MAX: the file cut before its last 20 bytes
        eCause cause;
        const char* error;
    };
    for (const tCase& c : {tCase{"signature", 1, eCause::NotThisFormat, "not a PNG file"},
                           tCase{"header", 25, eCause::Damaged, "damaged: IHDR: invalid header"},
                           tCase{"pixels", 50, eCause::Damaged, "damaged: IDAT: CRC error"},
                           tCase{"end", SIZE_MAX, eCause::Damaged, "the file is cut short"}}) {
        // Each case damages a fresh copy, so one fault cannot hide another.
        std::vector<uint8_t> bad = png;
        if (c.at == SIZE_MAX)
            bad.resize(bad.size() - 20);
        else
            bad[c.at] ^= 0x40;
        const tPngRead r = DecodePng(bad);
        EXPECT_EQ(r.result.cause, c.cause) << c.what;
        EXPECT_EQ(r.result.reason, c.error) << c.what;
        EXPECT_TRUE(r.image.rgba.empty()) << c.what;
    }
}

TEST(WindowsPng, PicturesAreEncodedCloseToThemselves) {
    ASSERT_TRUE(CanEncodeTextures());
    for (const uint32_t code : {kFmtDxt1, kFmtDxt2, kFmtDxt4}) {
        SCOPED_TRACE(code);
        const tRgbaImage picture = EditedPicture(64, 64, code != kFmtDxt1);
        const tRgbaImage ours = StandardDecoded(code, EncodeTextureBlocks(picture, code), 64, 64);
        // Both encoders' blocks pass through the same decoder, so a difference in the figures
        // comes from the encoding.
        const tRgbaImage fixture = StandardDecoded(code, EncodeDxt(picture.rgba.data(), 64, 64, code), 64, 64);
        const tError e = Psnr(picture, ours);
        std::printf("code %u: colour %.2f dB, alpha %.2f dB (fixture encoder: colour %.2f dB)\n", unsigned(code),
                    e.colour, e.alpha, Psnr(picture, fixture).colour);
        EXPECT_GT(e.colour, 33.0);
        // 3 dB more means about half the mean squared error.
        EXPECT_GT(e.colour, Psnr(picture, fixture).colour + 3.0);
        if (code == kFmtDxt4) { EXPECT_GT(e.alpha, 40.0); }
        // The bar is lower than for DXT4 because DXT2 stores alpha in four bits, in steps of 17,
        // while DXT4 interpolates between two 8-bit alphas chosen per block.
        if (code == kFmtDxt2) { EXPECT_GT(e.alpha, 30.0); }
        // The hole stays fully transparent, in DXT1 too.
        EXPECT_EQ(ours.Pixel(20, 20)[3], 0);
        // DXT1 alpha is either 0 or 255, so a pixel outside the hole must not get the transparent
        // index.
        if (code == kFmtDxt1) { EXPECT_EQ(ours.Pixel(40, 40)[3], 255); }
    }
}
