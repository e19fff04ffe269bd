#include "texture/dds_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/le.h"
#include "texture/dxt_simd.h"
#include "texture/texel_layout.h"

namespace quillon {

namespace {
// Largest compressed-data buffer ever built: a 4096 x 4096 image at one byte per pixel.
constexpr uint64_t kMaxDataBytes = uint64_t(cDdsDecoder::kMaxDimension) * cDdsDecoder::kMaxDimension;

static_assert(sizeof(uint32_t) * dxt::kBlockPixels == 64, "a block is 16 pixels of 4 bytes");
static_assert(dxt::kAlphaBlockBytes == 2 * dxt::kColourBlockBytes);

constexpr uint32_t FourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

inline uint32_t Pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return a << 24 | r << 16 | g << 8 | b; }
}  // namespace

namespace dxt {

std::array<uint32_t, 4> ColourPalette(tColourBlock block) {
    const uint32_t c0 = le::U16(block.data());
    const uint32_t c1 = le::U16(block.data() + 2);
    // 5:6:5 to 8 bits by shifting only: 31 becomes 248, 63 becomes 252.
    const uint32_t r0 = (c0 >> 11) << 3, g0 = ((c0 >> 5) & 63) << 2, b0 = (c0 & 31) << 3;
    const uint32_t r1 = (c1 >> 11) << 3, g1 = ((c1 >> 5) & 63) << 2, b1 = (c1 & 31) << 3;
    // Both rules are computed and one is selected, so the block has no unpredictable jump.
    const uint32_t four2 = Pack((2 * r0 + r1) / 3, (2 * g0 + g1) / 3, (2 * b0 + b1) / 3, 255);
    const uint32_t four3 = Pack((r0 + 2 * r1) / 3, (g0 + 2 * g1) / 3, (b0 + 2 * b1) / 3, 255);
    const uint32_t three2 = Pack((r0 + r1) / 2, (g0 + g1) / 2, (b0 + b1) / 2, 255);
    const uint32_t three3 = 0x0000FFFFu;  // blue and green full, red 0, alpha 0
    const bool four = c0 > c1;
    return {Pack(r0, g0, b0, 255), Pack(r1, g1, b1, 255), four ? four2 : three2, four ? four3 : three3};
}

std::array<uint8_t, 8> AlphaPalette(uint8_t a0, uint8_t a1) {
    const uint32_t x = a0, y = a1;
    if (x > y) {
        return {a0, a1, uint8_t((6 * x + y) / 7), uint8_t((5 * x + 2 * y) / 7), uint8_t((4 * x + 3 * y) / 7),
                uint8_t((3 * x + 4 * y) / 7), uint8_t((2 * x + 5 * y) / 7), uint8_t((x + 6 * y) / 7)};
    }
    return {a0, a1, uint8_t((4 * x + y) / 5), uint8_t((3 * x + 2 * y) / 5), uint8_t((2 * x + 3 * y) / 5),
            uint8_t((x + 4 * y) / 5), 0, 255};
}

void DecodeColourBlock(tColourBlock block, tPixels out) {
    const std::array<uint32_t, 4> pal = ColourPalette(block);
    // One index byte per block row; column x takes bits 2x and 2x + 1, so pixel i takes
    // bits 2i and 2i + 1 of the little-endian word.
    const uint32_t idx = le::U32(block.data() + 4);
#pragma GCC unroll 16
    for (size_t i = 0; i < kBlockPixels; ++i) out[i] = pal[(idx >> (2 * i)) & 3];
}

void DecodeExplicitAlphaBlock(tFullBlock block, tPixels out) {
    DecodeColourBlock(block.subspan<8, 8>(), out);
    // Four little-endian words, one per row; column x takes bits 4x to 4x + 3.
    const uint64_t bits = le::U64(block.data());
#pragma GCC unroll 16
    for (size_t i = 0; i < kBlockPixels; ++i) {
        const uint32_t n = uint32_t(bits >> (4 * i)) & 15;
        out[i] = (out[i] & 0x00FFFFFFu) | (n * 17) << 24;
    }
}

void DecodeInterpolatedAlphaBlock(tFullBlock block, tPixels out) {
    DecodeColourBlock(block.subspan<8, 8>(), out);
    const std::array<uint8_t, 8> ap = AlphaPalette(block[0], block[1]);
    std::array<uint32_t, 8> shifted;
#pragma GCC unroll 8
    for (size_t k = 0; k < 8; ++k) shifted[k] = uint32_t(ap[k]) << 24;
    // Bytes 2 to 7: a 48-bit little-endian number, three bits per pixel.
    const uint64_t bits = uint64_t(le::U32(block.data() + 2)) | uint64_t(le::U16(block.data() + 6)) << 32;
#pragma GCC unroll 16
    for (size_t i = 0; i < kBlockPixels; ++i) out[i] = (out[i] & 0x00FFFFFFu) | shifted[(bits >> (3 * i)) & 7];
}

}  // namespace dxt

