// The block encoder for pictures that users bring in (a PNG made in an image editor): RGBA
// pixels into the blocks of a DXT1, DXT2 or DXT4 texture, so that cDdsDecoder gives back
// the picture as closely as the format allows.
//
// The fitting is libsquish's iterative cluster fit. Around it:
//  - colours are stored as the picture holds them: DXT2 and DXT4 colours are not
//    premultiplied here (the decoder does not divide them by alpha either), so a picture
//    exported from a texture comes back to the same pixels;
//  - the blocks are made for standard decoders and the console, which widen 5:6:5 by
//    repeating bits (31 becomes 255): the fit works on that scale and the indices are
//    chosen again against that palette (the preview's own shift-only widening is a display
//    rule, not the target);
//  - a block whose current bytes already show the picture's pixels keeps them
//    (tEncodeOptions::current);
//  - DXT1: a pixel with alpha below 128 becomes the transparent colour, the others opaque;
//    DXT2 (explicit 4-bit alpha) and DXT4 (interpolated alpha) weight colour by alpha.
//
// Large pictures are encoded on every core: rows of blocks are handed out one at a time to
// the threads as they free up, each row written to its own part of the output. The result
// does not depend on the number of threads.
//
// The small min/max encoder in texture/dxt_encoder.h stays for fixtures and the demo.
//
// A build without libsquish (the Windows cross build: Debian has no libsquish for it) fits
// the blocks with stb_dxt's high-quality mode instead, which weights no colour by alpha and
// fits DXT1 blocks with transparent pixels as four-colour blocks turned to three colours; the
// rest is the same (see README.md for how close it comes). Without either, CanEncodeTextures()
// is false and EncodeTextureBlocks is empty.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "texture/rgba_image.h"

namespace quillon {

struct tEncodeOptions {
    // Threads to use; 0 uses one per core. Small pictures are encoded on the calling thread.
    unsigned threads = 0;
    // The texture's blocks now (of this picture's size): a block that already shows its
    // pixels under the preview's decoder (which wrote the picture when it was exported)
    // keeps its bytes, so an unchanged picture changes no byte.
    std::span<const uint8_t> current = {};
};

bool CanEncodeTextures();

// Encodes the picture (width and height at least 1; a side that is not a multiple of 4
// repeats its last pixels into the last block) into the blocks of code 0x0C (DXT1), 0x0E
// (DXT2) or 0x0F (DXT4), one block per 4 x 4 pixels, row by row from the top. Empty for any
// other code, for an empty picture, or when rgba holds fewer than width x height pixels.
std::vector<uint8_t> EncodeTextureBlocks(const tRgbaImage& image, uint32_t code, tEncodeOptions options = {});

// The two steps for one block, for tests and the bench. pixels: 16 RGBA pixels, pixel i in
// block row i / 4, column i mod 4. out: 8 bytes for DXT1, 16 for DXT2 and DXT4.
void EncodeBlock(const uint8_t pixels[64], uint32_t code, uint8_t* out);
// Writes the block when an endpoint pair reproduces every pixel exactly under the preview's
// decoder (for DXT1 the colour of each pixel with alpha 128 or above, and the transparent
// index for the others); false and nothing written otherwise. The fit does not use it:
// its colours are made for the standard decoder.
bool EncodeExactBlock(const uint8_t pixels[64], uint32_t code, uint8_t* out);

}  // namespace quillon
