/*
 * Converts uncompressed texels between swizzled order and rows, and between packed words and 8-bit
 * channels. Reordering moves whole texels without looking at their channels, level by level, with
 * index tables built per level. Decoding reads a little-endian word, cuts out each masked field
 * and widens it to 8 bits; encoding narrows the channels and packs them by the same masks. The
 * encoder also decodes the word already in the target, so the two directions have to agree.
 * Nothing is kept between calls.
 */
#include "texture/texel_layout.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/le.h"
#include "texture/mip_levels.h"

namespace quillon {

namespace {
// Needs a power of two: for 0 the count of trailing zeros would be 32.
uint32_t Log2(uint32_t powerOfTwo) { return uint32_t(std::countr_zero(powerOfTwo)); }

// The part of the swizzled index that one coordinate contributes: its bits spread over
// every other bit for the interleaved pairs (x on the even bits, y on the odd ones), the
// bits above the pairs placed after them. The two parts never share a bit, so the index of
// (x, y) is their sum.
std::vector<uint32_t> IndexParts(uint32_t side, uint32_t pairs, bool isY, bool larger) {
    std::vector<uint32_t> part(side);
    for (uint32_t v = 0; v < side; ++v) {
        uint32_t index = 0;
        for (uint32_t i = 0; i < pairs; ++i) index |= ((v >> i) & 1u) << (2 * i + (isY ? 1 : 0));
        if (larger) index |= (v >> pairs) << (2 * pairs);
        part[v] = index;
    }
    return part;
}

struct tChannel {
    uint32_t shift = 0, bits = 0;
};
// The set bits of a mask must be adjacent, since their count is taken as the field's width.
tChannel ChannelOf(uint32_t mask) {
    if (mask == 0) return {};
    return {uint32_t(std::countr_zero(mask)), uint32_t(std::popcount(mask))};
}
uint32_t Field(uint32_t word, uint32_t mask) {
    const tChannel c = ChannelOf(mask);
    return mask ? WidenChannel((word & mask) >> c.shift, c.bits) : 0;
}
uint32_t Put(uint32_t word, uint32_t mask, uint32_t value8) {
    if (!mask) return word;
    const tChannel c = ChannelOf(mask);
    // The field is cleared before it is filled, so a later Put through the same mask replaces an
    // earlier one.
    return (word & ~mask) | ((NarrowChannel(value8, c.bits) << c.shift) & mask);
}

uint32_t ReadWord(const uint8_t* p, uint32_t bytes) {
    return bytes == 4 ? le::U32(p) : bytes == 2 ? le::U16(p) : p[0];
}
void WriteWord(uint8_t* p, uint32_t bytes, uint32_t word) {
    for (uint32_t i = 0; i < bytes; ++i) p[i] = uint8_t(word >> (8 * i));
}
// Texels of whole bytes, 1, 2 or 4, which are the sizes ReadWord can tell apart.
bool Uncompressed(const tXboxFormat& f) {
    return (f.layout == eTexelLayout::Swizzled || f.layout == eTexelLayout::Linear) &&
           (f.bitsPerTexel == 8 || f.bitsPerTexel == 16 || f.bitsPerTexel == 32);
}
}  // namespace

uint32_t SwizzledIndex(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    const uint32_t wb = Log2(width), hb = Log2(height), pairs = std::min(wb, hb);
    uint32_t index = 0;
    for (uint32_t i = 0; i < pairs; ++i) index |= ((x >> i) & 1u) << (2 * i) | ((y >> i) & 1u) << (2 * i + 1);
    // The longer side's remaining bits go on top. In a 4 x 8 level, x = 2 and y = 5 give 4 + 2 +
    // 16 = 22.
    return index | (wb > hb ? x >> pairs : y >> pairs) << (2 * pairs);
}

// The result starts as a copy, so an unsuitable format or size, and bytes behind the last whole
// level, come back unchanged. Reading from bytes and writing to out keeps a move from overwriting
// a texel still to be read.
std::vector<uint8_t> ReorderLevels(uint32_t code, uint32_t width, uint32_t height, std::span<const uint8_t> bytes,
                                   bool toRows) {
    std::vector<uint8_t> out(bytes.begin(), bytes.end());
    const tXboxFormat& f = FindXboxFormat(code);
    if (f.layout != eTexelLayout::Swizzled || !Uncompressed(f) || !std::has_single_bit(width) ||
        !std::has_single_bit(height))
        return out;
    const uint32_t texel = f.bitsPerTexel / 8;
    size_t at = 0;
    for (uint32_t level = 0;; ++level) {
        const uint32_t w = MipLevelDimension(width, level), h = MipLevelDimension(height, level);
        const size_t size = size_t(w) * h * texel;
        // at never passes the size, so the subtraction cannot wrap. With 2-byte texels, the levels
        // of an 8 x 4 texture begin at 0, 64, 80 and 84.
        if (size > out.size() - at) break;
        const uint32_t pairs = std::min(Log2(w), Log2(h));
        const std::vector<uint32_t> xs = IndexParts(w, pairs, false, w > h);
        const std::vector<uint32_t> ys = IndexParts(h, pairs, true, h > w);
        const uint8_t* in = bytes.data() + at;
        uint8_t* o = out.data() + at;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const size_t row = (size_t(y) * w + x) * texel, swz = size_t(xs[x] + ys[y]) * texel;
                if (toRows)
                    std::memcpy(o + row, in + swz, texel);
                else
                    std::memcpy(o + swz, in + row, texel);
            }
        at += size;
        if (w == 1 && h == 1) break;
    }
    return out;
}

