/*
 * Converts pixels between packed 0xAARRGGBB values and R, G, B, A bytes by shifting, so the result
 * does not depend on the machine's byte order.
 */
#include "texture/rgba_image.h"

namespace quillon {

std::vector<uint8_t> RgbaFromArgb(std::span<const uint32_t> argb) {
    std::vector<uint8_t> out(argb.size() * 4);
    uint8_t* o = out.data();
    for (const uint32_t p : argb) {
        o[0] = uint8_t(p >> 16);
        o[1] = uint8_t(p >> 8);
        o[2] = uint8_t(p);
        o[3] = uint8_t(p >> 24);
        o += 4;
    }
    return out;
}

std::vector<uint32_t> ArgbFromRgba(std::span<const uint8_t> rgba) {
    // A trailing partial pixel is dropped: 10 bytes give 2 pixels.
    std::vector<uint32_t> out(rgba.size() / 4);
    const uint8_t* p = rgba.data();
    for (uint32_t& px : out) {
        px = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        p += 4;
    }
    return out;
}

}  // namespace quillon
