/*
 * Fills, reads and writes the fixed DDS header. Two factory functions start from a default
 * DdsHeader and set what their kind of texture needs, Parse fills one from a file's bytes, and
 * Build turns one back into bytes. Parse and Build go through the same offset constants, so a
 * field added to one must be added to the other or it is lost on a round trip.
 */
#include "texture/dds_header.h"

#include <cstring>

#include "core/le.h"

namespace quillon {

// The magic and record size come from the member initialisers; depth, bit count and masks stay
// zero. fourCc must point to at least four readable bytes and needs no terminator.
DdsHeader DdsHeader::ForTexture(uint32_t width, uint32_t height, uint32_t linearSize, uint32_t mipCount,
                                const char* fourCc) {
    DdsHeader h;
    h.flags = kFlagsTexture;
    h.height = height;
    h.width = width;
    h.linearSize = linearSize;
    h.mipCount = mipCount;
    h.pixelFormatSize = kPixelFormatSize;
    h.pixelFormatFlags = kPixelFormatFourCc;
    std::memcpy(h.fourCc.data(), fourCc, h.fourCc.size());
    h.caps = kCapsTexture;
    return h;
}

// The pitch goes into linearSize because both meanings share the word at offset 20; the flags tell
// a reader which one it holds.
DdsHeader DdsHeader::ForUncompressed(uint32_t width, uint32_t height, uint32_t pitch, uint32_t mipCount,
                                     uint32_t pixelFlags, uint32_t bitCount, std::array<uint32_t, 4> masks) {
    DdsHeader h;
    h.flags = kFlagsUncompressed;
    h.height = height;
    h.width = width;
    h.linearSize = pitch;
    h.mipCount = mipCount;
    h.pixelFormatSize = kPixelFormatSize;
    h.pixelFormatFlags = pixelFlags;
    h.rgbBitCount = bitCount;
    h.masks = masks;
    h.caps = kCapsTexture;
    return h;
}

DdsHeader DdsHeader::Parse(std::span<const uint8_t, kBytes> bytes) {
    const uint8_t* in = bytes.data();
    // The defaults for magic and record size are overwritten below, so IsDds and HasRecordSize
    // judge the file's own bytes.
    DdsHeader h;
    std::memcpy(h.magic.data(), in + kMagicAt, h.magic.size());
    h.recordSize = le::U32(in + kRecordSizeAt);
    h.flags = le::U32(in + kFlagsAt);
    h.height = le::U32(in + kHeightAt);
    h.width = le::U32(in + kWidthAt);
    h.linearSize = le::U32(in + kLinearSizeAt);
    h.depth = le::U32(in + kDepthAt);
    h.mipCount = le::U32(in + kMipCountAt);
    h.pixelFormatSize = le::U32(in + kPixelFormatSizeAt);
    h.pixelFormatFlags = le::U32(in + kPixelFormatFlagsAt);
    std::memcpy(h.fourCc.data(), in + kFourCcAt, h.fourCc.size());
    h.rgbBitCount = le::U32(in + kRgbBitCountAt);
    for (size_t i = 0; i < h.masks.size(); ++i) h.masks[i] = le::U32(in + kMasksAt + 4 * i);
    h.caps = le::U32(in + kCapsAt);
    return h;
}

std::array<uint8_t, DdsHeader::kBytes> DdsHeader::Build() const {
    std::array<uint8_t, kBytes> out{};
    uint8_t* o = out.data();
    std::memcpy(o + kMagicAt, magic.data(), magic.size());
    le::Put32(o + kRecordSizeAt, recordSize);
    le::Put32(o + kFlagsAt, flags);
    le::Put32(o + kHeightAt, height);
    le::Put32(o + kWidthAt, width);
    le::Put32(o + kLinearSizeAt, linearSize);
    le::Put32(o + kDepthAt, depth);
    le::Put32(o + kMipCountAt, mipCount);
    le::Put32(o + kPixelFormatSizeAt, pixelFormatSize);
    le::Put32(o + kPixelFormatFlagsAt, pixelFormatFlags);
    std::memcpy(o + kFourCcAt, fourCc.data(), fourCc.size());
    le::Put32(o + kRgbBitCountAt, rgbBitCount);
    for (size_t i = 0; i < masks.size(); ++i) le::Put32(o + kMasksAt + 4 * i, masks[i]);
    le::Put32(o + kCapsAt, caps);
    return out;
}

// For example, the bytes D, X, T, 1 give 0x31545844.
uint32_t DdsHeader::FourCcWord() const { return le::U32(fourCc.data()); }

}  // namespace quillon
