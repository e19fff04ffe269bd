// DdsHeader: the 128-byte header of a DDS file ("DDS " and the 124-byte header record),
// read and written in one place. Parse takes the fields as they stand and checks nothing;
// each reader decides what it refuses (IsDds, HasRecordSize). Build writes the fields kept
// here and zero everywhere else (the reserved words, the further caps).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quillon {

struct DdsHeader {
    // Byte offsets from the file's first byte.
    static constexpr size_t kMagicAt = 0;  // "DDS "
    static constexpr size_t kRecordSizeAt = 4;
    static constexpr size_t kFlagsAt = 8;
    static constexpr size_t kHeightAt = 12;
    static constexpr size_t kWidthAt = 16;
    static constexpr size_t kLinearSizeAt = 20;  // the pitch when the linear-size flag is not set
    static constexpr size_t kDepthAt = 24;
    static constexpr size_t kMipCountAt = 28;
    static constexpr size_t kReserved1At = 32;  // 11 words
    static constexpr size_t kPixelFormatSizeAt = 76;
    static constexpr size_t kPixelFormatFlagsAt = 80;
    static constexpr size_t kFourCcAt = 84;
    static constexpr size_t kRgbBitCountAt = 88;
    static constexpr size_t kMasksAt = 92;  // red, green, blue and alpha masks
    static constexpr size_t kCapsAt = 108;
    static constexpr size_t kCaps2At = 112;
    static constexpr size_t kCaps3At = 116;
    static constexpr size_t kCaps4At = 120;
    static constexpr size_t kReserved2At = 124;
    static constexpr size_t kBytes = 128;
    static_assert(kReserved1At + 11 * 4 == kPixelFormatSizeAt && kMasksAt + 4 * 4 == kCapsAt);
    static_assert(kReserved2At + 4 == kBytes, "the last field ends where the header does");

    static constexpr uint32_t kRecordSize = 124;  // the header record after the magic
    static_assert(kMagicAt + 4 + kRecordSize == kBytes);
    static constexpr uint32_t kPixelFormatSize = 32;
    // Header flags: caps, height, width, pixel format and linear size.
    static constexpr uint32_t kFlagsTexture = 0x81007;
    static constexpr uint32_t kFlagLinearSize = 0x80000;
    static constexpr uint32_t kFlagPitch = 0x8;
    // Header flags of an uncompressed texture: caps, height, width, pitch, pixel format.
    static constexpr uint32_t kFlagsUncompressed = 0x100F;
    static constexpr uint32_t kPixelFormatFourCc = 4;  // the FourCC field names the format
    static constexpr uint32_t kCapsTexture = 0x1000;

    std::array<uint8_t, 4> magic = {'D', 'D', 'S', ' '};
    uint32_t recordSize = kRecordSize;
    uint32_t flags = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t linearSize = 0;
    uint32_t depth = 0;
    uint32_t mipCount = 0;
    uint32_t pixelFormatSize = 0;
    uint32_t pixelFormatFlags = 0;
    std::array<uint8_t, 4> fourCc{};
    uint32_t rgbBitCount = 0;
    std::array<uint32_t, 4> masks{};  // red (or luminance), green, blue, alpha
    uint32_t caps = 0;

    // The header of one texture as the export writes it: the texture flags, a linear size,
    // a FourCC pixel format.
    static DdsHeader ForTexture(uint32_t width, uint32_t height, uint32_t linearSize, uint32_t mipCount,
                                const char* fourCc);

    // The header of an uncompressed texture: the pitch flag and the pitch (the bytes from
    // one row to the next), the pixel format's flags, bit count and masks.
    static DdsHeader ForUncompressed(uint32_t width, uint32_t height, uint32_t pitch, uint32_t mipCount,
                                     uint32_t pixelFlags, uint32_t bitCount, std::array<uint32_t, 4> masks);

    static DdsHeader Parse(std::span<const uint8_t, kBytes> bytes);
    std::array<uint8_t, kBytes> Build() const;

    bool IsDds() const { return magic == std::array<uint8_t, 4>{'D', 'D', 'S', ' '}; }
    bool HasRecordSize() const { return recordSize == kRecordSize; }
    uint32_t FourCcWord() const;  // the FourCC as a little-endian word
};

}  // namespace quillon
