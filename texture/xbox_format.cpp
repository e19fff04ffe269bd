/*
 * Answers questions about texture formats from one constant table: which entry a code names, which
 * code fits a DDS pixel description, how many bytes the pixels take. FindXboxFormat is the search
 * by code that the other functions build on; it never fails but hands out the end entry, so its
 * callers look at the name to tell a miss. Format words are put together from a code and two side
 * lengths, without the table. Nothing here changes after start, so calls may come in any order.
 */
#include "texture/xbox_format.h"

#include <cstddef>

namespace quillon {

namespace {
using L = eTexelLayout;
constexpr uint32_t kArgb = kDdsRgb | kDdsAlphaPixels;
constexpr uint32_t kLumAlpha = kDdsLuminance | kDdsAlphaPixels;
// The named formats first, in the order their names have always been listed, then the
// luminance and alpha ones; ended by the empty entry.
const tXboxFormat kTable[] = {
    {"D3DFMT_A8R8G8B8", 0x06, L::Swizzled, 0, 32, kArgb, "", 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {"D3DFMT_LIN_A8R8G8B8", 0x12, L::Linear, 0, 32, kArgb, "", 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {"D3DFMT_X8R8G8B8", 0x07, L::Swizzled, 0, 32, kDdsRgb, "", 0xFF0000, 0xFF00, 0xFF, 0},
    {"D3DFMT_LIN_X8R8G8B8", 0x1E, L::Linear, 0, 32, kDdsRgb, "", 0xFF0000, 0xFF00, 0xFF, 0},
    {"D3DFMT_R5G6B5", 0x05, L::Swizzled, 0, 16, kDdsRgb, "", 0xF800, 0x07E0, 0x1F, 0},
    {"D3DFMT_LIN_R5G6B5", 0x11, L::Linear, 0, 16, kDdsRgb, "", 0xF800, 0x07E0, 0x1F, 0},
    {"D3DFMT_A1R5G5B5", 0x02, L::Swizzled, 0, 16, kArgb, "", 0x7C00, 0x03E0, 0x1F, 0x8000},
    {"D3DFMT_LIN_A1R5G5B5", 0x10, L::Linear, 0, 16, kArgb, "", 0x7C00, 0x03E0, 0x1F, 0x8000},
    {"D3DFMT_A4R4G4B4", 0x04, L::Swizzled, 0, 16, kArgb, "", 0x0F00, 0x00F0, 0x0F, 0xF000},
    {"D3DFMT_LIN_A4R4G4B4", 0x1D, L::Linear, 0, 16, kArgb, "", 0x0F00, 0x00F0, 0x0F, 0xF000},
    {"D3DFMT_DXT1", 0x0C, L::Block, 8, 4, kDdsFourCc, "DXT1"},
    {"D3DFMT_DXT2", 0x0E, L::Block, 16, 8, kDdsFourCc, "DXT2"},
    {"D3DFMT_DXT4", 0x0F, L::Block, 16, 8, kDdsFourCc, "DXT4"},
    {"D3DFMT_P8", 0x0B, L::Palette, 0, 8, kDdsPalette8},
    {"D3DFMT_L8", 0x00, L::Swizzled, 0, 8, kDdsLuminance, "", 0xFF, 0, 0, 0},
    {"D3DFMT_LIN_L8", 0x13, L::Linear, 0, 8, kDdsLuminance, "", 0xFF, 0, 0, 0},
    {"D3DFMT_AL8", 0x01, L::Swizzled, 0, 8, kLumAlpha, "", 0xFF, 0, 0, 0xFF},
    {"D3DFMT_LIN_AL8", 0x1B, L::Linear, 0, 8, kLumAlpha, "", 0xFF, 0, 0, 0xFF},
    {"D3DFMT_X1R5G5B5", 0x03, L::Swizzled, 0, 16, kDdsRgb, "", 0x7C00, 0x03E0, 0x1F, 0},
    {"D3DFMT_LIN_X1R5G5B5", 0x1C, L::Linear, 0, 16, kDdsRgb, "", 0x7C00, 0x03E0, 0x1F, 0},
    {"D3DFMT_A8", 0x19, L::Swizzled, 0, 8, kDdsAlphaOnly, "", 0, 0, 0, 0xFF},
    {"D3DFMT_LIN_A8", 0x1F, L::Linear, 0, 8, kDdsAlphaOnly, "", 0, 0, 0, 0xFF},
    {"D3DFMT_A8L8", 0x1A, L::Swizzled, 0, 16, kLumAlpha, "", 0xFF, 0, 0, 0xFF00},
    {"D3DFMT_LIN_A8L8", 0x20, L::Linear, 0, 16, kLumAlpha, "", 0xFF, 0, 0, 0xFF00},
    {"", 0},
};
// Counts the entries without the end one, which makes kTable[kEntries] the end entry itself. An
// entry added above it is picked up without a change here.
constexpr size_t kEntries = sizeof kTable / sizeof kTable[0] - 1;
}  // namespace

const tXboxFormat* XboxFormatTable() { return kTable; }

const tXboxFormat& FindXboxFormat(uint32_t code) {
    // L8 has code 0, as the end entry: the search looks at the entries before the end only.
    for (size_t i = 0; i < kEntries; ++i)
        if (kTable[i].code == code) return kTable[i];
    return kTable[kEntries];
}

// The name decides, not the code: the end entry's code 0 is also that of L8.
bool IsKnownXboxFormat(uint32_t code) { return FindXboxFormat(code).name[0] != '\0'; }

bool IsSupportedXboxFormat(uint32_t code) { return code == kFmtDxt1 || code == kFmtDxt2 || code == kFmtDxt4; }

bool IsReadableXboxFormat(uint32_t code) {
    const tXboxFormat& f = FindXboxFormat(code);
    // The name test is needed as well, because the end entry has the default layout, Block, and
    // would pass the layout test alone.
    return f.name[0] != '\0' && f.layout != eTexelLayout::Palette;
}

uint32_t CodeOfDdsPixels(uint32_t flags, uint32_t bitCount, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    if (flags & kDdsFourCc) return kNoXboxFormat;
    tXboxFormat probe{"", 0};
    // SameDdsPixels wants equal flags, so bits outside these five are dropped first; one stray bit
    // would otherwise prevent every match.
    probe.ddsFlags = flags & (kDdsAlphaPixels | kDdsAlphaOnly | kDdsRgb | kDdsLuminance | kDdsPalette8);
    probe.bitsPerTexel = bitCount;
    probe.rMask = r, probe.gMask = g, probe.bMask = b, probe.aMask = a;
    // Only swizzled entries are compared, so the linear twin is never returned: flags 0x41, 32
    // bits and the A8R8G8B8 masks give 0x06, not 0x12. P8 has the palette layout and so ends as
    // kNoXboxFormat too.
    for (size_t i = 0; i < kEntries; ++i)
        if (kTable[i].layout == eTexelLayout::Swizzled && kTable[i].SameDdsPixels(probe)) return kTable[i].code;
    return kNoXboxFormat;
}

// DXT1 packs 16 pixels into 8 bytes, half a byte each, so 256 x 128 gives 16384; DXT2 and DXT4
// take one byte per pixel, 32768. A linear texture counts whole rows with their padding: pitch 256
// and height 100 give 25600, whatever the width.
uint64_t PixelDataSize(uint32_t code, uint32_t width, uint32_t height, uint32_t pitch) {
    const uint64_t area = uint64_t(width) * height;
    switch (code) {
        case kFmtDxt1: return area / 2;
        case kFmtDxt2:
        case kFmtDxt4: return area;
        default: break;
    }
    if (!IsReadableXboxFormat(code)) return 0;
    const tXboxFormat& f = FindXboxFormat(code);
    if (f.IsLinear()) return uint64_t(pitch) * height;
    return area * (f.bitsPerTexel / 8);
}

// The 0 for no match is also the code of L8, so a caller has to test for it before looking the
// result up in the table.
uint32_t CodeFromTypeLetter(char letter) {
    switch (letter) {
        case '1': return kFmtDxt1;
        case '2': return kFmtDxt2;
        case '4':
        case '5': return kFmtDxt4;
        default: return 0;
    }
}

uint32_t CodeFromFourCc(const char* fourCc) {
    // Stops at an early terminator so that a text shorter than four characters is not read past
    // its end. A terminator in the fourth place falls through to the default case and gives 0.
    for (int i = 0; i < 3; ++i)
        if (fourCc[i] == '\0') return 0;
    return CodeFromTypeLetter(fourCc[3]);
}

const char* FourCcOfCode(uint32_t code) {
    const tXboxFormat& f = FindXboxFormat(code);
    // The end entry counts as a block format too, but its fourCc is empty, so an unknown code
    // still gives "".
    return f.IsBlock() ? f.fourCc : "";
}

bool SameTypeLetter(char a, char b) {
    if (a == '5') a = '4';
    if (b == '5') b = '4';
    return a == b;
}

uint32_t ExponentOf(uint32_t dimension) {
    for (uint32_t e = 0; e <= kMaxExponent; ++e)
        if ((1u << e) == dimension) return e;
    return kNoExponent;
}

uint32_t RebuildFormatWord(uint32_t templateWord, uint32_t code, uint32_t width, uint32_t height) {
    const uint32_t low = templateWord & 0xFF;
    // With width 256, height 128, code 0x0C and low byte 0x29, the exponents are 8 and 7, this
    // byte is 0x81 and the word becomes 0x07810C29. The added 1 is the level count. ExponentOf
    // gives at most 13, which fits in four bits.
    const uint32_t mipAndWidth = ((ExponentOf(width) * 16) + 1) & 0xFF;
    const uint32_t heightByte = ExponentOf(height) & 0xFF;
    return low | ((code & 0xFF) << 8) | (mipAndWidth << 16) | (heightByte << 24);
}

}  // namespace quillon
