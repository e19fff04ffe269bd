#include "texture/texture_encoder.h"

#if QUILLON_HAVE_SQUISH
#include <squish.h>
#elif QUILLON_HAVE_STB_DXT
#include <stb_dxt.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/le.h"
#include "texture/dds_decoder.h"
#include "texture/xbox_format.h"

namespace quillon {

namespace {

constexpr size_t kColourBytes = dxt::kColourBlockBytes;

inline uint32_t Rgb(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
// The colour part (0xRRGGBB) of a palette entry of the decoder.
inline uint32_t RgbOf(uint32_t argb) { return argb & 0x00FFFFFFu; }

inline int ColourDistance(uint32_t a, uint32_t b) {
    const int dr = int(a >> 16 & 255) - int(b >> 16 & 255);
    const int dg = int(a >> 8 & 255) - int(b >> 8 & 255);
    const int db = int(a & 255) - int(b & 255);
    return dr * dr + dg * dg + db * db;
}

inline bool Transparent(const uint8_t* p) { return p[3] < 128; }

std::array<uint32_t, 4> PaletteOf(uint16_t c0, uint16_t c1) {
    uint8_t block[kColourBytes] = {};
    le::Put16(block, c0);
    le::Put16(block + 2, c1);
    return dxt::ColourPalette(dxt::tColourBlock(block, kColourBytes));
}

// ---- exact colour blocks ----------------------------------------------------------------
//
// A block decoded from DXT data holds at most four colours, which lie on the palette of its
// two endpoints. The palette is monotone in every channel along the order c0, colour 2,
// colour 3, c1 (c0, colour 2, c1 in the three-colour mode), so the two colours of the block
// that lie furthest apart are the outermost palette entries it uses. For each way of giving
// them two palette roles, every channel is solved for the endpoint values that yield them;
// each solution found is checked against all pixels.

// Role values of one channel: expanded endpoint values a and b.
inline int RoleValue(int role, bool four, int a, int b) {
    switch (role) {
        case 0: return a;
        case 1: return b;
        case 2: return four ? (2 * a + b) / 3 : (a + b) / 2;
        default: return (a + 2 * b) / 3;  // four-colour mode only
    }
}

struct tChannelPairs {
    // Endpoint field values (va, vb) of one channel; small.
    std::array<std::pair<uint8_t, uint8_t>, 64> pairs;
    int count = 0;
    void Add(int va, int vb) {
        if (count < int(pairs.size())) pairs[size_t(count++)] = {uint8_t(va), uint8_t(vb)};
    }
};

// Endpoint field values of a channel (shift: 3 for five bits, 2 for six) for which role i
// gives x and role j gives y.
void SolveChannel(int shift, bool four, int i, int x, int j, int y, tChannelPairs& out) {
    const int maxField = 255 >> shift;
    const int step = 1 << shift;
    // The role that names b's value, to derive b from a.
    const int ri = i != 0 ? i : j, t = i != 0 ? x : y;
    for (int va = 0; va <= maxField; ++va) {
        const int a = va << shift;
        if ((i == 0 && a != x) || (j == 0 && a != y)) continue;
        // The b values that role ri can turn into t: a range of at most three values.
        int lo, hi;
        switch (ri) {
            case 1: lo = hi = t; break;
            case 2:
                if (four) lo = 3 * t - 2 * a, hi = lo + 2;
                else lo = 2 * t - a, hi = lo + 1;
                break;
            default: lo = (3 * t - a + 1) / 2, hi = (3 * t - a + 2) / 2; break;
        }
        lo = std::max(lo, 0);
        for (int b = (lo + step - 1) / step * step; b <= hi && b <= maxField * step; b += step) {
            if (RoleValue(i, four, a, b) == x && RoleValue(j, four, a, b) == y) out.Add(va, b >> shift);
        }
    }
}

// Keeps one solution for each way va and vb compare (greater, equal, less): all that the
// mode's order of the endpoints depends on when every pixel has the same colour.
void KeepOnePerOrder(tChannelPairs& p) {
    tChannelPairs kept;
    bool seen[3] = {false, false, false};
    for (int k = 0; k < p.count; ++k) {
        const auto [va, vb] = p.pairs[size_t(k)];
        const int order = va > vb ? 0 : va == vb ? 1 : 2;
        if (!seen[order]) seen[order] = true, kept.Add(va, vb);
    }
    p = kept;
}

// Pixels that only index 3 of the three-colour mode gives: the transparent ones of DXT1,
// or, in the other formats, pixels of that index's colour (blue and green full, red 0),
// which no endpoint pair can make.
enum class eIndex3 { None, Transparent, Cyan };

struct tColourTarget {
    const uint8_t* px;  // 16 RGBA pixels
    eIndex3 index3;
    bool anyIndex3 = false;
    std::array<uint32_t, 4> colours{};  // distinct colours that the endpoints must make
    int count = 0;

    bool Forced(const uint8_t* q) const {
        return index3 == eIndex3::Transparent ? Transparent(q) : index3 == eIndex3::Cyan && Rgb(q) == 0x00FFFFu;
    }
};

// The indices that meet every pixel with this palette, lowest index first; false when a
// pixel is not met.
bool ExactIndices(const tColourTarget& t, uint16_t c0, uint16_t c1, uint32_t& indices) {
    const bool four = c0 > c1;
    if (t.anyIndex3 && four) return false;
    const std::array<uint32_t, 4> pal = PaletteOf(c0, c1);
    const int usable = four ? 4 : 3;
    indices = 0;
    for (int p = 0; p < 16; ++p) {
        const uint8_t* px = t.px + 4 * p;
        int index = -1;
        if (t.Forced(px)) {
            index = 3;
        } else {
            const uint32_t want = Rgb(px);
            for (int k = 0; k < usable && index < 0; ++k)
                if (RgbOf(pal[size_t(k)]) == want) index = k;
        }
        if (index < 0) return false;
        indices |= uint32_t(index) << (2 * p);
    }
    return true;
}

void PutColourBlock(uint16_t c0, uint16_t c1, uint32_t indices, uint8_t* out) {
    le::Put16(out, c0);
    le::Put16(out + 2, c1);
    le::Put32(out + 4, indices);
}

bool ExactColourFit(const uint8_t px[64], eIndex3 index3, uint8_t* out) {
    tColourTarget t{px, index3};
    for (int p = 0; p < 16; ++p) {
        const uint8_t* q = px + 4 * p;
        if (t.Forced(q)) {
            t.anyIndex3 = true;
            continue;
        }
        const uint32_t c = Rgb(q);
        if (std::find(t.colours.begin(), t.colours.begin() + t.count, c) != t.colours.begin() + t.count) continue;
        if (t.count == 4) return false;
        t.colours[size_t(t.count++)] = c;
    }
    uint32_t indices = 0;
    if (t.count == 0) {  // every pixel takes index 3
        PutColourBlock(0, 0, 0xFFFFFFFFu, out);
        return true;
    }
    if (t.anyIndex3 && t.count > 3) return false;

    // The two colours furthest apart.
    uint32_t x = t.colours[0], y = t.colours[0];
    int best = -1;
    for (int a = 0; a < t.count; ++a)
        for (int b = a + 1; b < t.count; ++b) {
            const int d = ColourDistance(t.colours[size_t(a)], t.colours[size_t(b)]);
            if (d > best) best = d, x = t.colours[size_t(a)], y = t.colours[size_t(b)];
        }
    const bool single = t.count == 1;
    if (single && (x >> 16 & 7) == 0 && (x >> 8 & 3) == 0 && (x & 7) == 0) {
        // One colour on the decoder's grid: both endpoints that colour, every pixel index 0
        // (the transparent ones 3).
        const uint16_t c = uint16_t((x >> 19) << 11 | (x >> 10 & 63) << 5 | (x >> 3 & 31));
        for (int p = 0; p < 16; ++p)
            if (t.Forced(px + 4 * p)) indices |= 3u << (2 * p);
        PutColourBlock(c, c, indices, out);
        return true;
    }

    // Four-colour mode first (what an opaque block of two colours on the grid uses), then
    // three-colour mode.
    for (const bool four : {true, false}) {
        if (four && t.anyIndex3) continue;
        const int roles = four ? 4 : 3;
        for (int i = 0; i < roles; ++i)
            for (int j = 0; j < roles; ++j) {
                // One colour off the grid can only be an interpolated entry.
                if (single ? (j != i || i < 2) : i == j) continue;
                tChannelPairs ch[3];
                const int shifts[3] = {3, 2, 3};
                for (int c = 0; c < 3; ++c) {
                    const int sh = 16 - 8 * c;
                    SolveChannel(shifts[c], four, i, int(x >> sh & 255), j, int(y >> sh & 255), ch[c]);
                    if (ch[c].count == 0) break;
                }
                if (ch[0].count == 0 || ch[1].count == 0 || ch[2].count == 0) continue;
                if (single || ch[0].count * ch[1].count * ch[2].count > 64)
                    for (auto& c : ch) KeepOnePerOrder(c);
                for (int r = 0; r < ch[0].count; ++r)
                    for (int g = 0; g < ch[1].count; ++g)
                        for (int b = 0; b < ch[2].count; ++b) {
                            const auto [ra, rb] = ch[0].pairs[size_t(r)];
                            const auto [ga, gb] = ch[1].pairs[size_t(g)];
                            const auto [ba, bb] = ch[2].pairs[size_t(b)];
                            const uint16_t c0 = uint16_t(ra << 11 | ga << 5 | ba);
                            const uint16_t c1 = uint16_t(rb << 11 | gb << 5 | bb);
                            if ((c0 > c1) != four) continue;
                            if (ExactIndices(t, c0, c1, indices)) {
                                PutColourBlock(c0, c1, indices, out);
                                return true;
                            }
                        }
            }
    }
    return false;
}

bool ExactColourBlock(const uint8_t px[64], bool dxt1, uint8_t* out) {
    if (dxt1) return ExactColourFit(px, eIndex3::Transparent, out);
    if (ExactColourFit(px, eIndex3::None, out)) return true;
    for (int p = 0; p < 16; ++p)
        if (Rgb(px + 4 * p) == 0x00FFFFu) return ExactColourFit(px, eIndex3::Cyan, out);
    return false;
}

// ---- alpha ------------------------------------------------------------------------------

void ExplicitAlpha(const uint8_t px[64], uint8_t* out) {
    uint64_t bits = 0;
    for (int p = 0; p < 16; ++p) bits |= uint64_t((px[4 * p + 3] * 15 + 127) / 255) << (4 * p);
    le::Put64(out, bits);
}

bool ExplicitAlphaIsExact(const uint8_t px[64]) {
    for (int p = 0; p < 16; ++p)
        if (px[4 * p + 3] % 17 != 0) return false;
    return true;
}

// Indices of each pixel's nearest alpha in the palette of a0, a1 (lowest index on ties);
// returns the summed squared error.
int AlphaIndices(const uint8_t px[64], uint8_t a0, uint8_t a1, uint64_t& bits) {
    const std::array<uint8_t, 8> pal = dxt::AlphaPalette(a0, a1);
    bits = 0;
    int error = 0;
    for (int p = 0; p < 16; ++p) {
        const int a = px[4 * p + 3];
        int best = 0, bestError = 1 << 20;
        for (int k = 0; k < 8; ++k) {
            const int e = (pal[size_t(k)] - a) * (pal[size_t(k)] - a);
            if (e < bestError) bestError = e, best = k;
        }
        error += bestError;
        bits |= uint64_t(best) << (3 * p);
    }
    return error;
}

void PutAlphaBlock(uint8_t a0, uint8_t a1, uint64_t bits, uint8_t* out) {
    out[0] = a0;
    out[1] = a1;
    for (int b = 0; b < 6; ++b) out[2 + b] = uint8_t(bits >> (8 * b));
}

// True when every alpha of the block is in the palette of a0, a1.
bool AlphaPaletteMeets(const uint8_t px[64], int a0, int a1) {
    if (a0 < 0 || a1 < 0 || a0 > 255 || a1 > 255) return false;
    const std::array<uint8_t, 8> pal = dxt::AlphaPalette(uint8_t(a0), uint8_t(a1));
    for (int p = 0; p < 16; ++p)
        if (std::find(pal.begin(), pal.end(), px[4 * p + 3]) == pal.end()) return false;
    return true;
}

// An interpolated alpha block that meets every alpha exactly, when one exists that the
// search finds. The palette is monotone along a0, its six steps, a1 (eight-value mode) or
// a0, four steps, a1 (six-value mode, with 0 and 255 besides), so the highest and lowest
// alpha (apart from 0 and 255 in the six-value mode) sit at two of those positions; for
// each two positions the endpoint distance follows within a few values, and a0 from it.
bool ExactInterpolatedAlpha(const uint8_t px[64], uint8_t* out) {
    int lo = 255, hi = 0, lo6 = 256, hi6 = -1, distinct = 0;
    bool seen[256] = {};
    for (int p = 0; p < 16; ++p) {
        const int a = px[4 * p + 3];
        if (!seen[a]) seen[a] = true, ++distinct;
        lo = std::min(lo, a), hi = std::max(hi, a);
        if (a != 0 && a != 255) lo6 = std::min(lo6, a), hi6 = std::max(hi6, a);
    }
    if (distinct > 8) return false;
    auto write = [&](int a0, int a1) {
        uint64_t bits = 0;
        AlphaIndices(px, uint8_t(a0), uint8_t(a1), bits);
        PutAlphaBlock(uint8_t(a0), uint8_t(a1), bits, out);
        return true;
    };
    // The pairs a simple encoder writes first: the highest and lowest alpha, one alpha for all.
    if (hi > lo && AlphaPaletteMeets(px, hi, lo)) return write(hi, lo);
    if (lo6 <= hi6 && AlphaPaletteMeets(px, lo6, hi6)) return write(lo6, hi6);
    if (hi == lo) return write(lo, lo);

    // Eight-value mode: value at position t is a0 - t d / 7 rounded down, d = a0 - a1 > 0.
    for (int p = 0; p < 7; ++p)
        for (int q = p + 1; q < 8; ++q) {
            const int k = q - p, span = hi - lo;
            for (int d = std::max(1, 7 * (span - 1) / k); d <= std::min(255, 7 * (span + 1) / k + 1); ++d) {
                const int a0 = hi + (p * d + 6) / 7;
                if (AlphaPaletteMeets(px, a0, a0 - d)) return write(a0, a0 - d);
            }
        }
    // Six-value mode: value at position t is a0 + t d / 5 rounded down, d = a1 - a0 >= 0.
    if (lo6 <= hi6)
        for (int p = 0; p < 5; ++p)
            for (int q = p + 1; q < 6; ++q) {
                const int k = q - p, span = hi6 - lo6;
                for (int d = std::max(0, 5 * (span - 1) / k); d <= std::min(255, 5 * (span + 1) / k + 1); ++d) {
                    const int a0 = lo6 - p * d / 5;
                    if (AlphaPaletteMeets(px, a0, a0 + d)) return write(a0, a0 + d);
                }
            }
    return false;
}

// ---- the library's fit ------------------------------------------------------------------

// The palette that standard decoders (and the console) build: 5:6:5 widened by repeating
// the top bits (31 becomes 255, 63 becomes 255), the middle colours by the same integer
// rules as the preview's. The library fits its endpoints on this scale, and the indices
// are chosen against it: the blocks are made for the console, not for the preview.
std::array<uint32_t, 4> StandardPalette(uint16_t c0, uint16_t c1) {
    auto widen = [](uint32_t c, uint32_t& r, uint32_t& g, uint32_t& b) {
        const uint32_t r5 = c >> 11, g6 = (c >> 5) & 63, b5 = c & 31;
        r = r5 << 3 | r5 >> 2, g = g6 << 2 | g6 >> 4, b = b5 << 3 | b5 >> 2;
    };
    uint32_t r0, g0, b0, r1, g1, b1;
    widen(c0, r0, g0, b0);
    widen(c1, r1, g1, b1);
    auto pack = [](uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | r << 16 | g << 8 | b; };
    if (c0 > c1)
        return {pack(r0, g0, b0), pack(r1, g1, b1), pack((2 * r0 + r1) / 3, (2 * g0 + g1) / 3, (2 * b0 + b1) / 3),
                pack((r0 + 2 * r1) / 3, (g0 + 2 * g1) / 3, (b0 + 2 * b1) / 3)};
    return {pack(r0, g0, b0), pack(r1, g1, b1), pack((r0 + r1) / 2, (g0 + g1) / 2, (b0 + b1) / 2), 0};
}

#if QUILLON_HAVE_SQUISH
int SquishFlags(uint32_t code) {
    // DXT1 draws every kept pixel fully opaque, so its colours are not weighted by alpha.
    if (code == kFmtDxt1) return squish::kDxt1 | squish::kColourIterativeClusterFit;
    const int alpha = code == kFmtDxt2 ? squish::kDxt3 : squish::kDxt5;
    return alpha | squish::kColourIterativeClusterFit | squish::kWeightColourByAlpha;
}
#endif

// Chooses every pixel's index again against the standard palette of the block's endpoints
// (lowest index on ties).
void ReindexColourBlock(const uint8_t px[64], bool dxt1, uint8_t* block) {
    const uint16_t c0 = le::U16(block), c1 = le::U16(block + 2);
    const bool four = c0 > c1;
    const std::array<uint32_t, 4> pal = StandardPalette(c0, c1);
    const int usable = four ? 4 : 3;
    uint32_t indices = 0;
    for (int p = 0; p < 16; ++p) {
        const uint8_t* q = px + 4 * p;
        int best = 0;
        if (dxt1 && Transparent(q) && !four) {
            best = 3;
        } else {
            const uint32_t want = Rgb(q);
            int bestError = ColourDistance(RgbOf(pal[0]), want);
            for (int k = 1; k < usable; ++k) {
                const int e = ColourDistance(RgbOf(pal[size_t(k)]), want);
                if (e < bestError) bestError = e, best = k;
            }
        }
        indices |= uint32_t(best) << (2 * p);
    }
    le::Put32(block + 4, indices);
}

void EncodeBlockMasked(const uint8_t px[64], int mask, uint32_t code, uint8_t* out) {
    const bool dxt1 = code == kFmtDxt1;
    uint8_t* colour = dxt1 ? out : out + 8;
    // Colours are always fitted: an endpoint pair that meets the pixels under the preview's
    // widening is off under the standard one. A picture exported from the texture keeps its
    // blocks by tEncodeOptions::current instead.
    const bool colourDone = false;
    bool alphaDone = dxt1;
    if (code == kFmtDxt2) {
        ExplicitAlpha(px, out);
        alphaDone = true;
    } else if (code == kFmtDxt4) {
        alphaDone = ExactInterpolatedAlpha(px, out);
    }
    if (colourDone && alphaDone) return;

    uint8_t fitted[16] = {};
#if QUILLON_HAVE_SQUISH
    squish::CompressMasked(px, mask, fitted, SquishFlags(code));
#elif QUILLON_HAVE_STB_DXT
    // stb_dxt fits all 16 pixels (those outside the picture repeat its last ones) and writes
    // four-colour blocks only: a DXT1 block with a transparent pixel takes its endpoints in
    // the other order, the three-colour mode with the transparent index.
    stb_compress_dxt_block(fitted, px, dxt1 ? 0 : 1, STB_DXT_HIGHQUAL);
    if (dxt1) {
        bool transparent = false;
        for (int i = 0; i < 16; ++i) transparent = transparent || ((mask & (1 << i)) && Transparent(px + 4 * i));
        if (transparent && le::U16(fitted) > le::U16(fitted + 2)) {
            std::swap(fitted[0], fitted[2]);
            std::swap(fitted[1], fitted[3]);
        }
    }
#else
    (void)mask;
#endif
    if (!colourDone) {
        std::memcpy(colour, dxt1 ? fitted : fitted + 8, kColourBytes);
        ReindexColourBlock(px, dxt1, colour);
    }
    if (!alphaDone) {
        uint64_t bits = 0;
        AlphaIndices(px, fitted[0], fitted[1], bits);
        PutAlphaBlock(fitted[0], fitted[1], bits, out);
    }
}

// Whether a block of the current bytes shows the pixels the mask covers as the preview's
// decoder does (the decoder that wrote the picture when it was exported).
bool ShowsPixels(const uint8_t* block, uint32_t code, const uint8_t px[64], int mask) {
    uint32_t shown[dxt::kBlockPixels];
    if (code == kFmtDxt1)
        dxt::DecodeColourBlock(dxt::tColourBlock(block, kColourBytes), dxt::tPixels(shown));
    else if (code == kFmtDxt2)
        dxt::DecodeExplicitAlphaBlock(dxt::tFullBlock(block, dxt::kAlphaBlockBytes), dxt::tPixels(shown));
    else
        dxt::DecodeInterpolatedAlphaBlock(dxt::tFullBlock(block, dxt::kAlphaBlockBytes), dxt::tPixels(shown));
    for (int i = 0; i < 16; ++i) {
        if (!(mask & (1 << i))) continue;
        const uint8_t* q = px + 4 * i;
        if (shown[i] != (uint32_t(q[3]) << 24 | Rgb(q))) return false;
    }
    return true;
}

// Row of blocks `by` of the picture into out; a block whose current bytes already show its
// pixels keeps them.
void EncodeRow(const tRgbaImage& image, uint32_t code, uint32_t by, std::span<const uint8_t> current, uint8_t* out) {
    const uint32_t w = image.width, h = image.height;
    const uint32_t blocksWide = (w + 3) / 4;
    const size_t blockBytes = BlockBytesOf(code);
    uint8_t px[64];
    for (uint32_t bx = 0; bx < blocksWide; ++bx) {
        int mask = 0;
        for (int i = 0; i < 16; ++i) {
            const uint32_t x = bx * 4 + uint32_t(i % 4), y = by * 4 + uint32_t(i / 4);
            if (x < w && y < h) mask |= 1 << i;
            std::memcpy(px + 4 * i, image.Pixel(std::min(x, w - 1), std::min(y, h - 1)), 4);
        }
        const size_t at = (size_t(by) * blocksWide + bx) * blockBytes;
        if (at + blockBytes <= current.size() && ShowsPixels(current.data() + at, code, px, mask)) {
            std::memcpy(out + at, current.data() + at, blockBytes);
            continue;
        }
        EncodeBlockMasked(px, mask, code, out + at);
    }
}

}  // namespace

#if QUILLON_HAVE_SQUISH || QUILLON_HAVE_STB_DXT
bool CanEncodeTextures() { return true; }
#else
bool CanEncodeTextures() { return false; }
#endif

void EncodeBlock(const uint8_t pixels[64], uint32_t code, uint8_t* out) {
    if (IsSupportedXboxFormat(code)) EncodeBlockMasked(pixels, 0xFFFF, code, out);
}

bool EncodeExactBlock(const uint8_t pixels[64], uint32_t code, uint8_t* out) {
    if (!IsSupportedXboxFormat(code)) return false;
    uint8_t block[16];
    if (code == kFmtDxt1) {
        if (!ExactColourBlock(pixels, true, block)) return false;
        std::memcpy(out, block, 8);
        return true;
    }
    if (!ExactColourBlock(pixels, false, block + 8)) return false;
    if (code == kFmtDxt2) {
        if (!ExplicitAlphaIsExact(pixels)) return false;
        ExplicitAlpha(pixels, block);
    } else if (!ExactInterpolatedAlpha(pixels, block)) {
        return false;
    }
    std::memcpy(out, block, 16);
    return true;
}

std::vector<uint8_t> EncodeTextureBlocks(const tRgbaImage& image, uint32_t code, tEncodeOptions options) {
    if (!CanEncodeTextures() || !IsSupportedXboxFormat(code) || image.width == 0 || image.height == 0) return {};
    if (image.rgba.size() / 4 < image.PixelCount()) return {};
    const uint32_t blocksWide = (image.width + 3) / 4, blocksHigh = (image.height + 3) / 4;
    const size_t blockBytes = BlockBytesOf(code);
    std::vector<uint8_t> out(size_t(blocksWide) * blocksHigh * blockBytes);

    unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    // Below a few thousand blocks the threads cost more than they save.
    if (uint64_t(blocksWide) * blocksHigh < 4096) threads = 1;
    threads = std::min<unsigned>(threads, blocksHigh);

    // Rows of blocks are handed out one at a time as each thread comes back for more, so
    // that threads slowed by harder rows (or by the machine) do not hold up the rest.
    std::atomic<uint32_t> next{0};
    auto work = [&] {
        for (uint32_t by = next.fetch_add(1); by < blocksHigh; by = next.fetch_add(1))
            EncodeRow(image, code, by, options.current, out.data());
    };
    std::vector<std::thread> workers;
    for (unsigned k = 1; k < threads; ++k) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the threads there are do the rows
        }
    }
    work();
    for (auto& t : workers) t.join();
    return out;
}

}  // namespace quillon
