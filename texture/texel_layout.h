// The uncompressed texture formats' texels: their order in a stored texture (swizzled or
// linear) against rows from the top, and their conversion to and from 8-bit RGBA.
//
// A swizzled level of w x h texels (powers of two) stores texel (x, y) at the index whose
// bits interleave those of x and y, x taking the lower bit of each pair, for as many pairs
// as the smaller side has bits; the remaining bits of the larger side follow above. Each
// mip-map level is swizzled on its own and follows the one before.
//
// Channels are widened to 8 bits by bit replication (a 5-bit 31 becomes 255) and narrowed
// by rounding to the nearest value, so that narrowing a widened value gives it back. A
// format without colour channels (A8) reads as black, one without alpha as opaque; a
// luminance format reads its value into red, green and blue.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "texture/rgba_image.h"
#include "texture/xbox_format.h"

namespace quillon {

// Index of texel (x, y) in a swizzled w x h level (sides powers of two).
uint32_t SwizzledIndex(uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// The first `levels` levels of a texture, from its stored order into rows from the top
// (toRows) or back. Block and linear formats are stored as rows already: bytes come back
// unchanged. Bytes past the last whole level are carried unchanged.
std::vector<uint8_t> ReorderLevels(uint32_t code, uint32_t width, uint32_t height, std::span<const uint8_t> bytes,
                                   bool toRows);

// A channel of `bits` bits widened to 8 by repeating its bits, and 8 bits narrowed back.
uint32_t WidenChannel(uint32_t value, uint32_t bits);
uint32_t NarrowChannel(uint32_t value8, uint32_t bits);

// One texel word of an uncompressed format as 0xAARRGGBB, and a pixel back into a word.
uint32_t DecodeTexel(const tXboxFormat& format, uint32_t word);
uint32_t EncodeTexel(const tXboxFormat& format, const uint8_t rgba[4]);

// Decodes width x height texels of rows `pitch` bytes apart into 0xAARRGGBB pixels, row by
// row from the top. False when the bytes are too few or the format is not uncompressed.
bool DecodeTexelRows(const tXboxFormat& format, std::span<const uint8_t> rows, uint32_t width, uint32_t height,
                     uint32_t pitch, uint32_t* out);

// Encodes a picture into rows `pitch` bytes apart (pitch at least width x texel bytes),
// into out, which holds pitch x height bytes. A texel whose current bytes in out already
// decode to the picture's pixel keeps them (so an unchanged picture changes no byte, the
// unused bits of X formats included); bytes between rows are not touched.
void EncodeTexelRows(const tXboxFormat& format, const tRgbaImage& picture, uint32_t pitch, std::span<uint8_t> out);

}  // namespace quillon
