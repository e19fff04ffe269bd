// The mip-map levels of a texture: their sizes and places, the pictures they are made
// from, and their decoding.
//
// Level 0 is the top level (the texture's own pixel data). Each further level is half the
// width and height of the one before, a side not going below 1 pixel; a DXT level is stored
// as at least one 4 x 4 block, an uncompressed one as its texels. The levels lie one after
// another behind the top level.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "texture/rgba_image.h"

namespace quillon {

// Width or height of a level: the top's, halved level times, at least 1.
inline uint32_t MipLevelDimension(uint32_t top, uint32_t level) {
    return level >= 32 ? 1 : (top >> level) > 0 ? (top >> level) : 1;
}
// Levels down to 1 x 1: the levels a texture of this size can have.
uint32_t FullMipCount(uint32_t width, uint32_t height);
// Bytes of one level: level 0 as the texture's data size (PixelDataSize; pitch is the row
// pitch of a linear texture), the others one block per 4 x 4 pixels, at least one block, or
// their texels, rows without padding. 0 for a code that is not readable.
uint64_t MipLevelBytes(uint32_t code, uint32_t width, uint32_t height, uint32_t level, uint32_t pitch = 0);
// Where a level begins, counted from the first byte of level 0.
uint64_t MipLevelOffset(uint32_t code, uint32_t width, uint32_t height, uint32_t level, uint32_t pitch = 0);

// The next smaller level's picture: every pixel the average of a 2 x 2 square (a side of 1
// pixel averages the pixels it has twice), colours weighted by alpha so that transparent
// pixels do not darken or tint their neighbours; alpha the plain average.
tRgbaImage HalveImage(const tRgbaImage& image);

// Decodes one level (DXT blocks, or uncompressed texels in rows from the top without
// padding) into its width x height picture, also for a level smaller than one block.
// nullopt for a code that is not readable or too few bytes.
std::optional<tRgbaImage> DecodeTextureLevel(uint32_t code, std::span<const uint8_t> blocks, uint32_t width,
                                             uint32_t height);

}  // namespace quillon
