// What the texture encoder's tests draw and measure, shared by the Linux and the Windows
// test binaries (header only: the Windows binary builds without the Linux test support).
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "texture/rgba_image.h"

namespace quillon::test {

// An edited picture: a gradient, hard-edged bars, an alpha ramp (or none) and a transparent
// hole. Colours stay inside what the decoder can show (it widens 31 to 248).
inline tRgbaImage EditedPicture(uint32_t w, uint32_t h, bool alphaRamp) {
    tRgbaImage im{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = im.Pixel(x, y);
            const bool bar = (x / 8) % 3 == 0;
            p[0] = uint8_t(bar ? 240 : x * 240 / (w - 1));
            p[1] = uint8_t(bar ? 16 : y * 240 / (h - 1));
            p[2] = uint8_t(bar ? 200 : 120 + 100 * std::sin(x * 0.2) * std::cos(y * 0.15));
            const bool hole = x >= w / 4 && x < w / 2 && y >= h / 4 && y < h / 2;
            p[3] = hole ? 0 : alphaRamp ? uint8_t(255 - y * 200 / (h - 1)) : 255;
        }
    return im;
}

struct tError {
    double colour = 0, alpha = 0;
};

// Peak signal to noise ratio of the colour of the pixels that are drawn (alpha above 0 in
// the original), and of alpha over all pixels.
inline tError Psnr(const tRgbaImage& want, const tRgbaImage& got) {
    double colourSum = 0, alphaSum = 0;
    size_t colourCount = 0;
    for (size_t i = 0; i < want.rgba.size(); i += 4) {
        const double da = double(want.rgba[i + 3]) - got.rgba[i + 3];
        alphaSum += da * da;
        if (want.rgba[i + 3] == 0) continue;
        for (size_t c = 0; c < 3; ++c) {
            const double d = double(want.rgba[i + c]) - got.rgba[i + c];
            colourSum += d * d;
        }
        colourCount += 3;
    }
    auto db = [](double sum, size_t n) {
        return sum == 0 || n == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / sum);
    };
    return {db(colourSum, colourCount), db(alphaSum, want.rgba.size() / 4)};
}

}  // namespace quillon::test