namespace {
// Places blocks only: block (bx, by) is the by * (width / 4) + bx-th block of the data and
// covers pixels 4 bx to 4 bx + 3, 4 by to 4 by + 3. Remainder rows and columns stay zero.
template <size_t kBlockBytes, void (*DecodeBlock)(std::span<const uint8_t, kBlockBytes>, dxt::tPixels)>
void DecodeBlocks(const uint8_t* src, uint32_t* dst, size_t width, size_t height) {
    const size_t blocksWide = width / 4, blocksHigh = height / 4;
    for (size_t by = 0; by < blocksHigh; ++by) {
        uint32_t* row = dst + 4 * by * width;
        for (size_t bx = 0; bx < blocksWide; ++bx) {
            uint32_t px[dxt::kBlockPixels];
            DecodeBlock(std::span<const uint8_t, kBlockBytes>(src, kBlockBytes), dxt::tPixels(px));
            src += kBlockBytes;
            uint32_t* o = row + 4 * bx;
            std::memcpy(o, px, 16);
            std::memcpy(o + width, px + 4, 16);
            std::memcpy(o + 2 * width, px + 8, 16);
            std::memcpy(o + 3 * width, px + 12, 16);
        }
    }
}
}  // namespace

int cDdsDecoder::KindOfFourCC(uint32_t fourCC) {
    if (fourCC == FourCC("DXT1")) return 1;
    if (fourCC == FourCC("DXT2")) return 2;
    if (fourCC == FourCC("DXT3")) return 3;
    if (fourCC == FourCC("DXT4")) return 4;
    if (fourCC == FourCC("DXT5")) return 5;
    return kKindOtherFourCC;
}

void cDdsDecoder::Clear() {
    m_header = DdsHeader{};
    m_kind = kKindNoFourCC;
    m_texelCode = kNoXboxFormat;
    m_data.clear();
    m_data.shrink_to_fit();
    m_pixels.reset();
    m_pixelCount = m_pixelCapacity = 0;
}

void cDdsDecoder::Reserve(size_t count) {
    if (count > m_pixelCapacity) {
        m_pixels.reset();
        m_pixels.reset(new uint32_t[count]);
        m_pixelCapacity = count;
    }
    m_pixelCount = count;
}

