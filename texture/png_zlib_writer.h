// A PNG writer on zlib alone, for builds that have no libpng (Debian has none for Windows).
// It writes the bytes that libpng writes with the settings of WritePng (texture/png_file.h):
// 8-bit RGBA, no interlace, no filter, zlib's default level, IDAT chunks of 1 MiB, and
// libpng's smaller compression window for pictures of at most 16 KiB. The tests hold the two
// to the same bytes, so a file written on Windows equals the one written on Linux.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace quillon {

// As EncodePng: empty when width or height is 0 or above 2^31 - 1, or pixels holds fewer
// than width x height values 0xAARRGGBB.
std::vector<uint8_t> EncodePngWithZlib(std::span<const uint32_t> argb, uint32_t width, uint32_t height);

}  // namespace quillon
