// Decode throughput of cDdsDecoder on 4096 x 4096 DXT1 and DXT5 images, on one thread,
// against the squish reference decoder and against a plain memset of an output buffer of
// the same size (the cost of touching the pixels at all). Prints megapixels per second and
// the ratios. Only Decode is timed; Load (a copy of the compressed data) is not. Beside it
// the block placing of each code the processor runs (the scalar block decoders, SSE2, AVX2)
// on the same blocks, and each against the scalar one; targets: the decoder 1.5x the scalar
// code, 8x squish (DXT1) and 4.5x (DXT5).
//
// The reference library parallelises with OpenMP, whose thread count is read when the
// library is loaded, so the program re-runs itself with OMP_NUM_THREADS=1 when it is not set.
#include <squish.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/le.h"
#include "texture/dds_decoder.h"
#include "texture/dxt_simd.h"

namespace {

constexpr uint32_t kSide = 4096;
constexpr int kRounds = 7;

std::vector<uint8_t> MakeImage(const char* fourCC, size_t blockBytes) {
    const size_t dataBytes = size_t(kSide / 4) * (kSide / 4) * blockBytes;
    std::vector<uint8_t> img(128 + dataBytes, 0);
    std::memcpy(img.data(), "DDS ", 4);
    quillon::le::Put32(&img[4], 124);
    quillon::le::Put32(&img[8], 0x81007);
    quillon::le::Put32(&img[12], kSide);
    quillon::le::Put32(&img[16], kSide);
    quillon::le::Put32(&img[20], uint32_t(dataBytes));
    quillon::le::Put32(&img[76], 32);
    quillon::le::Put32(&img[80], 4);
    std::memcpy(&img[84], fourCC, 4);
    // Pseudo-random blocks: both colour rules and every alpha palette occur.
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (size_t i = 128; i < img.size(); ++i) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        img[i] = uint8_t(s >> 24);
    }
    return img;
}

template <class F>
double BestSeconds(F&& f) {
    double best = 1e30;
    for (int r = 0; r < kRounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

volatile uint32_t g_sink;

void Run(const char* name, const char* fourCC, size_t blockBytes, int squishFlags, double squishTarget) {
    const std::vector<uint8_t> img = MakeImage(fourCC, blockBytes);
    const double mp = double(kSide) * kSide / 1e6;

    quillon::cDdsDecoder dec;
    if (const quillon::tReadResult r = dec.Load(img); !r) {
        std::printf("%s: load failed: %s\n", name, r.reason.c_str());
        std::exit(1);
    }
    dec.Decode();  // first touch of the output outside the timing
    const double tOurs = BestSeconds([&] {
        dec.Decode();
        g_sink = dec.Pixels()[12345];
    });

    std::vector<uint8_t> rgba(size_t(kSide) * kSide * 4, 1);
    const double tSquish = BestSeconds([&] {
        squish::DecompressImage(rgba.data(), int(kSide), int(kSide), img.data() + 128, squishFlags);
        g_sink = rgba[12345];
    });

    std::vector<uint32_t> out(size_t(kSide) * kSide, 1);
    const double tMemset = BestSeconds([&] {
        std::memset(out.data(), int(g_sink & 1), out.size() * 4);
        g_sink = out[12345];
    });

    using quillon::dxt::eVectorCode;
    auto decode = blockBytes == 8 ? quillon::dxt::DecodeColourBlocks : quillon::dxt::DecodeInterpolatedAlphaBlocks;
    double tCode[3] = {0, 0, 0};
    for (const eVectorCode code : {eVectorCode::Scalar, eVectorCode::Sse2, eVectorCode::Avx2}) {
        if (!quillon::dxt::Runs(code)) continue;
        tCode[int(code)] = BestSeconds([&] {
            decode(code, img.data() + 128, out.data(), kSide, kSide);
            g_sink = out[12345];
        });
    }

    const double ours = mp / tOurs, sq = mp / tSquish, ms = mp / tMemset;
    std::printf("%s 4096x4096: cDdsDecoder %8.1f MP/s | squish %7.1f MP/s | memset %8.1f MP/s\n", name, ours, sq, ms);
    std::printf("%s ratio: %.2fx squish (target %.1fx), %.2f of memset\n", name, ours / sq, squishTarget, ours / ms);
    const char* names[3] = {"scalar", "SSE2", "AVX2"};
    std::printf("%s blocks alone:", name);
    for (int c = 0; c < 3; ++c)
        if (tCode[c] > 0) std::printf(" %s %.1f MP/s (%.2fx scalar)", names[c], mp / tCode[c], tCode[0] / tCode[c]);
    std::printf("; the decoder against the scalar code %.2fx (target 1.5x)\n", tCode[0] / tOurs);
}

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    if (!quillon::bench::RunWithOneOmpThread(argv)) return 1;
    std::printf("one thread (OMP_NUM_THREADS=1), best of %d rounds\n", kRounds);
    const auto code = quillon::dxt::FastestVectorCode();
    std::printf("the decoder's vector code: %s\n", code == quillon::dxt::eVectorCode::Avx2   ? "AVX2"
                                                  : code == quillon::dxt::eVectorCode::Sse2 ? "SSE2"
                                                                                            : "scalar");
    Run("DXT1", "DXT1", 8, squish::kDxt1, 8.0);
    Run("DXT5", "DXT5", 16, squish::kDxt5, 4.5);
    return 0;
}
