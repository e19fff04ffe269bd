/*
 * Measures, locates, makes and decodes the mip levels of a texture. Levels lie one after another
 * from the largest, so a level's offset is the sum of the sizes before it, and a caller can use
 * offset and size to cut out the bytes that DecodeTextureLevel takes. Sizes and decoding each
 * split into two paths: whole 4 x 4 blocks for the compressed codes, and single texels for the
 * other readable ones. HalveImage works on decoded RGBA pixels and makes the next smaller level.
 */
#include "texture/mip_levels.h"

#include <algorithm>

#include "texture/dds_decoder.h"
#include "texture/texel_layout.h"
#include "texture/xbox_format.h"

namespace quillon {

// Counts the halvings of the longer side down to 1, plus the full-size level: 256 x 64 gives 9. A
// zero size gives 1.
uint32_t FullMipCount(uint32_t width, uint32_t height) {
    uint32_t side = std::max(width, height), count = 1;
    while (side > 1) side >>= 1, ++count;
    return count;
}

uint64_t MipLevelBytes(uint32_t code, uint32_t width, uint32_t height, uint32_t level, uint32_t pitch) {
    if (!IsReadableXboxFormat(code)) return 0;
    const uint64_t w = MipLevelDimension(width, level), h = MipLevelDimension(height, level);
    if (!IsSupportedXboxFormat(code)) {
        const tXboxFormat& f = FindXboxFormat(code);
        // The pitch counts only for level 0 of a linear format; a pitch of zero, or a smaller
        // level, means rows without padding.
        if (level == 0 && f.IsLinear() && pitch) return uint64_t(pitch) * h;
        return w * h * (f.bitsPerTexel / 8);
    }
    if (level == 0) return PixelDataSize(code, width, height);
    // Partial blocks count as whole ones: a 10 x 6 level takes 3 x 2 blocks, and a 1 x 1 level
    // still takes one.
    const uint64_t blocks = std::max<uint64_t>(1, (w + 3) / 4) * std::max<uint64_t>(1, (h + 3) / 4);
    return blocks * BlockBytesOf(code);
}

uint64_t MipLevelOffset(uint32_t code, uint32_t width, uint32_t height, uint32_t level, uint32_t pitch) {
    uint64_t at = 0;
    // The level itself is not added, so level 0 is at 0. An unreadable code also gives 0, for
    // every level.
    for (uint32_t k = 0; k < level; ++k) at += MipLevelBytes(code, width, height, k, pitch);
    return at;
}

// Averages each 2 x 2 group of pixels. An empty image, or one with fewer bytes than its size
// needs, gives an empty result.
tRgbaImage HalveImage(const tRgbaImage& image) {
    tRgbaImage half;
    if (image.width == 0 || image.height == 0 || image.rgba.size() / 4 < image.PixelCount()) return half;
    // An odd side rounds down, so a width of 5 gives 2 and column 4 is not sampled. A side of 1
    // stays 1, and the clamps below then read the same row or column twice.
    half.width = std::max(1u, image.width / 2);
    half.height = std::max(1u, image.height / 2);
    half.rgba.resize(half.PixelCount() * 4);
    for (uint32_t y = 0; y < half.height; ++y) {
        const uint32_t y0 = std::min(2 * y, image.height - 1), y1 = std::min(2 * y + 1, image.height - 1);
        for (uint32_t x = 0; x < half.width; ++x) {
            const uint32_t x0 = std::min(2 * x, image.width - 1), x1 = std::min(2 * x + 1, image.width - 1);
            const uint8_t* s[4] = {image.Pixel(x0, y0), image.Pixel(x1, y0), image.Pixel(x0, y1), image.Pixel(x1, y1)};
            uint32_t alpha = 0, weighted[3] = {0, 0, 0}, plain[3] = {0, 0, 0};
            for (const uint8_t* p : s) {
                alpha += p[3];
                for (int c = 0; c < 3; ++c) weighted[c] += uint32_t(p[c]) * p[3], plain[c] += p[c];
            }
            uint8_t* o = half.Pixel(x, y);
            for (int c = 0; c < 3; ++c)
                o[c] = uint8_t(alpha ? (weighted[c] + alpha / 2) / alpha : (plain[c] + 2) / 4);
            o[3] = uint8_t((alpha + 2) / 4);
        }
    }
    return half;
}

std::optional<tRgbaImage> DecodeTextureLevel(uint32_t code, std::span<const uint8_t> blocks, uint32_t width,
                                             uint32_t height) {
    if (!IsReadableXboxFormat(code) || width == 0 || height == 0) return std::nullopt;
    if (!IsSupportedXboxFormat(code)) {
        const tXboxFormat& f = FindXboxFormat(code);
        tRgbaImage out;
        out.width = width;
        out.height = height;
        std::vector<uint32_t> argb(out.PixelCount());
        // The row pitch passed is the bare width in bytes, so the rows must come without padding.
        if (!DecodeTexelRows(f, blocks, width, height, width * (f.bitsPerTexel / 8), argb.data())) return std::nullopt;
        out.rgba = RgbaFromArgb(argb);
        return out;
    }
    const size_t blockBytes = BlockBytesOf(code);
    const uint32_t blocksWide = (width + 3) / 4, blocksHigh = (height + 3) / 4;
    // Compares block counts, so a trailing partial block does not count and extra bytes are
    // accepted.
    if (blocks.size() / blockBytes < uint64_t(blocksWide) * blocksHigh) return std::nullopt;
    tRgbaImage out;
    out.width = width;
    out.height = height;
    out.rgba.resize(out.PixelCount() * 4);
    const uint8_t* src = blocks.data();
    for (uint32_t by = 0; by < blocksHigh; ++by)
        for (uint32_t bx = 0; bx < blocksWide; ++bx, src += blockBytes) {
            uint32_t px[dxt::kBlockPixels];
            if (code == kFmtDxt1)
                dxt::DecodeColourBlock(dxt::tColourBlock(src, dxt::kColourBlockBytes), dxt::tPixels(px));
            else if (code == kFmtDxt2)
                dxt::DecodeExplicitAlphaBlock(dxt::tFullBlock(src, dxt::kAlphaBlockBytes), dxt::tPixels(px));
            else
                dxt::DecodeInterpolatedAlphaBlock(dxt::tFullBlock(src, dxt::kAlphaBlockBytes), dxt::tPixels(px));
            for (uint32_t i = 0; i < 16; ++i) {
                const uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                // Blocks at the right and bottom edges can reach past the image; those pixels are
                // dropped.
                if (x >= width || y >= height) continue;
                uint8_t* o = out.Pixel(x, y);
                // Each decoded word is 0xAARRGGBB, taken apart into R, G, B, A byte order.
                o[0] = uint8_t(px[i] >> 16), o[1] = uint8_t(px[i] >> 8), o[2] = uint8_t(px[i]),
                o[3] = uint8_t(px[i] >> 24);
            }
        }
    return out;
}

}  // namespace quillon
