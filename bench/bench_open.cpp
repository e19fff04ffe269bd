// Opening an archive of 100,000 objects in the window (offscreen): the time from OpenFile
// to a filled tree, and to the first expansion of the largest group, as a ratio to the
// time the archive reader alone takes to load the same file, measured in the same run.
// Target: within 10x of the reader and under one second.
#include <QApplication>
#include <QTreeView>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/settings.h"
#include "core/afs_file.h"
#include "core/le.h"
#include "ui/main_dialog.h"
#include "ui/qt_desktop.h"
#include "ui/tree_model.h"

using namespace quillon;
using tClock = std::chrono::steady_clock;

namespace {

// An archive of count small objects over twenty extensions, an XPR among them.
std::string WriteArchive(const std::filesystem::path& path, uint32_t count) {
    const char* ext[] = {"xpr", "cat", "adx", "bin", "tm2", "dat", "snd", "itm", "mdl", "txt",
                         "pak", "fnt", "lzs", "seq", "bnk", "mot", "col", "evt", "scr", "x.xpr"};
    const uint32_t objBytes = 16;
    const uint64_t header = (8 + 8ull * count + 8 + 2047) / 2048 * 2048;
    const uint64_t dirOffset = header + uint64_t(count) * 2048;
    std::vector<uint8_t> head(size_t(header), 0);
    std::memcpy(head.data(), "AFS", 4);
    le::Put32(&head[4], count);
    for (uint32_t i = 0; i < count; ++i) {
        le::Put32(&head[8 + 8 * size_t(i)], uint32_t(header + uint64_t(i) * 2048));
        le::Put32(&head[12 + 8 * size_t(i)], objBytes);
    }
    le::Put32(&head[8 + 8 * size_t(count)], uint32_t(dirOffset));
    le::Put32(&head[12 + 8 * size_t(count)], 48 * count);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    std::vector<uint8_t> slot(2048, 0);
    for (uint32_t i = 0; i < count; ++i) out.write(reinterpret_cast<const char*>(slot.data()), 2048);
    std::vector<uint8_t> dir(48 * size_t(count), 0);
    for (uint32_t i = 0; i < count; ++i) {
        char name[33];
        std::snprintf(name, sizeof name, "obj%06u.%s", i, ext[i % 20]);
        std::memcpy(&dir[48 * size_t(i)], name, std::strlen(name));
        le::Put16(&dir[48 * size_t(i) + 32], 2004);
        le::Put32(&dir[48 * size_t(i) + 44], objBytes);
    }
    out.write(reinterpret_cast<const char*>(dir.data()), std::streamsize(dir.size()));
    return path.string();
}

double Seconds(tClock::time_point a, tClock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

long MaxRssKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const uint32_t count = 100000;
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "quillon_bench_open.afs";
    WriteArchive(path, count);

    // The reference: the archive reader alone (best of nine).
    double load = 1e9;
    for (int r = 0; r < 9; ++r) {
        cBinaryFile f(path.string(), cBinaryFile::eMode::Read);
        cAfsFile a;
        auto t0 = tClock::now();
        if (!a.Load(f)) {
            std::fprintf(stderr, "the bench archive does not load\n");
            return 1;
        }
        load = std::min(load, Seconds(t0, tClock::now()));
    }

    // The tree rules alone, without the view.
    double build = 1e9;
    {
        cBinaryFile f(path.string(), cBinaryFile::eMode::Read);
        cAfsFile a;
        a.Load(f);
        for (int r = 0; r < 5; ++r) {
            cObjectTree tree;
            auto t0 = tClock::now();
            tree.BuildArchive(a, path.string());
            build = std::min(build, Seconds(t0, tClock::now()));
        }
    }

    cMemorySettings settings;
    cQtDesktop desktop(settings);
    cMainDialog window(desktop, "/nonexistent/objects.txt");
    desktop.SetOwner(&window);
    window.show();
    window.Setup();
    QApplication::processEvents();

    double open = 1e9, expand = 1e9;
    for (int r = 0; r < 5; ++r) {
        auto t0 = tClock::now();
        window.OpenFile(path.string());
        QApplication::processEvents();  // the view lays out and paints the new tree
        auto t1 = tClock::now();
        open = std::min(open, Seconds(t0, t1));
        // Expanding a group of 10,000 objects and showing it.
        tTreeNode* root = window.Tree().FirstRoot();
        window.ExpandItem(root);
        window.ExpandItem(root->children[0].get());
        QApplication::processEvents();
        expand = std::min(expand, Seconds(t1, tClock::now()));
    }
    const size_t groups = window.Tree().FirstRoot()->children.size();
    std::printf("objects %u, groups %zu\n", count, groups);
    std::printf("cAfsFile::Load        %8.1f ms (reference)\n", load * 1000);
    std::printf("tree rules alone      %8.1f ms\n", build * 1000);
    std::printf("OpenFile in window    %8.1f ms  ratio %.2fx\n", open * 1000, open / load);
    std::printf("expand 10,000 group   %8.1f ms\n", expand * 1000);
    std::printf("peak memory (max RSS) %ld KiB\n", MaxRssKiB());
    std::printf("target: within 10x and under 1000 ms: %s\n", open / load <= 10 && open < 1.0 ? "met" : "NOT met");
    std::filesystem::remove(path);
    return 0;
}
