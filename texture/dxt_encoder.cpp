/*
 * Compresses RGBA pixels into 4 x 4 blocks. EncodeDxt walks the image block by block, gathers 16
 * pixels, premultiplies them unless the code is DXT1, and writes the block straight into its place
 * in the output. A DXT1 block is a colour block alone; the other codes put eight alpha bytes
 * before it. No state passes from one block to the next.
 */
#include "texture/dxt_encoder.h"

#include <algorithm>
#include <cstring>

#include "core/le.h"
#include "texture/xbox_format.h"

namespace quillon {

namespace {
uint16_t To565(int r, int g, int b) { return uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)); }
// Scales to the full range, rounding down: a five-bit 31 gives 255 and 16 gives 131. The result
// serves to choose indices and is not stored.
void From565(uint16_t c, int& r, int& g, int& b) {
    r = ((c >> 11) & 31) * 255 / 31;
    g = ((c >> 5) & 63) * 255 / 63;
    b = (c & 31) * 255 / 31;
}
int Dist(const int a[3], const uint8_t* p) {
    const int dr = a[0] - p[0], dg = a[1] - p[1], db = a[2] - p[2];
    return dr * dr + dg * dg + db * db;
}
}  // namespace

void EncodeColourBlock(const uint8_t px[64], bool allowTransparent, uint8_t out[8]) {
    bool anyTransparent = false;
    // The bounds start crossed, so lo above hi afterwards means that no pixel was counted.
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        const uint8_t* p = px + i * 4;
        if (allowTransparent && p[3] < 128) {
            anyTransparent = true;
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min<int>(lo[c], p[c]);
            hi[c] = std::max<int>(hi[c], p[c]);
        }
    }
    if (lo[0] > hi[0]) std::fill(lo, lo + 3, 0), std::fill(hi, hi + 3, 0);  // all transparent
    // Each hi channel is at least its lo, so c0 starts no smaller than c1, and the swap below
    // takes effect only for blocks with transparency.
    uint16_t c0 = To565(hi[0], hi[1], hi[2]), c1 = To565(lo[0], lo[1], lo[2]);
    // Four-colour mode needs c0 > c1, three-colour mode (with transparency) c0 <= c1.
    if (anyTransparent ? c0 > c1 : c0 < c1) std::swap(c0, c1);
    // Equal endpoints select the three-colour mode, where index 3 is not an ordinary colour, so
    // index 0 is written throughout. A block with transparency wants that mode and goes on.
    if (!anyTransparent && c0 == c1) {
        // Equal endpoints: every pixel takes index 0.
        le::Put16(out, c0);
        le::Put16(out + 2, c1);
        le::Put32(out + 4, 0);
        return;
    }
    int pal[4][3];
    From565(c0, pal[0][0], pal[0][1], pal[0][2]);
    From565(c1, pal[1][0], pal[1][1], pal[1][2]);
    const int colours = anyTransparent ? 3 : 4;
    for (int c = 0; c < 3; ++c) {
        if (colours == 4) {
            pal[2][c] = (2 * pal[0][c] + pal[1][c]) / 3;
            pal[3][c] = (pal[0][c] + 2 * pal[1][c]) / 3;
        } else {
            pal[2][c] = (pal[0][c] + pal[1][c]) / 2;
            // The search below stops at index 2 in this mode, so an opaque pixel cannot pick this
            // entry.
            pal[3][c] = 0;
        }
    }
    uint32_t indices = 0;
    for (int i = 0; i < 16; ++i) {
        const uint8_t* p = px + i * 4;
        int best = 0;
        if (anyTransparent && p[3] < 128) {
            best = 3;
        } else {
            int bestDist = Dist(pal[0], p);
            for (int k = 1; k < colours; ++k) {
                const int d = Dist(pal[k], p);
                if (d < bestDist) bestDist = d, best = k;
            }
        }
        // Pixel 0 sits in the lowest two bits; pixel 5 with index 2 adds 2 << 10.
        indices |= uint32_t(best) << (2 * i);
    }
    le::Put16(out, c0);
    le::Put16(out + 2, c1);
    le::Put32(out + 4, indices);
}

