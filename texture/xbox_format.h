// The Xbox texture format word, the table of known formats and the three block-compressed
// formats that Quillon reads and writes (DXT1, DXT2, DXT4).
//
// Format word bits: 0-7 low byte (carried unchanged), 8-15 format code, 16-19 mip-map
// level count, 20-23 width exponent, 24-27 height exponent, 28-31 third exponent.
#pragma once
#include <cstdint>

namespace quillon {

struct tXboxFormat {
    const char* name;  // "" for the end entry
    uint32_t code;     // 0 for the end entry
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
bool IsSupportedXboxFormat(uint32_t code);

// Pixel data size of the top mip-map level; 0 for a code that is not supported.
// 64-bit so that no product of two dimensions wraps.
uint64_t PixelDataSize(uint32_t code, uint32_t width, uint32_t height);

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
