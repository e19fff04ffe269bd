// The Xbox texture format word and the one table of texture formats: for each code its
// name, its texel size, how its texels are laid out, and how a DDS file describes it.
//
// Format word bits: 0-7 low byte (bit 2 cube map, bits 4-7 the dimension count), 8-15
// format code, 16-19 mip-map level count, 20-23 width exponent, 24-27 height exponent,
// 28-31 third exponent.
//
// Three layouts:
//  - block: DXT1 (8 bytes per 4 x 4 block), DXT2 and DXT4 (16 bytes);
//  - swizzled: power-of-two sides, texels in Morton order (texture/texel_layout.h);
//  - linear: sides of any size from the header's fifth word, rows a pitch apart.
// Texels of the uncompressed formats are little-endian words of 8, 16 or 32 bits, the
// channels given by the masks below (the same masks a DDS file carries).
#pragma once
#include <cstdint>

namespace quillon {

enum class eTexelLayout : uint8_t { Block, Swizzled, Linear, Palette };

// DDS pixel-format flags.
inline constexpr uint32_t kDdsAlphaPixels = 0x1;
inline constexpr uint32_t kDdsAlphaOnly = 0x2;
inline constexpr uint32_t kDdsFourCc = 0x4;
inline constexpr uint32_t kDdsPalette8 = 0x20;
inline constexpr uint32_t kDdsRgb = 0x40;
inline constexpr uint32_t kDdsLuminance = 0x20000;

struct tXboxFormat {
    const char* name;  // "" for the end entry
    uint32_t code;     // 0 for the end entry
    eTexelLayout layout = eTexelLayout::Block;
    // Bytes per 4 x 4 block (block layout) or bits per texel (the others).
    uint32_t blockBytes = 0;
    uint32_t bitsPerTexel = 0;
    // DDS pixel format: flags, FourCC (block formats) or the masks of red (luminance),
    // green, blue and alpha.
    uint32_t ddsFlags = 0;
    const char* fourCc = "";
    uint32_t rMask = 0, gMask = 0, bMask = 0, aMask = 0;

    bool IsBlock() const { return layout == eTexelLayout::Block; }
    bool IsLinear() const { return layout == eTexelLayout::Linear; }
    // Whether two formats are described alike in a DDS file (a swizzled format and its
    // linear twin are).
    bool SameDdsPixels(const tXboxFormat& o) const {
        return ddsFlags == o.ddsFlags && bitsPerTexel == o.bitsPerTexel && rMask == o.rMask && gMask == o.gMask &&
               bMask == o.bMask && aMask == o.aMask;
    }
};

inline constexpr uint32_t kFmtDxt1 = 0x0C;
inline constexpr uint32_t kFmtDxt2 = 0x0E;
inline constexpr uint32_t kFmtDxt4 = 0x0F;

// Largest exponent the power-of-two table holds (4096). A format word's exponents go up to
// 15; an XPR texture above 4096 is read when its pixel data lies inside the XPR, but no size
// above 4096 is ever written into a format word.
inline constexpr uint32_t kMaxExponent = 12;
// Exponent given to a dimension that is not in the power-of-two table.
inline constexpr uint32_t kNoExponent = 13;

// The format table in its order, ended by an entry with an empty name and code 0.
const tXboxFormat* XboxFormatTable();
// The table entry with this code, or the end entry (empty name).
const tXboxFormat& FindXboxFormat(uint32_t code);
bool IsKnownXboxFormat(uint32_t code);
// The three block-compressed formats (DXT1, DXT2, DXT4).
bool IsSupportedXboxFormat(uint32_t code);
// Every format whose texels are read and written: the block, swizzled and linear ones
// (not P8, whose colours lie in a palette elsewhere).
bool IsReadableXboxFormat(uint32_t code);
// A code no format has (codes are 8 bits; L8 is 0).
inline constexpr uint32_t kNoXboxFormat = 0x100;
// The swizzled format that an uncompressed DDS pixel format describes (flags, bit count,
// masks), or kNoXboxFormat.
uint32_t CodeOfDdsPixels(uint32_t flags, uint32_t bitCount, uint32_t r, uint32_t g, uint32_t b, uint32_t a);

// Bytes of one 4 x 4 block of a block format (8 for DXT1, 16 for DXT2 and DXT4), 0 for others.
inline uint32_t BlockBytesOf(uint32_t code) { return FindXboxFormat(code).blockBytes; }

// Pixel data size of the top mip-map level; 0 for a code that is not readable. A linear
// texture's rows lie pitch bytes apart (PixelDataSize counts pitch x height); for the
// others pitch is not used. 64-bit so that no product of two dimensions wraps.
uint64_t PixelDataSize(uint32_t code, uint32_t width, uint32_t height, uint32_t pitch = 0);

// The fifth header word of a linear texture: width - 1 in bits 0-11, height - 1 in bits
// 12-23, the pitch in 64-byte units less one in bits 24-31.
inline uint32_t LinearWidthOf(uint32_t word5) { return (word5 & 0xFFF) + 1; }
inline uint32_t LinearHeightOf(uint32_t word5) { return ((word5 >> 12) & 0xFFF) + 1; }
inline uint32_t LinearPitchOf(uint32_t word5) { return ((word5 >> 24) + 1) * 64; }
// The low byte of the format word: a cube map, and a volume (three dimensions).
inline bool IsCubeMapWord(uint32_t word) { return (word & 0x04) != 0; }
inline bool IsVolumeWord(uint32_t word) { return ((word >> 4) & 0x0F) == 3; }

// Code from a FourCC text: looks only at the fourth character ('1' 0x0C, '2' 0x0E,
// '4' or '5' 0x0F, anything else 0).
uint32_t CodeFromFourCc(const char* fourCc);
// Code of a type letter ('1', '2', '4' or '5'); 0 otherwise.
uint32_t CodeFromTypeLetter(char letter);
// FourCC text of a supported code ("DXT1", "DXT2", "DXT4"), or "" for others.
const char* FourCcOfCode(uint32_t code);
// True when two type letters name the same type, '5' counting as '4'.
bool SameTypeLetter(char a, char b);

// Position of the dimension in the table 1, 2, 4, ... 4096 (0 to 12); 13 when not there.
uint32_t ExponentOf(uint32_t dimension);
// 1 shifted left by the exponent.
inline uint32_t DimensionOf(uint32_t exponent) { return exponent < 32 ? (1u << exponent) : 0; }

// Fields of a format word.
inline uint32_t FormatCodeOf(uint32_t word) { return (word >> 8) & 0xFF; }
inline uint32_t MipCountOf(uint32_t word) { return (word >> 16) & 0x0F; }
inline uint32_t WidthExponentOf(uint32_t word) { return (word >> 20) & 0x0F; }
inline uint32_t HeightExponentOf(uint32_t word) { return (word >> 24) & 0x0F; }

// Writing rule used by the rebuild: low byte from the template word, then the code,
// mip-map level count 1, the width and height exponents, third exponent 0.
uint32_t RebuildFormatWord(uint32_t templateWord, uint32_t code, uint32_t width, uint32_t height);

}  // namespace quillon
