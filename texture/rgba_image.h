// tRgbaImage: a picture of 8-bit R, G, B, A bytes per pixel, rows from the top, each row
// from the left. The form in which pictures enter the block encoder and leave the PNG reader.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillon {

struct tRgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width x height x 4 bytes

    size_t PixelCount() const { return size_t(width) * height; }
    bool operator==(const tRgbaImage&) const = default;
    const uint8_t* Pixel(uint32_t x, uint32_t y) const { return rgba.data() + (size_t(y) * width + x) * 4; }
    uint8_t* Pixel(uint32_t x, uint32_t y) { return rgba.data() + (size_t(y) * width + x) * 4; }
};

// The pixels 0xAARRGGBB that cDdsDecoder produces, as R, G, B, A bytes.
std::vector<uint8_t> RgbaFromArgb(std::span<const uint32_t> argb);
// R, G, B, A bytes as pixels 0xAARRGGBB.
std::vector<uint32_t> ArgbFromRgba(std::span<const uint8_t> rgba);

}  // namespace quillon
