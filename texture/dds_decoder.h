// cDdsDecoder: turns a DDS image held in memory (the 128-byte header followed by the
// pixel data) of one of the five block-compressed formats DXT1 to DXT5, or of one of the
// uncompressed pixel formats of the Xbox format table, into 32-bit pixels
// for display. Load copies the header and the compressed data, Decode fills the output.
// The decoder owns both buffers; the caller's image is only read during Load.
//
// Output: width x height pixels, row by row from the top row, each row from the left; a
// pixel is 0xAARRGGBB (in memory blue, green, red, alpha).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/read_result.h"
#include "texture/dds_header.h"
#include "texture/xbox_format.h"

namespace quillon {

// Pure block decoders. A colour block is 8 bytes (the whole DXT1 block, the second half of
// a DXT2 to DXT5 block); an alpha block is the 16 bytes of a DXT2 to DXT5 block. Pixel i of
// the 16 lies in block row i / 4, block column i mod 4.
namespace dxt {
inline constexpr size_t kColourBlockBytes = 8;
inline constexpr size_t kAlphaBlockBytes = 16;
inline constexpr size_t kBlockPixels = 16;
using tColourBlock = std::span<const uint8_t, kColourBlockBytes>;
using tFullBlock = std::span<const uint8_t, kAlphaBlockBytes>;
using tPixels = std::span<uint32_t, kBlockPixels>;

// The four colours of a colour block: four colours when c0 > c1, otherwise three and
// 0x0000FFFF for index 3.
std::array<uint32_t, 4> ColourPalette(tColourBlock block);
// The eight alphas of an interpolated alpha block (its first two bytes).
std::array<uint8_t, 8> AlphaPalette(uint8_t a0, uint8_t a1);

void DecodeColourBlock(tColourBlock block, tPixels out);             // DXT1
void DecodeExplicitAlphaBlock(tFullBlock block, tPixels out);        // DXT2, DXT3
void DecodeInterpolatedAlphaBlock(tFullBlock block, tPixels out);    // DXT4, DXT5
}  // namespace dxt

class cDdsDecoder {
public:
    static constexpr size_t kImageHeaderBytes = DdsHeader::kBytes;  // "DDS " and the 124-byte header
    // Largest width and height taken: the largest texture the format word can describe
    // for a supported format. Keeps the output below 64 MiB whatever a header claims.
    static constexpr uint32_t kMaxDimension = 4096;

    // Format kinds.
    static constexpr int kKindNoFourCC = 0;
    static constexpr int kKindDxt1 = 1;
    static constexpr int kKindDxt5 = 5;
    static constexpr int kKindOtherFourCC = 6;
    // No FourCC, and a pixel format of the uncompressed texture formats (RGB, luminance or
    // alpha masks of 8, 16 or 32 bits): decoded texel by texel.
    static constexpr int kKindUncompressed = 7;

    // Takes a DDS image in memory. NotThisFormat when the first four bytes are not "DDS "
    // (the record size is not checked) or the format kind is not 1 to 5 or 7 (an
    // uncompressed image, whose rows lie a pitch apart when the header has the pitch flag); Damaged when the
    // image is shorter than its header, the header's sizes do not fit the bytes given, or
    // the compressed-data buffer cannot be obtained. Width and height above 4096 are
    // refused, and so is data shorter than the blocks need, so Decode never reads past the
    // data. Unless Ok the decoder is left empty.
    tReadResult Load(std::span<const uint8_t> image);

    // Replaces the output with width x height zeroed pixels.
    void Allocate();
    // Fills the output from the compressed data by the format kind: the same pixels as
    // Allocate followed by writing every block, but the pixels that blocks cover are
    // written once only. False (and an empty output) when nothing decodable was loaded.
    // Raises std::bad_alloc when the output cannot be obtained (at most 64 MiB).
    bool Decode();

    uint32_t Width() const { return m_header.width; }
    uint32_t Height() const { return m_header.height; }
    int Kind() const { return m_kind; }
    const DdsHeader& Header() const { return m_header; }
    const std::vector<uint8_t>& Data() const { return m_data; }
    // The output, width x height pixels; valid until the next Load, Allocate or Decode.
    std::span<const uint32_t> Pixels() const { return {m_pixels.get(), m_pixelCount}; }

    // The format kind of a FourCC: 1 to 5 for "DXT1" to "DXT5", 6 for any other.
    static int KindOfFourCC(uint32_t fourCC);

private:
    void Clear();
    tReadResult LoadTexels(std::span<const uint8_t> image);
    void Reserve(size_t count);  // room for count pixels, contents unspecified
    bool Obtain(size_t bytes);   // m_data := bytes zeroed bytes; false when out of memory

    DdsHeader m_header{};
    int m_kind = kKindNoFourCC;
    uint32_t m_texelCode = kNoXboxFormat;  // the format of an uncompressed image
    std::vector<uint8_t> m_data;     // compressed blocks
    // Output. Not a vector, so that Decode need not zero pixels it is about to overwrite.
    std::unique_ptr<uint32_t[]> m_pixels;
    size_t m_pixelCount = 0;
    size_t m_pixelCapacity = 0;
};

}  // namespace quillon
