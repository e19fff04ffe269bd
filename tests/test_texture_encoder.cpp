// The texture encoder (libsquish, its indices chosen against the standard palette) and the
// mip-map levels: pictures decoded from DXT blocks come back exactly, a drawn picture comes
// back close under a standard decoder and much closer than the fixture encoder brings it,
// the result does not depend on the threads, and the levels have the sizes, places and
// pictures they should.
#include <gtest/gtest.h>
#include <squish.h>

#include <cmath>
#include <random>

#include "texture/dxt_encoder.h"
#include "texture/mip_levels.h"
#include "texture/texture_encoder.h"
#include "texture/xbox_format.h"
#include "xpr/xpr_builder.h"
#include "support/encoder_pictures.h"

namespace quillon {
namespace {

using test::EditedPicture;
using test::Psnr;
using test::tError;

size_t BlockBytes(uint32_t code) { return code == kFmtDxt1 ? 8 : 16; }

tRgbaImage Decoded(uint32_t code, const std::vector<uint8_t>& blocks, uint32_t w, uint32_t h) {
    auto image = DecodeTextureLevel(code, blocks, w, h);
    EXPECT_TRUE(image.has_value());
    return image ? *image : tRgbaImage{};
}

// The picture a standard decoder shows (libsquish's, which widens 5:6:5 by repeating bits).
tRgbaImage StandardDecoded(uint32_t code, const std::vector<uint8_t>& blocks, uint32_t w, uint32_t h) {
    const int flags = code == kFmtDxt1 ? squish::kDxt1 : code == kFmtDxt2 ? squish::kDxt3 : squish::kDxt5;
    tRgbaImage out{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    squish::DecompressImage(out.rgba.data(), int(w), int(h), blocks.data(), flags);
    return out;
}


TEST(TextureEncoder, DecodedBlocksComeBackExactly) {
    // Random blocks of every kind, half of the colour blocks in three-colour mode: the
    // picture the preview makes of them, encoded over them, keeps every block; a block
    // that shows other pixels is fitted again.
    std::mt19937 rng(7);
    for (const uint32_t code : {kFmtDxt1, kFmtDxt2, kFmtDxt4}) {
        SCOPED_TRACE(code);
        std::vector<uint8_t> blocks(64 * BlockBytes(code));
        for (auto& b : blocks) b = uint8_t(rng());
        tRgbaImage picture = Decoded(code, blocks, 32, 32);
        EXPECT_EQ(EncodeTextureBlocks(picture, code, {.current = blocks}), blocks);
        picture.Pixel(5, 6)[0] ^= 0x80;  // block (1, 1)
        const std::vector<uint8_t> edited = EncodeTextureBlocks(picture, code, {.current = blocks});
        const size_t bytes = BlockBytes(code), changed = (1 * 8 + 1) * bytes;
        for (size_t b = 0; b < 64; ++b)
            EXPECT_EQ(std::equal(edited.begin() + std::ptrdiff_t(b * bytes), edited.begin() + std::ptrdiff_t((b + 1) * bytes),
                                 blocks.begin() + std::ptrdiff_t(b * bytes)),
                      b * bytes != changed)
                << b;
    }
    // The demo textures, made by the fixture encoder.
    for (const uint32_t code : {kFmtDxt1, kFmtDxt2, kFmtDxt4}) {
        const std::vector<uint8_t> blocks = DemoPixels(code, 64, 32);
        const tRgbaImage picture = Decoded(code, blocks, 64, 32);
        EXPECT_EQ(EncodeTextureBlocks(picture, code, {.current = blocks}), blocks) << code;
    }
    // One block on its own: a single colour on the decoder's grid is written as the fixture
    // encoder writes it, both endpoints that colour.
    uint8_t px[64];
    for (int i = 0; i < 16; ++i) px[4 * i] = 248, px[4 * i + 1] = 8, px[4 * i + 2] = 0, px[4 * i + 3] = 255;
    uint8_t block[8];
    ASSERT_TRUE(EncodeExactBlock(px, kFmtDxt1, block));
    EXPECT_EQ(std::vector<uint8_t>(block, block + 8), (std::vector<uint8_t>{0x40, 0xF8, 0x40, 0xF8, 0, 0, 0, 0}));
    px[0] = 1;  // red 1 is on no grid, with 248 in the same block no pair meets both
    EXPECT_FALSE(EncodeExactBlock(px, kFmtDxt1, block));
}

TEST(TextureEncoder, EditedPictureComesBackClose) {
    for (const uint32_t code : {kFmtDxt1, kFmtDxt2, kFmtDxt4}) {
        SCOPED_TRACE(code);
        const tRgbaImage picture = EditedPicture(64, 64, code != kFmtDxt1);
        const tRgbaImage ours = StandardDecoded(code, EncodeTextureBlocks(picture, code), 64, 64);
        const tRgbaImage fixture = StandardDecoded(code, EncodeDxt(picture.rgba.data(), 64, 64, code), 64, 64);
        const tError e = Psnr(picture, ours);
        EXPECT_GT(e.colour, 33.0);
        EXPECT_GT(e.colour, Psnr(picture, fixture).colour + 3.0);
        if (code == kFmtDxt4) { EXPECT_GT(e.alpha, 40.0); }
        if (code == kFmtDxt2) { EXPECT_GT(e.alpha, 30.0); }  // four bits
        // The hole stays fully transparent.
        EXPECT_EQ(ours.Pixel(20, 20)[3], 0);
    }
}

TEST(TextureEncoder, Dxt1TransparencyFollowsAlphaHalf) {
    tRgbaImage im{4, 4, std::vector<uint8_t>(64)};
    for (uint32_t i = 0; i < 16; ++i) {
        uint8_t* p = im.rgba.data() + 4 * i;
        p[0] = 200, p[1] = 100, p[2] = 40;
        p[3] = uint8_t(i < 8 ? 127 : 128);
    }
    const tRgbaImage back = Decoded(kFmtDxt1, EncodeTextureBlocks(im, kFmtDxt1), 4, 4);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(back.rgba[4 * i + 3], i < 8 ? 0 : 255) << i;
}

TEST(TextureEncoder, ThreadsDoNotChangeTheResult) {
    // 4096 blocks: enough for the work to be shared out.
    const tRgbaImage picture = EditedPicture(256, 256, true);
    const std::vector<uint8_t> one = EncodeTextureBlocks(picture, kFmtDxt4, {1});
    EXPECT_EQ(EncodeTextureBlocks(picture, kFmtDxt4, {5}), one);
    EXPECT_EQ(EncodeTextureBlocks(picture, kFmtDxt4), one);
}

TEST(TextureEncoder, RefusesWhatItCannotEncode) {
    const tRgbaImage picture = EditedPicture(8, 8, false);
    EXPECT_TRUE(EncodeTextureBlocks(picture, 0x06).empty());
    EXPECT_TRUE(EncodeTextureBlocks(tRgbaImage{}, kFmtDxt1).empty());
    tRgbaImage shortPixels = picture;
    shortPixels.rgba.resize(shortPixels.rgba.size() - 4);
    EXPECT_TRUE(EncodeTextureBlocks(shortPixels, kFmtDxt1).empty());
}

TEST(MipLevels, SizesAndPlaces) {
    // 64 x 16 DXT1: 64x16, 32x8, 16x4, 8x2, 4x1, 2x1, 1x1; below 4 x 4 one block each.
    const uint64_t bytes[] = {512, 128, 32, 16, 8, 8, 8};
    EXPECT_EQ(FullMipCount(64, 16), 7u);
    uint64_t at = 0;
    for (uint32_t level = 0; level < 7; ++level) {
        EXPECT_EQ(MipLevelBytes(kFmtDxt1, 64, 16, level), bytes[level]) << level;
        EXPECT_EQ(MipLevelOffset(kFmtDxt1, 64, 16, level), at) << level;
        at += bytes[level];
    }
    EXPECT_EQ(MipLevelBytes(kFmtDxt4, 64, 16, 1), 256u);
    EXPECT_EQ(MipLevelBytes(kFmtDxt2, 64, 16, 6), 16u);
    EXPECT_EQ(MipLevelDimension(16, 6), 1u);
    EXPECT_EQ(FullMipCount(1, 1), 1u);
    // Uncompressed levels are their texels; P8 is not read.
    EXPECT_EQ(MipLevelBytes(0x06, 64, 16, 1), 32u * 8 * 4);
    EXPECT_EQ(MipLevelBytes(0x04, 64, 16, 6), 2u);
    EXPECT_EQ(MipLevelBytes(0x0B, 64, 16, 1), 0u);
}

TEST(MipLevels, HalvingWeightsColourByAlpha) {
    // A 4 x 2 picture: an opaque red pixel among transparent green ones gives red at a
    // quarter alpha; four opaque pixels their plain average; four transparent pixels their
    // plain colour average at alpha 0.
    tRgbaImage im{4, 2, std::vector<uint8_t>(32, 0)};
    auto set = [&](uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        uint8_t* p = im.Pixel(x, y);
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    };
    set(0, 0, 255, 0, 0, 255);
    set(1, 0, 0, 255, 0, 0), set(0, 1, 0, 255, 0, 0), set(1, 1, 0, 255, 0, 0);
    set(2, 0, 100, 0, 0, 255), set(3, 0, 200, 0, 0, 255), set(2, 1, 0, 100, 0, 255), set(3, 1, 0, 0, 100, 255);
    const tRgbaImage half = HalveImage(im);
    ASSERT_EQ(half.width, 2u);
    ASSERT_EQ(half.height, 1u);
    EXPECT_EQ(std::vector<uint8_t>(half.rgba.begin(), half.rgba.begin() + 4), (std::vector<uint8_t>{255, 0, 0, 64}));
    EXPECT_EQ(std::vector<uint8_t>(half.rgba.begin() + 4, half.rgba.end()), (std::vector<uint8_t>{75, 25, 25, 255}));
    // One pixel high: the row is averaged with itself.
    const tRgbaImage quarter = HalveImage(half);
    EXPECT_EQ(quarter.width, 1u);
    EXPECT_EQ(quarter.height, 1u);
    const tRgbaImage single = HalveImage(quarter);
    EXPECT_EQ(single.rgba, quarter.rgba);
}

TEST(MipLevels, LevelsSmallerThanABlockEncodeAndDecode) {
    for (const uint32_t code : {kFmtDxt1, kFmtDxt2, kFmtDxt4}) {
        tRgbaImage level{2, 1, {40, 80, 120, 255, 200, 100, 48, 255}};
        const std::vector<uint8_t> blocks = EncodeTextureBlocks(level, code);
        ASSERT_EQ(blocks.size(), BlockBytes(code));
        const tRgbaImage back = Decoded(code, blocks, 2, 1);
        ASSERT_EQ(back.rgba.size(), 8u);
        EXPECT_GT(Psnr(level, back).colour, 30.0) << code;
    }
    EXPECT_FALSE(DecodeTextureLevel(kFmtDxt1, std::vector<uint8_t>(7), 2, 1).has_value());
}

}  // namespace
}  // namespace quillon
