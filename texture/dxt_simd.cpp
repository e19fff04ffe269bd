#include "texture/dxt_simd.h"

#include <cstring>
#include <span>

#include "core/le.h"
#include "texture/dds_decoder.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUILLON_X86_VECTORS 1
#include <immintrin.h>
#define QUILLON_AVX2 __attribute__((target("avx2")))
#endif

namespace quillon::dxt {

namespace {

// Places one decoded block's 16 pixels at o, rows width pixels apart.
inline void PutBlock(const uint32_t* px, uint32_t* o, size_t width) {
    std::memcpy(o, px, 16);
    std::memcpy(o + width, px + 4, 16);
    std::memcpy(o + 2 * width, px + 8, 16);
    std::memcpy(o + 3 * width, px + 12, 16);
}

template <size_t kBlockBytes, void (*DecodeBlock)(std::span<const uint8_t, kBlockBytes>, tPixels)>
void ScalarBlock(const uint8_t* src, uint32_t* o, size_t width) {
    uint32_t px[kBlockPixels];
    DecodeBlock(std::span<const uint8_t, kBlockBytes>(src, kBlockBytes), tPixels(px));
    PutBlock(px, o, width);
}

#if defined(QUILLON_X86_VECTORS)

// ---- SSE2: one block at a time ----

// The four colours of the colour block at b, as four pixels (0xAARRGGBB) of one register;
// see ColourPalette. Channels are worked on in 16-bit lanes, blue, green, red, alpha of
// colour 0 in lanes 0 to 3 and of colour 1 in lanes 4 to 7.
inline __m128i ColourPaletteSse2(const uint8_t* b) {
    const uint32_t c0 = le::U16(b), c1 = le::U16(b + 2);
    const __m128i words = _mm_cvtsi32_si128(int(c0 | c1 << 16));
    const __m128i pairs = _mm_unpacklo_epi16(words, words);  // c0 c0 c1 c1
    const __m128i c = _mm_unpacklo_epi32(pairs, pairs);      // c0 x4, c1 x4
    const __m128i fields = _mm_and_si128(c, _mm_setr_epi16(31, 0x7E0, -0x800, 0, 31, 0x7E0, -0x800, 0));
    // Blue shifted left by 3; green right by 3 and red right by 8 (their fields' high bits
    // land on bit 7), as the high half of a product; alpha 255.
    const __m128i ends = _mm_or_si128(
        _mm_or_si128(_mm_mullo_epi16(fields, _mm_setr_epi16(8, 0, 0, 0, 8, 0, 0, 0)),
                     _mm_mulhi_epu16(fields, _mm_setr_epi16(0, 1 << 13, 1 << 8, 0, 0, 1 << 13, 1 << 8, 0))),
        _mm_setr_epi16(0, 0, 0, 255, 0, 0, 0, 255));
    const __m128i swapped = _mm_shuffle_epi32(ends, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128i sum = _mm_add_epi16(ends, swapped);  // c0 + c1 in both halves
    // (2 c0 + c1) / 3 and (c0 + 2 c1) / 3: x * 43691 >> 17 is x / 3 for every x below 2^17.
    const __m128i thirds = _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(sum, ends), _mm_set1_epi16(-21845)), 1);
    // (c0 + c1) / 2, then 0x0000FFFF.
    const __m128i halves = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(sum, 1), _mm_setr_epi32(-1, -1, 0, 0)),
                                        _mm_setr_epi16(0, 0, 0, 0, 255, 255, 0, 0));
    const __m128i four = _mm_set1_epi16(c0 > c1 ? -1 : 0);
    const __m128i upper = _mm_or_si128(_mm_and_si128(four, thirds), _mm_andnot_si128(four, halves));
    return _mm_packus_epi16(ends, upper);
}

// Four pixels of one block row: the 2-bit indices of the row's byte pick colours of pal.
struct tColourPicker {
    explicit tColourPicker(__m128i pal)
        : p0(_mm_shuffle_epi32(pal, 0x00)),
          p2(_mm_shuffle_epi32(pal, 0xAA)),
          x01(_mm_xor_si128(p0, _mm_shuffle_epi32(pal, 0x55))),
          x23(_mm_xor_si128(p2, _mm_shuffle_epi32(pal, 0xFF))) {}
    __m128i Row(uint32_t rowBits) const {
        const __m128i bits = _mm_set1_epi32(int(rowBits));
        const __m128i lowBit = _mm_setr_epi32(1, 4, 16, 64), highBit = _mm_setr_epi32(2, 8, 32, 128);
        const __m128i lo = _mm_cmpeq_epi32(_mm_and_si128(bits, lowBit), lowBit);
        const __m128i hi = _mm_cmpeq_epi32(_mm_and_si128(bits, highBit), highBit);
        const __m128i a = _mm_xor_si128(p0, _mm_and_si128(lo, x01));  // colour 0 or 1
        const __m128i b = _mm_xor_si128(p2, _mm_and_si128(lo, x23));  // colour 2 or 3
        return _mm_xor_si128(a, _mm_and_si128(hi, _mm_xor_si128(a, b)));
    }
    __m128i p0, p2, x01, x23;
};

