// The texture gallery on an archive of 10,000 textures (1,000 XPR objects of ten each):
//   list: the gallery's list read from the XPR headers, against reading the same objects' bytes;
//   first screen: the 48 thumbnails of a first screen in the decode queue (4 threads), against
//     decoding them one after another on the caller's thread, as a gallery without the queue would;
//   scrolling: a screen further down every 16 ms for 60 steps; what the window's thread does per
//     step (the request and a look into the cache for every thumbnail on the screen), its worst
//     and mean time, against the decode of one screen on the caller's thread, and how many of
//     the screen's thumbnails were ready when it was drawn and 100 ms later.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/document.h"
#include "app/texture_gallery.h"
#include "core/binary_file.h"
#include "core/le.h"
#include "texture/xbox_format.h"
#include "xpr/xpr_builder.h"
#include "bench_support.h"

using namespace quillon;
namespace fs = std::filesystem;
using tClock = std::chrono::steady_clock;

namespace {

constexpr int kObjects = 1000;
constexpr int kPerXpr = 10;
constexpr size_t kScreen = 48;  // 12 columns of 4 rows
constexpr int kSteps = 60;

// Processor time of the calling thread: what it did itself, without the time the system gave
// other threads (the machine may be loaded by other work).
double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double Since(tClock::time_point t0) { return std::chrono::duration<double>(tClock::now() - t0).count(); }

std::vector<uint8_t> BuildArchive() {
    std::vector<std::vector<uint8_t>> objects;
    uint32_t seed = 1;
    for (int i = 0; i < kObjects; ++i) {
        tXprBuild b;
        for (int t = 0; t < kPerXpr; ++t) {
            const uint32_t code = t % 3 == 2 ? kFmtDxt4 : kFmtDxt1;
            const uint32_t side = t % 5 == 4 ? 256 : 128;
            std::vector<uint8_t> px(PixelDataSize(code, side, side));
            for (auto& v : px) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
            b.textures.push_back({MakeFormatWord(code, side, side), px});
        }
        objects.push_back(BuildXpr(b));
    }
    return bench::BenchArchive(objects, "tex%04u.xpr");
}

void WaitFor(cThumbnailQueue& q, size_t from, size_t count) {
    for (;;) {
        bool all = true;
        for (size_t i = from; i < from + count && all; ++i) all = q.Get(i) != nullptr;
        if (all) return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

std::vector<size_t> Range(size_t from, size_t count) {
    std::vector<size_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = from + i;
    return out;
}

}  // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / ("quillon_bench_gallery_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    const std::string archive = (root / "gallery.afs").string();
    {
        const auto bytes = BuildArchive();
        cBinaryFile f(archive, cBinaryFile::eMode::Create);
        f.Write(bytes.data(), bytes.size());
        std::printf("archive: %d XPR objects, %d textures, %.1f MiB\n", kObjects, kObjects * kPerXpr,
                    double(bytes.size()) / (1 << 20));
    }
    cDocument doc;
    if (!doc.Open(archive).IsOk()) {
        std::fprintf(stderr, "cannot open %s\n", archive.c_str());
        return 1;
    }

    // The list, against reading every object's bytes once.
    cTextureGallery gallery;
    double listTime = 1e30;
    for (int r = 0; r < 3; ++r) {
        const auto t0 = tClock::now();
        gallery.Build(doc);
        listTime = std::min(listTime, Since(t0));
    }
    double readTime = 1e30;
    for (int r = 0; r < 3; ++r) {
        const auto t0 = tClock::now();
        std::vector<uint8_t> buf;
        for (const AfsTableEntry& e : doc.Archive().Table()) {
            buf.resize(e.size);
            doc.Stream().ReadAt(e.offset, buf.data(), buf.size());
        }
        readTime = std::min(readTime, Since(t0));
    }
    std::printf("list of %zu textures: %.1f ms (reading every object: %.1f ms, %.2fx)\n", gallery.Items().size(),
                listTime * 1e3, readTime * 1e3, listTime / readTime);

    const uint32_t side = 96;
    const unsigned threads = 4;
    // The first screen on the caller's thread, one thumbnail after another.
    double serial = 1e30;
    for (int r = 0; r < 3; ++r) {
        const auto t0 = tClock::now();
        for (size_t i = 0; i < kScreen; ++i) (void)cThumbnailQueue::Decode(archive, gallery.Items()[i], side);
        serial = std::min(serial, Since(t0));
    }
    double first = 1e30;
    for (int r = 0; r < 3; ++r) {
        cThumbnailQueue queue(gallery.Items(), archive, side, 2048, threads, {});
        const auto t0 = tClock::now();
        queue.Request(Range(0, kScreen));
        WaitFor(queue, 0, kScreen);
        first = std::min(first, Since(t0));
    }
    std::printf("first screen of %zu thumbnails: %.1f ms on %u threads (one after another: %.1f ms, %.2fx)\n", kScreen,
                first * 1e3, threads, serial * 1e3, first / serial);

    // Scrolling a screen every 16 ms.
    cThumbnailQueue queue(gallery.Items(), archive, side, 2048, threads, {});
    double worst = 0, sum = 0, cpuWorst = 0;
    std::vector<double> times;
    size_t readyWhenDrawn = 0, readyLater = 0;
    std::vector<size_t> shownAt;
    for (int s = 0; s < kSteps; ++s) {
        const size_t at = size_t(s) * kScreen;
        const auto t0 = tClock::now();
        const double c0 = ThreadSeconds();
        std::vector<size_t> wanted = Range(at, kScreen * 2);  // the screen, then the one below
        queue.Request(wanted);
        size_t ready = 0;
        for (size_t i = at; i < at + kScreen; ++i) ready += queue.Get(i) != nullptr;
        const double t = Since(t0);
        cpuWorst = std::max(cpuWorst, ThreadSeconds() - c0);
        times.push_back(t);
        worst = std::max(worst, t);
        sum += t;
        readyWhenDrawn += ready;
        shownAt.push_back(at);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    // The last screen stays: how much of it is there 100 ms after the scrolling stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (size_t i = shownAt.back(); i < shownAt.back() + kScreen; ++i) readyLater += queue.Get(i) != nullptr;
    std::sort(times.begin(), times.end());
    std::printf("scrolling, the window's thread per screen: median %.3f ms, worst %.3f ms, its own processor time at "
                "worst %.3f ms (one screen decoded on it: %.1f ms; median %.4fx, worst %.4fx)\n",
                times[times.size() / 2] * 1e3, worst * 1e3, cpuWorst * 1e3, serial * 1e3,
                times[times.size() / 2] / serial, worst / serial);
    (void)sum;
    std::printf("thumbnails ready when their screen was drawn: %.0f%% (a screen every 16 ms); the last screen 100 ms "
                "after the scrolling stopped: %zu of %zu\n",
                100.0 * double(readyWhenDrawn) / double(kSteps * kScreen), readyLater, kScreen);
    queue.Stop();
    fs::remove_all(root);
    return 0;
}
