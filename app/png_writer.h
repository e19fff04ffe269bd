// A small PNG writer: 8-bit RGBA, no interlace, filter 0 on every row, zlib deflate.
// Used to save decoded texture pixels without the window's toolkit.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillon {

// Encodes width x height pixels 0xAARRGGBB (row by row from the top, as cDdsDecoder
// produces them) as a PNG file's bytes, the alpha kept. Empty when width or height is 0
// or above 2^31 - 1, or pixels holds fewer than width x height values.
std::vector<uint8_t> EncodePng(std::span<const uint32_t> argb, uint32_t width, uint32_t height);

// Writes EncodePng's bytes to path (beside it first, then in its place; a file there stays
// whole when the write fails). False when there is nothing to
// encode or the file cannot be written completely.
bool WritePng(const std::string& path, std::span<const uint32_t> argb, uint32_t width, uint32_t height);

}  // namespace quillon