void ColourBlockSse2(const uint8_t* src, uint32_t* o, size_t width) {
    const tColourPicker pick(ColourPaletteSse2(src));
    const uint32_t idx = le::U32(src + 4);
    for (int r = 0; r < 4; ++r)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + r * width), pick.Row(idx >> (8 * r)));
}

void InterpolatedAlphaBlockSse2(const uint8_t* src, uint32_t* o, size_t width) {
    const tColourPicker pick(ColourPaletteSse2(src + 8));
    const uint32_t idx = le::U32(src + 12);
    const std::array<uint8_t, 8> ap = AlphaPalette(src[0], src[1]);
    uint32_t shifted[8];
    for (size_t k = 0; k < 8; ++k) shifted[k] = uint32_t(ap[k]) << 24;
    const uint64_t bits = uint64_t(le::U32(src + 2)) | uint64_t(le::U16(src + 6)) << 32;
    const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
    for (int r = 0; r < 4; ++r) {
        const uint32_t a = uint32_t(bits >> (12 * r));
        const __m128i alpha = _mm_setr_epi32(int(shifted[a & 7]), int(shifted[(a >> 3) & 7]),
                                             int(shifted[(a >> 6) & 7]), int(shifted[(a >> 9) & 7]));
        const __m128i px = _mm_or_si128(_mm_and_si128(pick.Row(idx >> (8 * r)), rgb), alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + r * width), px);
    }
}

// ---- AVX2: two blocks side by side, so that each row of both is one store of 8 pixels ----

// The palettes of the colour blocks at a and b: a's four colours in the lower four pixels,
// b's in the upper four. The SSE2 palette's steps, on both blocks at once.
QUILLON_AVX2 inline __m256i ColourPalettesAvx2(const uint8_t* a, const uint8_t* b) {
    const uint32_t a0 = le::U16(a), a1 = le::U16(a + 2), b0 = le::U16(b), b1 = le::U16(b + 2);
    const __m256i words = _mm256_setr_epi32(int(a0 | a1 << 16), 0, 0, 0, int(b0 | b1 << 16), 0, 0, 0);
    const __m256i pairs = _mm256_unpacklo_epi16(words, words);
    const __m256i c = _mm256_unpacklo_epi32(pairs, pairs);
    const __m256i fields =
        _mm256_and_si256(c, _mm256_setr_epi16(31, 0x7E0, -0x800, 0, 31, 0x7E0, -0x800, 0, 31, 0x7E0, -0x800, 0, 31,
                                              0x7E0, -0x800, 0));
    const __m256i ends = _mm256_or_si256(
        _mm256_or_si256(_mm256_mullo_epi16(fields, _mm256_setr_epi16(8, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0)),
                        _mm256_mulhi_epu16(fields, _mm256_setr_epi16(0, 1 << 13, 1 << 8, 0, 0, 1 << 13, 1 << 8, 0, 0,
                                                                     1 << 13, 1 << 8, 0, 0, 1 << 13, 1 << 8, 0))),
        _mm256_setr_epi16(0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255));
    const __m256i swapped = _mm256_shuffle_epi32(ends, _MM_SHUFFLE(1, 0, 3, 2));
    const __m256i sum = _mm256_add_epi16(ends, swapped);
    const __m256i thirds =
        _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(sum, ends), _mm256_set1_epi16(-21845)), 1);
    const __m256i halves =
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(sum, 1), _mm256_setr_epi32(-1, -1, 0, 0, -1, -1, 0, 0)),
                        _mm256_setr_epi16(0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0));
    const __m256i four = _mm256_setr_epi32(a0 > a1 ? -1 : 0, a0 > a1 ? -1 : 0, a0 > a1 ? -1 : 0, a0 > a1 ? -1 : 0,
                                           b0 > b1 ? -1 : 0, b0 > b1 ? -1 : 0, b0 > b1 ? -1 : 0, b0 > b1 ? -1 : 0);
    const __m256i upper = _mm256_blendv_epi8(halves, thirds, four);
    // Packed within each half: a's palette in the lower 16 bytes, b's in the upper.
    return _mm256_packus_epi16(ends, upper);
}

