// The texture files besides plain DDS that the texture commands and XPR Tune read and write:
// PNG pictures of a texture's top level, and DDS files that carry every mip-map level.
//
// A PNG is exported as exactly the pixels the decoder shows (32-bit RGBA, alpha kept, no
// blending). A PNG is imported into the texture's own format (texture/texture_encoder.h),
// and every further level that the texture has is made from it by halving
// (texture/mip_levels.h). Levels are written behind the top level as far as the texture's
// room in the XPR goes (cXprFile::TextureRoom): a level that would run past the XPR or into
// another resource's data is not written, and the caller names it.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "texture/rgba_image.h"

namespace quillon {

class cAtomicBatch;
class cXprEdits;
class cXprFile;
class cXprTexture;

// Texts of this system's own, for what the PNG and mip-map work has to say.
namespace texfilemsg {
inline constexpr const char* kUnreadable = "These png files could not be read, and nothing was written for them:";
inline constexpr const char* kBoth =
    "A dds and a png file were found for the same texture; neither of them was imported:";
inline constexpr const char* kLevelsNotWritten =
    "These mip map levels were not written: they would run past the xpr or into another resource's data:";
inline constexpr const char* kCannotImportPng = "This build of Quillon cannot import png files:";
inline constexpr const char* kCannotDecode = "These textures cannot be shown, so no png file was written for them:";
inline constexpr const char* kPartialAlpha =
    "These png files have texels of partial alpha, which a DXT1 texture cannot hold: a texel of alpha below 128 "
    "was made fully transparent, any other fully opaque:";
}  // namespace texfilemsg

// True for a name ending in ".png" (any case), as the file listing names it.
bool IsPngName(const std::string& name);
// The export name of a texture as PNG: the scheme's DDS name with ".png" for ".dds".
std::string PngNameOf(const std::string& ddsName);

// The levels the import writes for a texture: its mip-map count (at least 1, at most the
// levels a texture of its size can have).
uint32_t TextureLevelCount(const cXprTexture& texture);
// How many of the first `levels` levels lie wholly within room bytes from the top level's
// first byte (at least 1: the top level always fits).
uint32_t LevelsWithin(const cXprTexture& texture, uint32_t levels, uint64_t room);
// Bytes of the first `levels` levels, one after another.
uint64_t LevelBytes(const cXprTexture& texture, uint32_t levels);
// "level 2", "levels 2 to 5": levels from..to-1 counted from 0 (the top level).
std::string LevelRangeText(uint32_t from, uint32_t to);

// ---- PNG

// The texture's pixels as the decoder shows them, written as a PNG. False, with why, when
// the texture cannot be decoded (no pixels, larger than 4096) or the file cannot be written.
// With batch, the file is handed to it when whole (see PutInPlace, core/atomic_file.h).
bool SaveTexturePng(const cXprTexture& texture, const std::string& path, std::string& why,
                    cAtomicBatch* batch = nullptr);
// The same file, written in full and not yet in place (the caller commits it or hands it to
// a batch); nullptr, with why, when it cannot be made.
std::unique_ptr<cAtomicFile> TexturePngFile(const cXprTexture& texture, const std::string& path, std::string& why,
                                            cAtomicFile::eLinks links);

// Reads a PNG for a texture: refused (why) when it cannot be read, is damaged or cut, or is
// not the texture's width and height (wrongSize set then). Nothing larger than the texture
// is allocated for it.
bool ReadPngForTexture(const std::string& path, const cXprTexture& texture, tRgbaImage& picture, bool& wrongSize,
                       std::string& why);

// The top level and the first `levels` - 1 further levels of a texture made from a picture
// of its size, in the texture's format, one after another. current: the texture's bytes
// now (as many levels as it has of them): a DXT block or an uncompressed texel that already
// shows the picture keeps its bytes, and so do the bytes between a linear texture's rows; a
// level that comes out unchanged keeps the levels below it as they are. Empty when
// the picture cannot be encoded (a build without the encoder, for the DXT formats).
std::vector<uint8_t> EncodeTextureLevels(const tRgbaImage& picture, const cXprTexture& texture, uint32_t levels,
                                         std::span<const uint8_t> current = {});

// What writing levels did: how many of them were written.
struct tLevelsWritten {
    uint32_t written = 0;
    uint32_t wanted = 0;
    bool All() const { return written == wanted; }
};
// Writes the levels (bytes holding `levels` levels from the top) over texture `index` of
// the edits' XPR, as many as its room allows. Raises cQuillonError 5 when the write fails.
tLevelsWritten WriteTextureLevels(cXprEdits& edits, size_t index, const std::vector<uint8_t>& bytes, uint32_t levels);

// Texels of a picture whose alpha a DXT1 texture cannot keep: neither 0 nor 255. DXT1 draws
// a texel of alpha below 128 fully transparent and every other one fully opaque, so an edge
// that fades out is cut off, and the import says so.
struct tAlphaLoss {
    uint64_t transparent = 0;  // alpha 1 to 127: now fully transparent
    uint64_t opaque = 0;       // alpha 128 to 254: now fully opaque
    bool Any() const { return transparent + opaque > 0; }
};
// Both counts are zero for a texture of any format but DXT1, which keeps alpha as it is.
tAlphaLoss PartialAlphaLoss(const tRgbaImage& picture, const cXprTexture& texture);
// "texture 2 of char01.xpr: 120 texels made fully transparent, 8 fully opaque"
std::string AlphaLossText(int position, const std::string& xprName, const tAlphaLoss& loss);

// ---- DDS with every level

// The bytes of a DDS file of texture `index` of xpr that holds every level the XPR holds for
// it (those within its room), its header's mip-map count saying how many, its header first.
// Raises cQuillonError 1 when the XPR's bytes cannot be read.
std::vector<uint8_t> DdsWithLevelsBytes(const cXprFile& xpr, size_t index);
// The levels a DDS file holds for a texture of its shape: its top level and the further
// levels its mip-map count names. False when the file cannot be read or holds fewer bytes.
bool ReadDdsLevels(const std::string& path, const cXprTexture& dds, std::vector<uint8_t>& bytes);

}  // namespace quillon
