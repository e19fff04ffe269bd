// A small block encoder for DXT1, DXT2 and DXT4 (RGBA pixels in, blocks out), used only to
// make test fixtures and the demo textures, whose bytes it fixes. Quality is plain: each
// block's colour endpoints are the minimum and maximum of its pixels; DXT2 and DXT4 store
// premultiplied colour. Pictures that users bring in go through texture/texture_encoder.h.
#pragma once
#include <cstdint>
#include <vector>

namespace quillon {

// rgba: width x height pixels, 4 bytes each (R, G, B, A), rows top to bottom.
// code: 0x0C (DXT1), 0x0E (DXT2) or 0x0F (DXT4). Returns the blocks in row order, one block
// per 4 x 4 pixels (a side below 4 still takes one block); empty for another code.
std::vector<uint8_t> EncodeDxt(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t code);

// The 8-byte colour block of 16 RGBA pixels; with allowTransparent, pixels with alpha
// below 128 use the transparent index of the three-colour mode.
void EncodeColourBlock(const uint8_t pixels[64], bool allowTransparent, uint8_t out[8]);

}  // namespace quillon
