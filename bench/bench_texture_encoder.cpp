// Encode time and error of the texture encoder on a 4096 x 4096 picture, DXT1 and DXT5
// (the interpolated-alpha format that Quillon's DXT4 textures use), against libsquish with
// the same fit (iterative cluster fit, colour weighted by alpha where the format has alpha)
// on as many OpenMP threads as the encoder uses, in the same run.
//
// Error is the PSNR of the colour and of the alpha after decoding with libsquish's
// DecompressImage, a standard decoder (5:6:5 widened by repeating bits), which is what the
// console and other tools show; the PSNR as Quillon's preview decodes is printed beside it.
// The picture is drawn here: gradients, fine noise, hard edges and an alpha that ramps,
// steps, has holes and some noise of its own.
//
// The OpenMP runtime reads its thread count when the library is loaded, so the program
// re-runs itself with OMP_NUM_THREADS set to the core count when it is not set. Each encode
// runs twice and the better time is taken (the machine may be shared).
#include <squish.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "texture/mip_levels.h"
#include "texture/texture_encoder.h"
#include "texture/xbox_format.h"

namespace {

using namespace quillon;

constexpr uint32_t kSide = 4096;

tRgbaImage Picture() {
    tRgbaImage im{kSide, kSide, std::vector<uint8_t>(size_t(kSide) * kSide * 4)};
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) {
            s ^= s << 13, s ^= s >> 7, s ^= s << 17;
            const int noise = int(s >> 59) - 16;  // -16 to 15
            uint8_t* p = im.Pixel(x, y);
            const double u = x / double(kSide), v = y / double(kSide);
            const bool edge = (x / 64 + y / 96) % 5 == 0;
            const int r = int(128 + 110 * std::sin(u * 19) * std::cos(v * 7)) + noise;
            const int g = edge ? 230 : int(255 * v) + noise / 2;
            const int b = edge ? 20 : int(255 * u * (1 - v)) - noise;
            p[0] = uint8_t(std::clamp(r, 0, 255));
            p[1] = uint8_t(std::clamp(g, 0, 255));
            p[2] = uint8_t(std::clamp(b, 0, 255));
            const bool hole = (x / 256) % 4 == 1 && (y / 256) % 3 == 1;
            const int alpha = int(255 * (1 - u * 0.8)) + ((x / 32) % 2 ? 0 : -40) + noise / 2;
            p[3] = hole ? 0 : uint8_t(std::clamp(alpha, 0, 255));
        }
    return im;
}

struct tPsnr {
    double colour, alpha;
};

tPsnr Psnr(const tRgbaImage& want, const uint8_t* got, bool withAlpha) {
    double colour = 0, alpha = 0;
    const size_t n = want.PixelCount();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* a = want.rgba.data() + 4 * i;
        const uint8_t* b = got + 4 * i;
        for (int c = 0; c < 3; ++c) colour += double(a[c] - b[c]) * (a[c] - b[c]);
        alpha += double(a[3] - b[3]) * (a[3] - b[3]);
    }
    auto db = [](double sum, double count) { return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * count / sum); };
    return {db(colour, 3.0 * n), withAlpha ? db(alpha, double(n)) : 0.0};
}

template <class F>
double Seconds(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Run(const char* name, uint32_t code, int squishFlags, const tRgbaImage& picture, bool withAlpha) {
    // DXT1 keeps a pixel only where alpha is 128 or more; both encoders see the same
    // picture with alpha made binary, so the error measures colour only.
    tRgbaImage input = picture;
    if (!withAlpha)
        for (size_t i = 3; i < input.rgba.size(); i += 4) input.rgba[i] = 255;

    std::vector<uint8_t> ours;
    double tOurs = 1e9, tSquish = 1e9;
    std::vector<uint8_t> theirs;
    for (int round = 0; round < 2; ++round) {
        tOurs = std::min(tOurs, Seconds([&] { ours = EncodeTextureBlocks(input, code); }));
        theirs.assign(ours.size(), 0);
        tSquish = std::min(tSquish, Seconds([&] {
                               squish::CompressImage(input.rgba.data(), int(kSide), int(kSide), theirs.data(),
                                                     squishFlags);
                           }));
    }
    std::vector<uint8_t> decoded(input.rgba.size());
    squish::DecompressImage(decoded.data(), int(kSide), int(kSide), ours.data(), squishFlags);
    const tPsnr eOurs = Psnr(input, decoded.data(), withAlpha);
    squish::DecompressImage(decoded.data(), int(kSide), int(kSide), theirs.data(), squishFlags);
    const tPsnr eSquish = Psnr(input, decoded.data(), withAlpha);
    const tPsnr eOursPreview = Psnr(input, DecodeTextureLevel(code, ours, kSide, kSide)->rgba.data(), withAlpha);

    std::printf("%s 4096x4096: encoder %6.2f s | libsquish %6.2f s | time ratio %.2f (target at most 1.10)\n", name,
                tOurs, tSquish, tOurs / tSquish);
    std::printf("%s PSNR colour%s under libsquish's decoder: encoder %.2f dB", name, withAlpha ? " / alpha" : "",
                eOurs.colour);
    if (withAlpha) std::printf(" / %.2f dB", eOurs.alpha);
    std::printf(" | libsquish %.2f dB", eSquish.colour);
    if (withAlpha) std::printf(" / %.2f dB", eSquish.alpha);
    std::printf(" | colour difference %+.2f dB (target at least 0)\n", eOurs.colour - eSquish.colour);
    std::printf("%s PSNR colour as the preview shows it: encoder %.2f dB\n", name, eOursPreview.colour);
}

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (!std::getenv("OMP_NUM_THREADS")) {
        setenv("OMP_NUM_THREADS", std::to_string(cores).c_str(), 1);
        execv("/proc/self/exe", argv);
        std::perror("re-running with OMP_NUM_THREADS set");
        return 1;
    }
    std::printf("encoder threads: %u (one per core); libsquish: OMP_NUM_THREADS=%s\n", cores,
                std::getenv("OMP_NUM_THREADS"));
    const tRgbaImage picture = Picture();
    const int fit = squish::kColourIterativeClusterFit;
    Run("DXT1", kFmtDxt1, squish::kDxt1 | fit, picture, false);
    Run("DXT5", kFmtDxt4, squish::kDxt5 | fit | squish::kWeightColourByAlpha, picture, true);
    return 0;
}
