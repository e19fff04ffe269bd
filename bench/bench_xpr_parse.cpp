// Parsing an XPR of 500 textures: the parse reads the file once (counted by a source
// wrapped around the file) and costs little more than that one read. Reference, measured in the
// same run: reading the same file into memory in one read, and the texture-by-texture
// reading (one seek and read per texture header and per texture) that the parse avoids.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "core/binary_file.h"
#include "core/le.h"
#include "texture/xbox_format.h"
#include "xpr/xpr_builder.h"
#include "xpr/xpr_file.h"

using namespace quillon;

namespace {
// Opens files on disk and counts the reads of them.
class cCountingOpener final : public cFileOpener {
public:
    long reads = 0;
    std::unique_ptr<cByteStore> Open(const std::string& path, eOpenMode mode) override {
        auto file = cFileSource::Open(path, mode);
        if (!file) return nullptr;
        return std::make_unique<cCounting>(std::move(file), reads);
    }

private:
    class cCounting final : public cByteStore {
    public:
        cCounting(std::unique_ptr<cByteStore> inner, long& reads) : m_inner(std::move(inner)), m_reads(reads) {}
        size_t ReadAt(uint64_t offset, void* dst, size_t n) override {
            ++m_reads;
            return m_inner->ReadAt(offset, dst, n);
        }
        size_t WriteAt(uint64_t offset, const void* src, size_t n) override { return m_inner->WriteAt(offset, src, n); }
        int64_t Length() override { return m_inner->Length(); }
        bool Flush() override { return m_inner->Flush(); }
        bool Failed() const override { return m_inner->Failed(); }

    private:
        std::unique_ptr<cByteStore> m_inner;
        long& m_reads;
    };
};

template <class F>
double BestMs(F&& f, int rounds = 30) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}
}  // namespace

int main() {
    tXprBuild b;
    const auto pixels = DemoPixels(kFmtDxt1, 64, 64);
    for (int i = 0; i < 500; ++i) b.textures.push_back({MakeFormatWord(kFmtDxt1, 64, 64), pixels});
    const auto bytes = BuildXpr(b);
    const std::string path = (std::filesystem::temp_directory_path() / "quillon_bench_500.xpr").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    cCountingOpener counting;
    cFileOpener::Replace(&counting);
    cBinaryFile stream(path, cBinaryFile::eMode::Read);
    cFileOpener::Replace(nullptr);
    cXprFile xpr;
    xpr.Parse(stream, 0, 0, false, false);
    const long reads = counting.reads;
    std::printf("XPR of %zu bytes, %zu textures parsed with %ld read(s) of the file\n", bytes.size(),
                xpr.Textures().size(), reads);

    const double parseMs = BestMs([&] { xpr.Parse(stream, 0, 0, false, false); });
    std::vector<uint8_t> buf(bytes.size());
    const double readMs = BestMs([&] {
        stream.Seek(0);
        stream.Read(buf.data(), buf.size());
    });
    const double perTextureMs = BestMs([&] {
        uint8_t head[20];
        const uint32_t headerSize = le::U32(bytes.data() + 8);
        std::vector<uint8_t> px(2048);
        for (uint32_t i = 0; i < 500; ++i) {
            stream.Seek(12 + 20 * i);
            stream.Read(head, 20);
            stream.Seek(int64_t(headerSize) + le::U32(head + 4));
            stream.Read(px.data(), px.size());
        }
    });
    std::printf("parse: %.3f ms   one read of the file (reference): %.3f ms   ratio %.2f\n", parseMs, readMs,
                parseMs / readMs);
    std::printf("texture-by-texture reading (reference): %.3f ms   parse / that %.2f\n", perTextureMs,
                parseMs / perTextureMs);
    std::filesystem::remove(path);
    return reads == 1 ? 0 : 1;
}