uint32_t WidenChannel(uint32_t value, uint32_t bits) {
    // Without this return the loop below would not end, as doubling 0 stays 0.
    if (bits == 0) return 0;
    if (bits >= 8) return value >> (bits - 8);
    uint32_t v = value << (8 - bits);
    // Repeats the value's own bits downwards, so full scale becomes 255: 5-bit 22 becomes 176 | 5
    // = 181, and a single set bit grows through 192 and 240 to 255.
    for (uint32_t have = bits; have < 8; have *= 2) v |= v >> have;
    return v & 0xFF;
}

uint32_t NarrowChannel(uint32_t value8, uint32_t bits) {
    if (bits >= 8) return value8 << (bits - 8);
    const uint32_t top = (1u << bits) - 1;
    // Rounds to the nearest step, which takes a widened value back to its origin: 181 in 5 bits is
    // (181 * 31 + 127) / 255 = 22.
    return (value8 * top + 127) / 255;
}

uint32_t DecodeTexel(const tXboxFormat& f, uint32_t word) {
    const uint32_t a = f.aMask ? Field(word, f.aMask) : 255;
    uint32_t r, g, b;
    if (f.ddsFlags & kDdsLuminance) {
        r = g = b = Field(word, f.rMask);
    } else {
        r = Field(word, f.rMask), g = Field(word, f.gMask), b = Field(word, f.bMask);
    }
    return a << 24 | r << 16 | g << 8 | b;
}

uint32_t EncodeTexel(const tXboxFormat& f, const uint8_t rgba[4]) {
    // Bits no channel uses (the X of X8R8G8B8 and X1R5G5B5) are set.
    uint32_t word = ~(f.rMask | f.gMask | f.bMask | f.aMask);
    // A shift by 32 would be undefined, hence the test.
    if (f.bitsPerTexel < 32) word &= (1u << f.bitsPerTexel) - 1;
    word = Put(word, f.aMask, rgba[3]);
    if (f.ddsFlags & kDdsLuminance) {
        const uint32_t lum = (299u * rgba[0] + 587u * rgba[1] + 114u * rgba[2] + 500u) / 1000u;
        // Last, so that AL8 (one byte for both) holds the luminance.
        word = Put(word, f.rMask, lum);
    } else {
        word = Put(word, f.rMask, rgba[0]);
        word = Put(word, f.gMask, rgba[1]);
        word = Put(word, f.bMask, rgba[2]);
    }
    return word;
}

bool DecodeTexelRows(const tXboxFormat& f, std::span<const uint8_t> rows, uint32_t width, uint32_t height,
                     uint32_t pitch, uint32_t* out) {
    if (!Uncompressed(f)) return false;
    const uint32_t texel = f.bitsPerTexel / 8;
    if (uint64_t(pitch) < uint64_t(width) * texel) return false;
    // The last row needs no padding after its texels, so it is counted by width and not by pitch.
    if (height > 0 && uint64_t(pitch) * (height - 1) + uint64_t(width) * texel > rows.size()) return false;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* p = rows.data() + size_t(y) * pitch;
        uint32_t* o = out + size_t(y) * width;
        for (uint32_t x = 0; x < width; ++x, p += texel) o[x] = DecodeTexel(f, ReadWord(p, texel));
    }
    return true;
}

// out must already hold texels, because each word is read before it may be replaced.
void EncodeTexelRows(const tXboxFormat& f, const tRgbaImage& picture, uint32_t pitch, std::span<uint8_t> out) {
    if (!Uncompressed(f)) return;
    const uint32_t texel = f.bitsPerTexel / 8;
    for (uint32_t y = 0; y < picture.height; ++y) {
        uint8_t* p = out.data() + size_t(y) * pitch;
        for (uint32_t x = 0; x < picture.width; ++x, p += texel) {
            const uint8_t* s = picture.Pixel(x, y);
            const uint32_t want = uint32_t(s[3]) << 24 | uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2];
            // A word that already shows the wanted colour keeps its exact bits, including unused
            // ones that EncodeTexel would set. In a format without alpha, a pixel whose alpha is
            // not 255 cannot match and is encoded anew.
            if (DecodeTexel(f, ReadWord(p, texel)) == want) continue;
            WriteWord(p, texel, EncodeTexel(f, s));
        }
    }
}

}  // namespace quillon