// Row r of both blocks: pixel j of a takes colour (ia >> (8r + 2j)) & 3 of the lower four,
// pixel j of b colour (ib >> (8r + 2j)) & 3 of the upper four.
struct tColourRows {
    QUILLON_AVX2 tColourRows(uint32_t ia, uint32_t ib)
        : idx(_mm256_setr_epi32(int(ia), int(ia), int(ia), int(ia), int(ib), int(ib), int(ib), int(ib))) {}
    QUILLON_AVX2 __m256i Row(__m256i pal, int r) const {
        const __m256i shift = _mm256_add_epi32(_mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6), _mm256_set1_epi32(8 * r));
        const __m256i pick = _mm256_and_si256(_mm256_srlv_epi32(idx, shift), _mm256_set1_epi32(3));
        return _mm256_permutevar8x32_epi32(pal, _mm256_or_si256(pick, _mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4)));
    }
    __m256i idx;
};

QUILLON_AVX2 void ColourBlockPairAvx2(const uint8_t* src, uint32_t* o, size_t width) {
    const __m256i pal = ColourPalettesAvx2(src, src + 8);
    const tColourRows rows(le::U32(src + 4), le::U32(src + 12));
    for (int r = 0; r < 4; ++r) _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + r * width), rows.Row(pal, r));
}

// The eight alphas of the interpolated alpha blocks at a and b, each widened to a pixel's
// alpha byte (shifted left by 24): *pa for a, *pb for b. See AlphaPalette; in 16-bit lanes,
// a's eight in the lower half and b's in the upper. n * 9363 >> 16 is n / 7 and
// n * 13108 >> 16 is n / 5 for every n the palettes make (at most 7 x 255).
QUILLON_AVX2 inline void AlphaPalettesAvx2(const uint8_t* a, const uint8_t* b, __m256i* pa, __m256i* pb) {
    const __m256i x = _mm256_setr_m128i(_mm_set1_epi16(a[0]), _mm_set1_epi16(b[0]));
    const __m256i y = _mm256_setr_m128i(_mm_set1_epi16(a[1]), _mm_set1_epi16(b[1]));
    const __m256i sevenths = _mm256_mulhi_epu16(
        _mm256_add_epi16(_mm256_mullo_epi16(x, _mm256_setr_epi16(7, 0, 6, 5, 4, 3, 2, 1, 7, 0, 6, 5, 4, 3, 2, 1)),
                         _mm256_mullo_epi16(y, _mm256_setr_epi16(0, 7, 1, 2, 3, 4, 5, 6, 0, 7, 1, 2, 3, 4, 5, 6))),
        _mm256_set1_epi16(9363));
    const __m256i fifths = _mm256_or_si256(
        _mm256_mulhi_epu16(
            _mm256_add_epi16(_mm256_mullo_epi16(x, _mm256_setr_epi16(5, 0, 4, 3, 2, 1, 0, 0, 5, 0, 4, 3, 2, 1, 0, 0)),
                             _mm256_mullo_epi16(y, _mm256_setr_epi16(0, 5, 1, 2, 3, 4, 0, 0, 0, 5, 1, 2, 3, 4, 0, 0))),
            _mm256_set1_epi16(13108)),
        _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 255));
    const __m256i pal = _mm256_blendv_epi8(fifths, sevenths, _mm256_cmpgt_epi16(x, y));
    *pa = _mm256_slli_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(pal)), 24);
    *pb = _mm256_slli_epi32(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(pal, 1)), 24);
}

QUILLON_AVX2 void InterpolatedAlphaBlockPairAvx2(const uint8_t* src, uint32_t* o, size_t width) {
    const uint8_t* a = src;
    const uint8_t* b = src + kAlphaBlockBytes;
    const __m256i pal = ColourPalettesAvx2(a + 8, b + 8);
    const tColourRows rows(le::U32(a + 12), le::U32(b + 12));
    __m256i pa, pb;
    AlphaPalettesAvx2(a, b, &pa, &pb);
    // Bytes 2 to 7, three bits a pixel: rows 0 and 1 in the first 24 bits, rows 2 and 3 in
    // the next 24.
    const uint32_t aLow = le::U32(a + 2) & 0xFFFFFF, aHigh = le::U32(a + 4) >> 8;
    const uint32_t bLow = le::U32(b + 2) & 0xFFFFFF, bHigh = le::U32(b + 4) >> 8;
    const __m256i low = _mm256_setr_epi32(int(aLow), int(aLow), int(aLow), int(aLow), int(bLow), int(bLow),
                                          int(bLow), int(bLow));
    const __m256i high = _mm256_setr_epi32(int(aHigh), int(aHigh), int(aHigh), int(aHigh), int(bHigh), int(bHigh),
                                           int(bHigh), int(bHigh));
    const __m256i seven = _mm256_set1_epi32(7), rgb = _mm256_set1_epi32(0x00FFFFFF);
    for (int r = 0; r < 4; ++r) {
        const __m256i shift = _mm256_add_epi32(_mm256_setr_epi32(0, 3, 6, 9, 0, 3, 6, 9), _mm256_set1_epi32(12 * (r & 1)));
        const __m256i pick = _mm256_and_si256(_mm256_srlv_epi32(r < 2 ? low : high, shift), seven);
        // a's alphas for the lower four pixels, b's for the upper four.
        const __m256i alpha = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(pa, pick),
                                                 _mm256_permutevar8x32_epi32(pb, pick), 0xF0);
        const __m256i px = _mm256_or_si256(_mm256_and_si256(rows.Row(pal, r), rgb), alpha);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + r * width), px);
    }
}

