// Patch generation speed against plain reading. (a) one patch between two 512 MiB files
// with a few thousand scattered changes; (b) Generate Multiple Patches over two 1 GiB
// archives of 5,000 objects with 100 changed objects. Each is printed as a ratio to
// `cat A B > /dev/null` measured in the same run (target: within 1.5x).
// The data goes under $QUILLON_BENCH_DIR (default /tmp) and is deleted afterwards.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "app/command_context.h"
#include "app/patch_commands.h"
#include "core/le.h"
#include "patch/patch_region.h"

using namespace quillon;
namespace fs = std::filesystem;

namespace {

using bench::Seconds;

double CatSeconds(const std::string& a, const std::string& b) {
    std::string cmd = "cat '" + a + "' '" + b + "' > /dev/null";
    return Seconds([&] {
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cat failed\n");
    });
}

// Fills buf with bytes that depend on the chunk number, so chunks differ.
void Fill(std::vector<uint8_t>& buf, uint64_t chunk) {
    uint64_t x = chunk * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i + 8 <= buf.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&buf[i], &x, 8);
    }
}

// The benchmarks' desktop, its messages printed and every object chosen for the batch.
class cBenchDesktop : public bench::cBenchDesktop {
public:
    eAnswer Message(const std::string& text, const std::string&, eButtons, eIcon) override {
        std::printf("  message: %s\n", text.c_str());
        return eAnswer::Ok;
    }
    std::optional<tBatchPatchOptionsAnswer> AskBatchPatchOptions() override {
        tBatchPatchOptionsAnswer a;
        a.all = true;
        return a;
    }
};

void BenchFiles(const fs::path& dir) {
    const uint64_t size = 512ull << 20;
    const std::string a = (dir / "a.bin").string(), b = (dir / "b.bin").string(), p = (dir / "p.tol").string();
    std::vector<uint8_t> buf(1 << 20);
    std::mt19937_64 rng(5);
    {
        std::FILE* fa = std::fopen(a.c_str(), "wb");
        std::FILE* fb = std::fopen(b.c_str(), "wb");
        for (uint64_t c = 0; c < size / buf.size(); ++c) {
            Fill(buf, c);
            std::fwrite(buf.data(), 1, buf.size(), fa);
            // About 6 changes of 1 to 40 bytes per MiB: ~3,000 in all.
            for (int k = 0; k < 6; ++k) {
                size_t at = rng() % (buf.size() - 40), n = 1 + rng() % 40;
                for (size_t i = 0; i < n; ++i) buf[at + i] ^= 0xFF;
            }
            std::fwrite(buf.data(), 1, buf.size(), fb);
        }
        std::fclose(fa);
        std::fclose(fb);
    }
    // Written data out first so background writeback does not fall into one measurement.
    if (std::system("sync") != 0) std::fprintf(stderr, "sync failed\n");
    CatSeconds(a, b);  // warm the cache the same way for both
    // Best of three for each, interleaved, so a busy machine hurts both alike.
    double cat = 1e9, gen = 1e9;
    for (int round = 0; round < 3; ++round) {
        cat = std::min(cat, CatSeconds(a, b));
        gen = std::min(gen, Seconds([&] {
            cPatchRegion original(a, false), modified(b, false);
            if (!modified.Generate(original, p)) std::fprintf(stderr, "generate failed\n");
        }));
    }
    std::printf("(a) 2 x 512 MiB, ~3000 changes: generate %.3f s, cat %.3f s, ratio %.2f (patch %lld bytes)\n", gen,
                cat, gen / cat, (long long)fs::file_size(p));
    fs::remove(a);
    fs::remove(b);
    fs::remove(p);
}

void WriteArchive(const std::string& path, uint32_t count, uint32_t objectSize, const std::vector<bool>& changed) {
    const uint32_t first = 0x80000;
    const uint32_t stride = (objectSize + 2047u) & ~2047u;
    std::vector<uint8_t> head(first, 0);
    std::memcpy(head.data(), "AFS", 4);
    le::Put32(&head[4], count);
    for (uint32_t i = 0; i < count; ++i) {
        le::Put32(&head[8 + 8 * i], first + i * stride);
        le::Put32(&head[12 + 8 * i], objectSize);
    }
    const uint32_t dirOffset = first + count * stride;
    le::Put32(&head[first - 8], dirOffset);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(head.data(), 1, head.size(), f);
    std::vector<uint8_t> obj(stride, 0);
    for (uint32_t i = 0; i < count; ++i) {
        Fill(obj, i);
        std::memset(&obj[objectSize], 0, stride - objectSize);
        if (changed[i])
            for (uint32_t k = 0; k < 20; ++k) obj[(k * 9973u) % objectSize] ^= 0x5A;
        std::fwrite(obj.data(), 1, obj.size(), f);
    }
    std::vector<uint8_t> dir(size_t(48) * count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        std::string name = "obj" + std::to_string(i) + (i % 2 ? ".xpr" : ".cat");
        std::memcpy(&dir[48 * i], name.data(), name.size());
        le::Put32(&dir[48 * i + 44], objectSize);
    }
    std::fwrite(dir.data(), 1, dir.size(), f);
    std::fclose(f);
}

void BenchArchives(const fs::path& dir) {
    const uint32_t count = 5000;
    const uint32_t objectSize = uint32_t((1ull << 30) / count) - 2048;  // ~1 GiB with padding
    const std::string a = (dir / "orig.afs").string(), b = (dir / "mod.afs").string();
    const fs::path out = dir / "patches";
    fs::create_directories(out);
    std::vector<bool> none(count, false), some(count, false);
    for (uint32_t i = 0; i < 100; ++i) some[(i * 49 + 7) % count] = true;
    WriteArchive(a, count, objectSize, none);
    WriteArchive(b, count, objectSize, some);
    if (std::system("sync") != 0) std::fprintf(stderr, "sync failed\n");
    CatSeconds(a, b);
    cBenchDesktop desktop;
    desktop.file = a;
    desktop.folder = out.string();
    cDocument doc;
    doc.Open(b);
    double cat = 1e9, gen = 1e9;
    for (int round = 0; round < 3; ++round) {
      cat = std::min(cat, CatSeconds(a, b));
      gen = std::min(gen, Seconds([&] {
        tCommandContext ctx{.desktop = desktop,
                            .doc = doc,
                            .openFile = [&](const std::string& p) { doc.Open(p); },
                            .kind = kKindArchiveRoot};
        GenerateMultiplePatches(ctx);
      }));
    }
    doc.Close();
    size_t files = 0;
    for (auto& e : fs::directory_iterator(out)) files += e.is_regular_file();
    std::printf("(b) 2 x %.2f GiB, %u objects, 100 changed: batch %.3f s, cat %.3f s, ratio %.2f (%zu patches)\n",
                double(fs::file_size(a)) / double(1ull << 30), count, gen, cat, gen / cat, files);
    fs::remove_all(out);
    fs::remove(a);
    fs::remove(b);
}

}  // namespace

int main() {
    const char* env = std::getenv("QUILLON_BENCH_DIR");
    fs::path base = env && *env ? fs::path(env) : fs::temp_directory_path();
    fs::path dir = base / ("quillon-bench-patch-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    BenchFiles(dir);
    BenchArchives(dir);
    fs::remove_all(dir);
    return 0;
}