namespace {
void ExplicitAlpha(const uint8_t px[64], uint8_t out[8]) {
    uint64_t bits = 0;
    // Rounds to the nearest of 16 levels that lie 17 apart: alpha 8 gives 0, 9 gives 1 and 255
    // gives 15.
    for (int i = 0; i < 16; ++i) bits |= uint64_t((px[i * 4 + 3] + 8) * 15 / 255 & 15) << (4 * i);
    le::Put64(out, bits);
}

void InterpolatedAlpha(const uint8_t px[64], uint8_t out[8]) {
    int lo = 255, hi = 0;
    for (int i = 0; i < 16; ++i) lo = std::min<int>(lo, px[i * 4 + 3]), hi = std::max<int>(hi, px[i * 4 + 3]);
    int pal[8];
    pal[0] = hi;
    pal[1] = lo;
    // With hi 255 and lo 0, entry 2 is 1530 / 7 = 218 and entry 7 is 255 / 7 = 36.
    for (int k = 1; k < 7; ++k) pal[k + 1] = ((7 - k) * hi + k * lo) / 7;  // eight-value mode (a0 > a1)
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) {
        const int a = px[i * 4 + 3];
        int best = 0, bestDist = 1 << 30;
        for (int k = 0; k < 8; ++k) {
            const int d = (pal[k] - a) * (pal[k] - a);
            if (d < bestDist) bestDist = d, best = k;
        }
        // Equal ends put a decoder in the six-value mode, where indices 6 and 7 mean 0 and 255;
        // index 0 is the stored alpha in either mode.
        if (hi == lo) best = 0;
        bits |= uint64_t(best) << (3 * i);
    }
    out[0] = uint8_t(hi);
    out[1] = uint8_t(lo);
    for (int b = 0; b < 6; ++b) out[2 + b] = uint8_t(bits >> (8 * b));
}
}  // namespace

// rgba must hold width * height * 4 bytes; the size is not checked here.
std::vector<uint8_t> EncodeDxt(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t code) {
    if (!IsSupportedXboxFormat(code) || width == 0 || height == 0) return {};
    const uint32_t bw = (width + 3) / 4, bh = (height + 3) / 4;
    const size_t blockBytes = BlockBytesOf(code);
    std::vector<uint8_t> out(size_t(bw) * bh * blockBytes);
    uint8_t px[64];
    for (uint32_t by = 0; by < bh; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
            for (int i = 0; i < 16; ++i) {
                // Coordinates past the edge repeat the last column or row. At width 5, the second
                // block reads column 4 four times, so padding adds no new colours to the
                // endpoints.
                const uint32_t x = std::min(bx * 4 + i % 4, width - 1), y = std::min(by * 4 + i / 4, height - 1);
                std::memcpy(px + i * 4, rgba + (size_t(y) * width + x) * 4, 4);
                // Only the three colour bytes change, so the alpha stays intact for the alpha
                // block: colour 200 at alpha 128 becomes 100.
                if (code != kFmtDxt1)  // premultiplied colour
                    for (int c = 0; c < 3; ++c) px[i * 4 + c] = uint8_t(px[i * 4 + c] * px[i * 4 + 3] / 255);
            }
            uint8_t* dst = out.data() + (size_t(by) * bw + bx) * blockBytes;
            if (code == kFmtDxt1) {
                EncodeColourBlock(px, true, dst);
            } else {
                if (code == kFmtDxt2)
                    ExplicitAlpha(px, dst);
                else
                    InterpolatedAlpha(px, dst);
                // Transparency is off because the alpha block carries it; the colour block then
                // never picks the transparent index.
                EncodeColourBlock(px, false, dst + 8);
            }
        }
    return out;
}

}  // namespace quillon