bool cDdsDecoder::Obtain(size_t bytes) {
    try {
        m_data.assign(bytes, 0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

tReadResult cDdsDecoder::Load(std::span<const uint8_t> image) {
    Clear();
    auto refuse = [this](const char* why) {
        Clear();
        return tReadResult::Damaged(why);
    };
    auto other = [this](const char* why) {
        Clear();
        return tReadResult::NotThisFormat(why);
    };
    if (image.size() < kImageHeaderBytes) return refuse("shorter than a DDS header");
    const DdsHeader header = DdsHeader::Parse(image.first<kImageHeaderBytes>());
    if (!header.IsDds()) return other("not a DDS image");
    m_header = header;

    m_kind = (m_header.pixelFormatFlags & DdsHeader::kPixelFormatFourCc) ? KindOfFourCC(m_header.FourCcWord())
                                                                          : kKindNoFourCC;
    if (m_kind == kKindNoFourCC) {
        const auto& m = m_header.masks;
        m_texelCode = CodeOfDdsPixels(m_header.pixelFormatFlags, m_header.rgbBitCount, m[0], m[1], m[2], m[3]);
        if (m_texelCode != kNoXboxFormat) return LoadTexels(image);
    }
    if (m_kind < kKindDxt1 || m_kind > kKindDxt5) return other("not a DXT1 to DXT5 image");

    const uint64_t width = Width(), height = Height();
    if (width > kMaxDimension || height > kMaxDimension) return refuse("width or height above 4096");
    const uint64_t blockBytes = m_kind == kKindDxt1 ? dxt::kColourBlockBytes : dxt::kAlphaBlockBytes;
    const uint64_t needed = (width / 4) * (height / 4) * blockBytes;

    const std::span<const uint8_t> body = image.subspan(kImageHeaderBytes);
    const uint64_t sizeField = m_header.linearSize;
    if (m_header.flags & DdsHeader::kFlagLinearSize) {
        // The compressed data is the linear-size bytes after the header.
        if (sizeField > body.size()) return refuse("pixel data shorter than the header says");
        if (sizeField < needed) return refuse("linear size too small for the width and height");
        if (!Obtain(size_t(sizeField))) return refuse("out of memory");
        if (sizeField > 0) std::memcpy(m_data.data(), body.data(), size_t(sizeField));
    } else {
        // Rows of (bit count x width / 8) bytes placed pitch bytes apart in a zeroed buffer.
        const uint64_t pitch = sizeField;
        const uint64_t rowBytes = uint64_t(m_header.rgbBitCount) * width / 8;
        if (pitch * height > kMaxDataBytes) return refuse("pitch too large");
        if (rowBytes > pitch) return refuse("row wider than its pitch");
        if (rowBytes * height > body.size()) return refuse("pixel data shorter than the header says");
        if (pitch * height < needed) return refuse("pitch too small for the width and height");
        if (!Obtain(size_t(pitch * height))) return refuse("out of memory");
        for (uint64_t y = 0; y < height && rowBytes > 0; ++y)
            std::memcpy(m_data.data() + y * pitch, body.data() + y * rowBytes, size_t(rowBytes));
    }
    return tReadResult::Ok();
}

// Rows of texels, a pitch apart when the header says so and packed otherwise, kept packed.
tReadResult cDdsDecoder::LoadTexels(std::span<const uint8_t> image) {
    m_kind = kKindUncompressed;
    const uint64_t width = Width(), height = Height();
    auto refuse = [this](const char* why) {
        Clear();
        return tReadResult::Damaged(why);
    };
    if (width > kMaxDimension || height > kMaxDimension) return refuse("width or height above 4096");
    const uint64_t rowBytes = width * (m_header.rgbBitCount / 8);
    const uint64_t pitch = (m_header.flags & DdsHeader::kFlagPitch) ? m_header.linearSize : rowBytes;
    if (pitch < rowBytes) return refuse("row wider than its pitch");
    const std::span<const uint8_t> body = image.subspan(kImageHeaderBytes);
    if (height > 0 && pitch * (height - 1) + rowBytes > body.size())
        return refuse("pixel data shorter than the header says");
    if (!Obtain(size_t(rowBytes * height))) return refuse("out of memory");
    for (uint64_t y = 0; y < height && rowBytes > 0; ++y)
        std::memcpy(m_data.data() + y * rowBytes, body.data() + y * pitch, size_t(rowBytes));
    return tReadResult::Ok();
}

void cDdsDecoder::Allocate() {
    Reserve(size_t(Width()) * Height());
    std::fill_n(m_pixels.get(), m_pixelCount, 0u);
}

bool cDdsDecoder::Decode() {
    if (m_kind == kKindUncompressed) {
        const tXboxFormat& f = FindXboxFormat(m_texelCode);
        Reserve(size_t(Width()) * Height());
        return DecodeTexelRows(f, m_data, Width(), Height(), Width() * (f.bitsPerTexel / 8), m_pixels.get());
    }
    if (m_kind < kKindDxt1 || m_kind > kKindDxt5) {
        m_pixelCount = 0;
        return false;
    }
    const size_t w = Width(), h = Height();
    Reserve(w * h);
    uint32_t* out = m_pixels.get();
    // Zero what no block covers: the columns right of the last whole block and the rows
    // below the last whole block row.
    const size_t coveredW = w / 4 * 4, coveredH = h / 4 * 4;
    if (coveredW < w)
        for (size_t y = 0; y < coveredH; ++y) std::fill(out + y * w + coveredW, out + (y + 1) * w, 0u);
    std::fill(out + coveredH * w, out + h * w, 0u);
    // DXT1 and DXT4/5 with the processor's vector instructions (the same pixels as the
    // block decoders above, to the bit).
    if (m_kind == kKindDxt1)
        dxt::DecodeColourBlocks(dxt::FastestVectorCode(), m_data.data(), out, w, h);
    else if (m_kind <= 3)
        DecodeBlocks<dxt::kAlphaBlockBytes, dxt::DecodeExplicitAlphaBlock>(m_data.data(), out, w, h);
    else
        dxt::DecodeInterpolatedAlphaBlocks(dxt::FastestVectorCode(), m_data.data(), out, w, h);
    return true;
}

}  // namespace quillon
