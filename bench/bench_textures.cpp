// Texture export and import over an archive of 1,000 XPR objects (four DXT textures each),
// against plain copies of the same bytes measured in the same run:
//   export: "Export all textures for all xpr objects" against reading every object from the
//           archive and writing the same DDS bytes into the same number of files, and against
//           the same followed by one sync (the export forces its files to the disk);
//   import: "Import textures into xpr objects" with the size check, against reading every DDS
//           file once and writing its pixels over the texture in the archive. The undo history
//           is off for this figure (the reference keeps no record either); the import with the
//           history on, which saves the bytes of every texture before it writes it, is printed
//           beside it. Its records go into a history folder under the bench's own folder.
// The archive is built under /tmp and removed at the end. Prints seconds and the ratios.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "app/command_context.h"
#include "app/document.h"
#include "app/settings.h"
#include "app/texture_commands.h"
#include "core/binary_file.h"
#include "core/le.h"
#include "texture/xbox_format.h"
#include "xpr/xpr_builder.h"
#include "xpr/xpr_file.h"

namespace {

using namespace quillon;
using bench::cBenchDesktop;
namespace fs = std::filesystem;

constexpr int kObjects = 1000;
// BENCH_ROUNDS=N sets the rounds of each step (3); the best round counts.
int Rounds() {
    const char* v = std::getenv("BENCH_ROUNDS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 3;
}

struct tTexSpec {
    uint32_t code, width, height;
};
const tTexSpec kTextures[] = {{kFmtDxt1, 128, 128}, {kFmtDxt1, 128, 128}, {kFmtDxt4, 128, 128}, {kFmtDxt1, 256, 256}};



std::vector<uint8_t> BuildArchive() {
    std::vector<std::vector<uint8_t>> objects;
    uint32_t seed = 1;
    for (int i = 0; i < kObjects; ++i) {
        tXprBuild b;
        for (const auto& t : kTextures) {
            std::vector<uint8_t> px(PixelDataSize(t.code, t.width, t.height));
            for (auto& v : px) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
            b.textures.push_back({MakeFormatWord(t.code, t.width, t.height), px});
        }
        objects.push_back(BuildXpr(b));
    }
    return bench::BenchArchive(objects, "obj%04u.xpr");
}

std::string RefPath(const fs::path& root, size_t p) {
    char name[32];
    std::snprintf(name, sizeof name, "r%zu.dds", p);
    return (root / "ref" / name).string();
}

template <class F>
double BestSeconds(F&& f) {
    double best = 1e30;
    for (int r = 0, rounds = Rounds(); r < rounds; ++r) {
        // Each round starts with nothing left for the disk to write: what the steps before it
        // wrote (the archive, the reference's copies) is not this round's to sync.
        ::sync();
        auto t0 = std::chrono::steady_clock::now();
        f();
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (getenv("BENCH_VERBOSE")) std::fprintf(stderr, "  round %d: %.3f s\n", r, t);
        best = std::min(best, t);
    }
    return best;
}

}  // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / ("quillon_bench_textures_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "dds");
    fs::create_directories(root / "ref");
    setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    const std::string archive = (root / "bench.afs").string();
    {
        const auto bytes = BuildArchive();
        cBinaryFile f(archive, cBinaryFile::eMode::Create);
        f.Write(bytes.data(), bytes.size());
    }

    cDocument doc;
    if (!doc.Open(archive).IsOk()) {
        std::fprintf(stderr, "cannot open %s\n", archive.c_str());
        return 1;
    }
    cBenchDesktop desktop;
    desktop.captions = true;
    desktop.answer = {0, true};
    desktop.folder = (root / "dds").string();
    tCommandContext ctx{.desktop = desktop, .doc = doc, .kind = kKindArchiveRoot, .itemText = archive};

    // Where every texture lies in the archive, and its DDS size, for the references.
    struct tPlace {
        uint64_t at;
        uint32_t size;
    };
    std::vector<tPlace> places;
    uint64_t ddsBytes = 0;
    for (uint32_t i = 0; i < doc.Archive().Count(); ++i) {
        const auto& e = doc.Archive().Table()[i];
        cXprFile x;
        x.Parse(doc.Stream(), e.offset, e.size, false, true);
        for (const auto& t : x.Textures()) {
            places.push_back({uint64_t(e.offset) + x.HeaderSize() + t.dataOffset, t.dataSize});
            ddsBytes += kDdsHeaderSize + t.dataSize;
        }
    }

    const double exportTime = BestSeconds([&] { ExportAllTextures(ctx); });
    auto copyReference = [&] {
        cBinaryFile in(archive, cBinaryFile::eMode::Read);
        std::vector<uint8_t> buf;
        size_t p = 0;
        for (uint32_t i = 0; i < doc.Archive().Count(); ++i) {
            const auto& e = doc.Archive().Table()[i];
            buf.resize(e.size);
            in.Seek(e.offset);
            in.Read(buf.data(), buf.size());
            for (size_t t = 0; t < std::size(kTextures); ++t, ++p) {
                cBinaryFile out(RefPath(root, p), cBinaryFile::eMode::Create);
                uint8_t header[kDdsHeaderSize] = {};
                out.Write(header, sizeof header);
                const uint64_t from = places[p].at - e.offset;
                out.Write(buf.data() + from, places[p].size);
            }
        }
    };
    const double exportRef = BestSeconds(copyReference);
    // The export as it ships forces its files to the disk; the least that costs the copies is
    // one sync of everything at their end.
    const double exportDurableRef = BestSeconds([&] {
        copyReference();
        ::sync();
    });

    desktop.settings.SetInt(kUndoHistoryKey, 0);
    const double importTime = BestSeconds([&] { ImportTextures(ctx); });
    desktop.settings.SetInt(kUndoHistoryKey, 1);
    const double importUndoTime = BestSeconds([&] { ImportTextures(ctx); });
    const double importRef = BestSeconds([&] {
        cBinaryFile& out = doc.Stream();
        std::vector<uint8_t> buf;
        for (size_t p = 0; p < places.size(); ++p) {
            cBinaryFile in(RefPath(root, p), cBinaryFile::eMode::Read);
            buf.resize(kDdsHeaderSize + places[p].size);
            in.Read(buf.data(), buf.size());
            out.Seek(int64_t(places[p].at));
            out.Write(buf.data() + kDdsHeaderSize, places[p].size);
        }
        out.Flush();
    });

    size_t reported = 0;
    for (const auto& m : desktop.messages)
        if (reported++ < 2) std::printf("message: %s\n", m.c_str());
    std::printf("archive: %d XPR objects, %zu textures, %.1f MiB of DDS files\n", kObjects, places.size(),
                double(ddsBytes) / (1 << 20));
    std::printf("export all textures: %.3f s   copy reference: %.3f s   ratio %.2f\n", exportTime, exportRef,
                exportTime / exportRef);
    std::printf("  against the copies and one sync at their end: %.3f s   ratio %.2f\n", exportDurableRef,
                exportTime / exportDurableRef);
    std::printf("import textures (checked): %.3f s   copy reference: %.3f s   ratio %.2f\n", importTime, importRef,
                importTime / importRef);
    std::printf("  the same with the undo history on: %.3f s   ratio %.2f\n", importUndoTime, importUndoTime / importRef);
    doc.Close();
    fs::remove_all(root);
    return 0;
}
