/*
 * Works out whether, where and in which colours a texture is previewed, as plain calculations that
 * share only a constant table. The size check, the placement and the blending do not call each
 * other, so the caller has to ask PreviewSizeRefusal before it blends.
 */
#include "app/preview.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace quillon {

namespace {
// Plain division would round negative values towards zero: -81 gives -41 here, not -40.
int HalfRoundedDown(int64_t v) { return int(v >= 0 ? v / 2 : -((-v + 1) / 2)); }

// The grey added under each alpha value, computed once: 90 x (255 - a) / 255.
constexpr std::array<uint32_t, 256> MakeUnderlay() {
    // Alpha 128 gives 90 x 127 / 255 = 44, alpha 0 the full 90 and alpha 255 nothing.
    std::array<uint32_t, 256> t{};
    for (uint32_t a = 0; a < 256; ++a) t[a] = kPreviewGrey * (255 - a) / 255;
    return t;
}
constexpr std::array<uint32_t, 256> kUnderlay = MakeUnderlay();
}  // namespace

std::string PreviewSizeRefusal(int number, uint32_t width, uint32_t height) {
    if (width <= kPreviewMaxSide && height <= kPreviewMaxSide) return {};
    char text[160];
    std::snprintf(text, sizeof text, "Texture %d is %u x %u pixels: the preview shows textures of up to %u x %u pixels",
                  number, unsigned(width), unsigned(height), unsigned(kPreviewMaxSide), unsigned(kPreviewMaxSide));
    return text;
}

tPreviewRect FitPreview(int areaWidth, int areaHeight, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return {};
    int tw = areaWidth, th = areaHeight;
    if (width > height)
        th = int(double(areaWidth) / double(width) * double(height));
    else if (width < height)
        tw = int(double(areaHeight) / double(height) * double(width));
    // A 100 x 90 picture in a 200 x 100 area becomes 200 x 180 and is placed at y = -40.
    return {HalfRoundedDown(int64_t(areaWidth) - tw), HalfRoundedDown(int64_t(areaHeight) - th), tw, th};
}

std::vector<uint32_t> BlendOverGrey(std::span<const uint32_t> pixels, uint32_t width, uint32_t height) {
    const size_t count = size_t(width) * height;
    const uint32_t grey = 0xFF000000u | kPreviewGrey << 16 | kPreviewGrey << 8 | kPreviewGrey;
    // Starting from grey covers the pixels a short input lacks.
    std::vector<uint32_t> out(count, grey);
    const size_t n = std::min(count, pixels.size());
    for (size_t i = 0; i < n; ++i) {
        const uint32_t p = pixels[i];
        // 0x80402010 has alpha 128, so 44 is added to each channel and the result is 0xFF6C4C3C.
        const uint32_t under = kUnderlay[p >> 24];
        const uint32_t r = std::min<uint32_t>(255, ((p >> 16) & 255) + under);
        const uint32_t g = std::min<uint32_t>(255, ((p >> 8) & 255) + under);
        const uint32_t b = std::min<uint32_t>(255, (p & 255) + under);
        out[i] = 0xFF000000u | r << 16 | g << 8 | b;
    }
    return out;
}

}  // namespace quillon
