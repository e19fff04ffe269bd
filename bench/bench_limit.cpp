// The object commands near the archive format's limit: an archive of 60,000 objects of
// 69,000 bytes (about 3.9 GiB; offsets are 32-bit, so an archive ends below 4 GiB), and the
// same commands on 10,000 objects of the same size, so that the time per object at both
// counts shows whether anything grows worse than linearly with the number of objects.
//
// For each count:
//   - the steps the commands take over the whole table without touching object bytes:
//     reading the archive (cAfsFile::Load), the loose file names of every object
//     (ObjectFileNames; also with every object named alike, and with names in folders),
//     the window's tree (cObjectTree::BuildArchive);
//   - "Export objects" into an empty folder;
//   - "Import objects" of that folder back in place (every file fits its object's room);
//   - "Import objects" with the rebuild: every tenth object 5000 bytes larger.
// Each line gives the time, the time per object, and at 60,000 objects the ratio of the
// time per object to that at 10,000 (1.00 is linear growth); for the commands also the
// processor time they took, which the disk's pace does not blur. The process's peak memory is
// printed after each command. The data is made in the temporary folder, which needs about
// 13 GB free, and removed after each count. The undo history is off: the in-place import
// would otherwise first save the bytes of the whole archive. New files are written as the
// program writes them (a temporary file forced to the disk, then renamed), so the disk
// sets the pace of the commands; the table steps run in memory.
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "app/object_commands.h"
#include "app/object_names.h"
#include "app/object_tree.h"
#include "app/settings.h"
#include "core/afs_writer.h"
#include "core/le.h"

namespace fs = std::filesystem;
using namespace quillon;

namespace {

using quillon::bench::Fill;

// Answers as the shared bench desktop does, OK to the questions, and declines the new archive
// so that the open one stays.
class cLimitDesktop : public bench::cBenchDesktop {
public:
    eAnswer Ask(eQuestion question, const std::string& text, const std::string&, eButtons buttons) override {
        messages.push_back(text);
        if (question == eQuestion::UseNewAfs) return eAnswer::Cancel;
        return buttons == eButtons::YesNo ? eAnswer::Yes : eAnswer::Ok;
    }
};

constexpr uint32_t kObjectSize = 69000;


// The process's processor time so far (user and system), in seconds.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Seconds(const std::function<void()>& f, double* cpu = nullptr) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = CpuSeconds();
    f();
    if (cpu) *cpu = CpuSeconds() - c0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The best of a few runs, for the steps that run in memory.
double Best(int runs, const std::function<void()>& f) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) best = std::min(best, Seconds(f));
    return best;
}

long MaxRssMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

std::string Name(uint32_t i) {
    // Names over a few extensions, as an archive of a game has them.
    static const char* const kExt[] = {"xpr", "bin", "cat", "adx", "mdl", "tm2"};
    char name[32];
    std::snprintf(name, sizeof name, "obj%05u.%s", i, kExt[i % 6]);
    return name;
}

void BuildArchive(const fs::path& path, uint32_t count) {
    cBinaryFile f(path.string(), cBinaryFile::eMode::Create);
    cAfsWriter writer(f, count);
    bool ok = f.IsOpen() && writer.Begin({'A', 'F', 'S', 0}) == cAfsWriter::eResult::Ok;
    std::vector<uint8_t> obj(kObjectSize);
    std::vector<AfsDirEntry> dir(count);
    for (uint32_t i = 0; ok && i < count; ++i) {
        Fill(obj, i);
        ok = writer.AddObject(obj.data(), kObjectSize) == cAfsWriter::eResult::Ok;
        dir[i].SetName(Name(i));
        dir[i].length = kObjectSize;
    }
    ok = ok && writer.Finish(&dir, 0) == cAfsWriter::eResult::Ok;
    if (!f.Close() || !ok) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(2);
    }
}

struct tStep {
    std::string what;
    double seconds = 0;
    double cpu = -1;  // processor time of a command (the table steps: not taken)
    std::string note{};
};

struct tRun {
    uint32_t count = 0;
    double archiveGiB = 0;
    std::vector<tStep> steps;
};

