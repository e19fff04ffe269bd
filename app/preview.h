// The texture preview's picture rules, without a toolkit: where the picture goes in the
// preview area, and the decoded pixels blended over the grey background.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillon {

// Grey of the preview background (red, green and blue).
inline constexpr uint32_t kPreviewGrey = 90;

// Largest width and height the preview decodes.
inline constexpr uint32_t kPreviewMaxSide = 4096;
inline constexpr const char* kPreviewCaption = "Cannot display texture";
// The reason texture `number` of width x height pixels cannot be previewed, or "" when its
// size can be: an XPR may hold textures of up to 32768 pixels a side.
std::string PreviewSizeRefusal(int number, uint32_t width, uint32_t height);

struct tPreviewRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const tPreviewRect&) const = default;
};

// Target rectangle of a width x height picture in an areaWidth x areaHeight area. A square
// picture fills the whole area (even a non-square one); a wider one is areaWidth wide and
// areaWidth / width x height high, a taller one areaHeight high and areaHeight / height x
// width wide, computed in floating point and truncated. It is centred, the halves rounded
// down, so a picture larger than the area gets a negative position and is cut at the
// edges. A picture with no pixels gets an empty rectangle at 0, 0.
tPreviewRect FitPreview(int areaWidth, int areaHeight, uint32_t width, uint32_t height);

// Blends width x height pixels 0xAARRGGBB over the grey background, per channel
// source + 90 x (255 - alpha) / 255 (the colour taken as already weighted by its alpha, the
// quotient rounded down), capped at 255. The result is opaque (alpha 255). Pixels missing
// from a short input count as fully transparent.
std::vector<uint32_t> BlendOverGrey(std::span<const uint32_t> pixels, uint32_t width, uint32_t height);

}  // namespace quillon
