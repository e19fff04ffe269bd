// Encode time and error of the texture encoder on a 4096 x 4096 picture, DXT1 and DXT5
// (the interpolated-alpha format that Quillon's DXT4 textures use), against libsquish on
// one thread with the same fit (iterative cluster fit, colour weighted by alpha where the
// format has alpha), in the same run.
//
// Error is the PSNR of the colour and of the alpha after decoding with cDdsDecoder's block
// rules, which is what the user sees; libsquish's own decoding of its blocks is printed
// beside it. The picture is drawn here: gradients, fine noise, hard edges and an alpha that
// ramps, steps, has holes and some noise of its own.
//
// The library parallelises CompressImage with OpenMP, whose thread count is read when the
// library is loaded, so the program re-runs itself with OMP_NUM_THREADS=1 when it is not set.
// Each encode runs once (a single-thread encode of this size takes tens of seconds).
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
    const double tOurs = Seconds([&] { ours = EncodeTextureBlocks(input, code); });
    const tPsnr eOurs = Psnr(input, DecodeTextureLevel(code, ours, kSide, kSide)->rgba.data(), withAlpha);

    std::vector<uint8_t> theirs(ours.size());
    const double tSquish = Seconds([&] {
        squish::CompressImage(input.rgba.data(), int(kSide), int(kSide), theirs.data(), squishFlags);
    });
    const tPsnr eSquishOurDecoder = Psnr(input, DecodeTextureLevel(code, theirs, kSide, kSide)->rgba.data(), withAlpha);
    std::vector<uint8_t> theirsDecoded(input.rgba.size());
    squish::DecompressImage(theirsDecoded.data(), int(kSide), int(kSide), theirs.data(), squishFlags);
    const tPsnr eSquishOwn = Psnr(input, theirsDecoded.data(), withAlpha);

    std::printf("%s 4096x4096: encoder on every core %6.2f s | libsquish one thread %6.2f s | %.1fx faster\n", name,
                tOurs, tSquish, tSquish / tOurs);
    std::printf("%s PSNR colour%s (decoded as Quillon shows it): encoder %.2f dB", name,
                withAlpha ? " / alpha" : "", eOurs.colour);
    if (withAlpha) std::printf(" / %.2f dB", eOurs.alpha);
    std::printf(" | libsquish %.2f dB", eSquishOurDecoder.colour);
    if (withAlpha) std::printf(" / %.2f dB", eSquishOurDecoder.alpha);
    std::printf(" (libsquish decoding its own blocks: %.2f dB)\n", eSquishOwn.colour);
}

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    if (!bench::RunWithOneOmpThread(argv)) return 1;
    std::printf("encoder threads: %u (one per core); libsquish: OMP_NUM_THREADS=1\n",
                std::max(1u, std::thread::hardware_concurrency()));
    const tRgbaImage picture = Picture();
    const int fit = squish::kColourIterativeClusterFit;
    Run("DXT1", kFmtDxt1, squish::kDxt1 | fit, picture, false);
    Run("DXT5", kFmtDxt4, squish::kDxt5 | fit | squish::kWeightColourByAlpha, picture, true);
    return 0;
}
