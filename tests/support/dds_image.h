// Builds DDS images in memory for tests: the 128-byte header as the texture export writes
// it (linear-size flag, FourCC pixel format) followed by the given block bytes.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/le.h"

namespace quillon::test {

inline std::vector<uint8_t> MakeDdsImage(const std::string& fourCC, uint32_t width, uint32_t height,
                                         const std::vector<uint8_t>& data) {
    std::vector<uint8_t> img(128, 0);
    std::memcpy(img.data(), "DDS ", 4);
    le::Put32(&img[4], 124);
    le::Put32(&img[8], 0x81007);
    le::Put32(&img[12], height);
    le::Put32(&img[16], width);
    le::Put32(&img[20], uint32_t(data.size()));
    le::Put32(&img[76], 32);
    le::Put32(&img[80], 4);
    std::memcpy(&img[84], fourCC.data(), fourCC.size() < 4 ? fourCC.size() : 4);
    le::Put32(&img[108], 0x1000);
    img.insert(img.end(), data.begin(), data.end());
    return img;
}

// One DXT1 colour block: c0, c1 and one index byte per row.
inline std::vector<uint8_t> ColourBlock(uint16_t c0, uint16_t c1, uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3) {
    return {uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8), r0, r1, r2, r3};
}
inline std::vector<uint8_t> ColourBlock(uint16_t c0, uint16_t c1, uint8_t rows) {
    return ColourBlock(c0, c1, rows, rows, rows, rows);
}

}  // namespace quillon::test
