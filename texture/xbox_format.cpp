/*
 * Translates between format codes, FourCC texts and type letters, sizes top-level pixel data and
 * packs format words. Name lookups scan one static table whose last entry, with an empty name,
 * both stops the scan and stands for "not found". The table lists more formats than can be sized
 * or given a FourCC text, so known and supported are separate tests.
 */
#include "texture/xbox_format.h"

namespace quillon {

namespace {
const tXboxFormat kTable[] = {
    {"D3DFMT_A8R8G8B8", 0x06},     {"D3DFMT_LIN_A8R8G8B8", 0x12}, {"D3DFMT_X8R8G8B8", 0x07},
    {"D3DFMT_LIN_X8R8G8B8", 0x1E}, {"D3DFMT_R5G6B5", 0x05},       {"D3DFMT_LIN_R5G6B5", 0x11},
    {"D3DFMT_A1R5G5B5", 0x02},     {"D3DFMT_LIN_A1R5G5B5", 0x10}, {"D3DFMT_A4R4G4B4", 0x04},
    {"D3DFMT_LIN_A4R4G4B4", 0x1D}, {"D3DFMT_DXT1", 0x0C},         {"D3DFMT_DXT2", 0x0E},
    {"D3DFMT_DXT4", 0x0F},         {"D3DFMT_P8", 0x0B},           {"", 0},
};
}  // namespace

const tXboxFormat* XboxFormatTable() { return kTable; }

const tXboxFormat& FindXboxFormat(uint32_t code) {
    // The end entry is tested before the code, so an unlisted code, or 0, yields that entry and
    // the reference is always valid.
    const tXboxFormat* f = kTable;
    while (f->name[0] != '\0' && f->code != code) ++f;
    return *f;
}

bool IsKnownXboxFormat(uint32_t code) { return FindXboxFormat(code).name[0] != '\0'; }

bool IsSupportedXboxFormat(uint32_t code) { return code == kFmtDxt1 || code == kFmtDxt2 || code == kFmtDxt4; }

uint64_t PixelDataSize(uint32_t code, uint32_t width, uint32_t height) {
    const uint64_t area = uint64_t(width) * height;
    switch (code) {
        case kFmtDxt1: return area / 2;
        case kFmtDxt2:
        case kFmtDxt4: return area;
        default: return 0;
    }
}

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
    // Stops at an early terminator, so fourCc[3] is read only when three characters precede it;
    // "DX" gives 0.
    for (int i = 0; i < 3; ++i)
        if (fourCc[i] == '\0') return 0;
    return CodeFromTypeLetter(fourCc[3]);
}

const char* FourCcOfCode(uint32_t code) {
    switch (code) {
        case kFmtDxt1: return "DXT1";
        case kFmtDxt2: return "DXT2";
        case kFmtDxt4: return "DXT4";
        default: return "";
    }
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
    // Width exponent in the high nibble, level count 1 in the low: width 256 gives 8 * 16 + 1 =
    // 0x81. With height 128, DXT1 and low byte 0x29 the word is 0x07810C29.
    const uint32_t mipAndWidth = ((ExponentOf(width) * 16) + 1) & 0xFF;
    const uint32_t heightByte = ExponentOf(height) & 0xFF;
    return low | ((code & 0xFF) << 8) | (mipAndWidth << 16) | (heightByte << 24);
}

}  // namespace quillon