tRun Run(const fs::path& root, uint32_t count) {
    tRun run;
    run.count = count;
    fs::create_directories(root);
    const fs::path archive = root / "big.afs";
    BuildArchive(archive, count);
    run.archiveGiB = double(fs::file_size(archive)) / double(1ull << 30);
    std::printf("%u objects of %u bytes: archive of %.2f GiB (%.1f%% of the 4 GiB limit)\n", count, kObjectSize,
                run.archiveGiB, run.archiveGiB * 25);
    std::fflush(stdout);

    cDocument doc;
    if (!doc.Open(archive.string()).IsOk() || !doc.IsArchive()) std::exit(2);
    cLimitDesktop desktop;
    desktop.settings.SetInt(kUndoHistoryKey, 0);
    // Files shorter than their object's room are taken in place: the last object's room
    // runs on to the end of the file, over the name directory.
    desktop.settings.SetInt("ChkImportSmall", 1);

    // The table steps.
    run.steps.push_back({"cAfsFile::Load", Best(3, [&] {
                             cBinaryFile f(archive.string(), cBinaryFile::eMode::Read);
                             cAfsFile a;
                             if (!a.Load(f)) std::exit(2);
                         })});
    run.steps.push_back({"ObjectFileNames", Best(3, [&] { ObjectFileNames(doc.Archive()); })});
    // The names that make the naming work hardest: every object named alike (each but the
    // first gets a numbered name), and names with folder parts.
    {
        cAfsFile alike = doc.Archive(), inFolders = doc.Archive();
        for (auto& d : alike.Directory()) d.SetName("same.bin");
        for (uint32_t i = 0; i < inFolders.Directory().size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "d%03u\\e%u/obj%05u.bin", i % 500, i % 7, i);
            inFolders.Directory()[i].SetName(name);
        }
        run.steps.push_back({"ObjectFileNames, names alike", Best(3, [&] { ObjectFileNames(alike); })});
        run.steps.push_back({"ObjectFileNames, in folders", Best(3, [&] { ObjectFileNames(inFolders); })});
    }
    run.steps.push_back({"cObjectTree::BuildArchive", Best(3, [&] {
                             cObjectTree tree;
                             tree.BuildArchive(doc.Archive(), archive.string());
                         })});

    auto command = [&](const char* what, const std::function<void(tCommandContext&)>& f) {
        desktop.messages.clear();
        double cpu = 0;
        const double s = Seconds(
            [&] {
                tCommandContext ctx{.desktop = desktop, .doc = doc, .kind = kKindArchiveRoot};
                f(ctx);
            },
            &cpu);
        char note[160];
        std::snprintf(note, sizeof note, "\"%s\"; peak memory %ld MiB", desktop.Last().c_str(), MaxRssMiB());
        run.steps.push_back({what, s, cpu, note});
        std::printf("  %-28s %8.2f s (processor %.2f s)  %s\n", what, s, cpu, note);
        std::fflush(stdout);
    };

    const fs::path out = root / "out";
    fs::create_directories(out);
    desktop.folder = out.string();
    command("Export objects", ExportObjects);
    // The same files back: each fits its object's room, so the import writes in place.
    command("Import objects, in place", ImportObjects);
    fs::remove_all(out);

    // Every tenth object 5000 bytes larger: the import rebuilds the archive.
    const fs::path in = root / "in";
    fs::create_directories(in);
    {
        std::vector<uint8_t> bigger(kObjectSize + 5000);
        for (uint32_t i = 0; i < count; i += 10) {
            Fill(bigger, i + 7);
            cBinaryFile f((in / Name(i)).string(), cBinaryFile::eMode::Create);
            f.Write(bigger.data(), bigger.size());
        }
    }
    desktop.folder = in.string();
    desktop.file = (root / "new.afs").string();
    command("Import objects, rebuild", ImportObjects);
    std::error_code ec;
    const double newGiB = double(fs::file_size(root / "new.afs", ec)) / double(1ull << 30);
    if (!ec) std::printf("  rebuilt archive: %.2f GiB\n", newGiB);

    doc.Close();
    fs::remove_all(root);
    return run;
}

}  // namespace

int main() {
    const fs::path base = fs::temp_directory_path() / ("quillon-bench-limit-" + std::to_string(getpid()));
    struct statvfs sv {};
    if (statvfs(fs::temp_directory_path().c_str(), &sv) == 0) {
        const double freeGB = double(sv.f_bavail) * double(sv.f_frsize) / 1e9;
        std::printf("free in %s: %.1f GB\n", fs::temp_directory_path().c_str(), freeGB);
        if (freeGB < 14) {
            std::fprintf(stderr, "about 13 GB are needed in the temporary folder\n");
            return 2;
        }
    }
    const tRun small = Run(base / "10k", 10000);
    const tRun large = Run(base / "60k", 60000);
    fs::remove_all(base);

    std::printf("\n%-28s %12s %12s %12s %12s %10s\n", "step", "10k: s", "us/object", "60k: s", "us/object",
                "60k/10k");
    // A step that grew worse than linearly shows a ratio well above 1. The table steps run
    // in memory and are judged by their time; the commands by their processor time, since
    // six times the data no longer fits the page cache and waiting for the disk is not
    // growth of the work. 1.5x leaves room for the noise of a shared machine.
    bool linear = true;
    for (size_t k = 0; k < small.steps.size(); ++k) {
        const tStep &a = small.steps[k], &b = large.steps[k];
        const double pa = a.seconds / small.count * 1e6, pb = b.seconds / large.count * 1e6;
        std::printf("%-28s %12.3f %12.2f %12.3f %12.2f %9.2fx\n", a.what.c_str(), a.seconds, pa, b.seconds, pb,
                    pb / pa);
        double judged = pb / pa;
        if (a.cpu >= 0) {
            const double ca = a.cpu / small.count * 1e6, cb = b.cpu / large.count * 1e6;
            std::printf("%-28s %12.3f %12.2f %12.3f %12.2f %9.2fx\n", "  processor time", a.cpu, ca, b.cpu, cb,
                        cb / ca);
            judged = cb / ca;
        }
        if (judged > 1.5) linear = false;
    }
    std::printf("growth with the number of objects: %s\n",
                linear ? "linear (every step within 1.5x per object)" : "NOT linear in some step (above 1.5x per object)");
    return 0;
}