#endif  // QUILLON_X86_VECTORS

// Places blocks: block (bx, by) is the by * (width / 4) + bx-th block of src and covers
// pixels 4 bx to 4 bx + 3, 4 by to 4 by + 3; One decodes a block into its place.
template <size_t kBlockBytes, void (*One)(const uint8_t*, uint32_t*, size_t)>
void PlaceBlocks(const uint8_t* src, uint32_t* dst, size_t width, size_t height) {
    const size_t blocksWide = width / 4, blocksHigh = height / 4;
    for (size_t by = 0; by < blocksHigh; ++by) {
        uint32_t* row = dst + 4 * by * width;
        for (size_t bx = 0; bx < blocksWide; ++bx, src += kBlockBytes) One(src, row + 4 * bx, width);
    }
}

#if defined(QUILLON_X86_VECTORS)
// The same, two blocks side by side at a time (Pair); a row's last block, when the row has
// an odd count, goes to One.
template <size_t kBlockBytes, void (*One)(const uint8_t*, uint32_t*, size_t),
          void (*Pair)(const uint8_t*, uint32_t*, size_t)>
QUILLON_AVX2 void PlaceBlockPairsAvx2(const uint8_t* src, uint32_t* dst, size_t width, size_t height) {
    const size_t blocksWide = width / 4, blocksHigh = height / 4;
    for (size_t by = 0; by < blocksHigh; ++by) {
        uint32_t* row = dst + 4 * by * width;
        size_t bx = 0;
        for (; bx + 2 <= blocksWide; bx += 2, src += 2 * kBlockBytes) Pair(src, row + 4 * bx, width);
        for (; bx < blocksWide; ++bx, src += kBlockBytes) One(src, row + 4 * bx, width);
    }
}
#endif

}  // namespace

bool Runs(eVectorCode code) {
    switch (code) {
        case eVectorCode::Scalar:
            return true;
#if defined(QUILLON_X86_VECTORS)
        case eVectorCode::Sse2:
            return true;
        case eVectorCode::Avx2: {
            static const bool avx2 = [] {
                __builtin_cpu_init();
                return __builtin_cpu_supports("avx2") != 0;
            }();
            return avx2;
        }
#else
        default:
            return false;
#endif
    }
    return false;
}

eVectorCode FastestVectorCode() {
    if (Runs(eVectorCode::Avx2)) return eVectorCode::Avx2;
    if (Runs(eVectorCode::Sse2)) return eVectorCode::Sse2;
    return eVectorCode::Scalar;
}

void DecodeColourBlocks(eVectorCode code, const uint8_t* src, uint32_t* dst, size_t width, size_t height) {
#if defined(QUILLON_X86_VECTORS)
    if (code == eVectorCode::Avx2)
        return PlaceBlockPairsAvx2<kColourBlockBytes, ColourBlockSse2, ColourBlockPairAvx2>(src, dst, width, height);
    if (code == eVectorCode::Sse2) return PlaceBlocks<kColourBlockBytes, ColourBlockSse2>(src, dst, width, height);
#endif
    (void)code;
    PlaceBlocks<kColourBlockBytes, ScalarBlock<kColourBlockBytes, DecodeColourBlock>>(src, dst, width, height);
}

void DecodeInterpolatedAlphaBlocks(eVectorCode code, const uint8_t* src, uint32_t* dst, size_t width, size_t height) {
#if defined(QUILLON_X86_VECTORS)
    if (code == eVectorCode::Avx2)
        return PlaceBlockPairsAvx2<kAlphaBlockBytes, InterpolatedAlphaBlockSse2, InterpolatedAlphaBlockPairAvx2>(
            src, dst, width, height);
    if (code == eVectorCode::Sse2)
        return PlaceBlocks<kAlphaBlockBytes, InterpolatedAlphaBlockSse2>(src, dst, width, height);
#endif
    (void)code;
    PlaceBlocks<kAlphaBlockBytes, ScalarBlock<kAlphaBlockBytes, DecodeInterpolatedAlphaBlock>>(src, dst, width,
                                                                                              height);
}

}  // namespace quillon::dxt
