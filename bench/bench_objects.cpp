// Object commands against cp of the same archive, in one run:
//  - the rebuild ("Import objects" into a new archive) of a 1 GiB archive of 10,000
//    objects, with every tenth object replaced by a larger file;
//  - the import in place of every tenth object, with the undo history on, against the same
//    bytes written twice (the record and the change);
//  - "Export objects" of the same archive.
// Each prints its time as a ratio to cp of the archive, and the process's peak memory. The
// export runs twice: with each file written straight into place, and as it ships, each file
// written beside its name, forced to the disk and renamed (the cost of that safety).
// The machine may be shared, so each measurement runs in several rounds, the command and
// its reference one after the other in every round; the ratio is taken between the best
// times (the least disturbed ones), and every round's times are printed beside it.
// Beside the export the floor is printed: creating the same number of files of the same
// sizes with plain write(2) from memory, on one thread.
// The commands as they ship force what they write to the disk before it takes its name; cp
// does not. So each command runs both ways: with its files written straight into place
// (against cp) and as it ships (against cp followed by an fsync of the copy, the time the
// disk takes to hold the same bytes). Every timed step starts with nothing waiting to be
// written (a sync first, untimed), so that one step's writing does not slow the next.
// The data is built under the temporary folder and removed at the end.
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "app/object_commands.h"
#include "app/settings.h"
#include "app/text.h"
#include "core/afs_writer.h"
#include "core/atomic_file.h"
#include "core/io_threads.h"
#include "core/le.h"

namespace fs = std::filesystem;
using namespace quillon;

namespace {

using quillon::bench::Fill;

using bench::cBenchDesktop;


using bench::Seconds;
using bench::tSeries;

long MaxRssKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Writes an archive in the rebuilt layout, object by object (never whole in memory).
void BuildArchive(const fs::path& path, uint32_t count, uint32_t objectSize) {
    cBinaryFile f(path.string(), cBinaryFile::eMode::Create);
    cAfsWriter writer(f, count);
    bool ok = f.IsOpen() && writer.Begin({'A', 'F', 'S', 0}) == cAfsWriter::eResult::Ok;
    std::vector<uint8_t> obj(objectSize, 0);
    std::vector<AfsDirEntry> dir(count);
    for (uint32_t i = 0; ok && i < count; ++i) {
        Fill(obj, i);
        ok = writer.AddObject(obj.data(), objectSize) == cAfsWriter::eResult::Ok;
        char name[32];
        std::snprintf(name, sizeof name, "obj%05u.bin", i);
        dir[i].SetName(name);
        dir[i].length = objectSize;
    }
    ok = ok && writer.Finish(&dir, 0) == cAfsWriter::eResult::Ok;
    if (!f.Close() || !ok) std::exit(2);
}

// Nothing left for the disk to write, so that the next step starts afresh.
void Settle() { ::sync(); }

// cp of the archive; durable: followed by an fsync of the copy.
double Cp(const fs::path& from, const fs::path& to, bool durable = false) {
    std::string cmd = "cp '" + from.string() + "' '" + to.string() + "'";
    Settle();
    double s = Seconds([&] {
        if (std::system(cmd.c_str()) != 0) std::exit(2);
        if (durable) {
            const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::fsync(fd) != 0) std::exit(2);
            ::close(fd);
        }
    });
    fs::remove(to);
    return s;
}

void Line(const char* what, const tSeries& s, const tSeries* ref) {
    std::printf("  %-34s best %.3f s", what, s.Best());
    if (ref) std::printf("  ratio %.2fx", s.Best() / ref->Best());
    std::printf("   (rounds: %s)\n", s.List().c_str());
}

}  // namespace

int main() {
    const uint32_t count = 10000;
    const uint32_t objectSize = uint32_t((1ull << 30) / count) - 2048;  // rooms fill about 1 GiB
    const int rounds = std::getenv("BENCH_ROUNDS") ? std::max(1, std::atoi(std::getenv("BENCH_ROUNDS"))) : 3;
    // BENCH_IO_THREADS=N: the commands use N I/O threads instead of their default.
    if (const char* threads = std::getenv("BENCH_IO_THREADS")) SetIoThreads(std::atoi(threads));
    const fs::path root = fs::temp_directory_path() / ("quillon-bench-objects-" + std::to_string(getpid()));
    fs::create_directories(root);
    const fs::path archivePath = root / "big.afs";
    BuildArchive(archivePath, count, objectSize);
    std::printf("archive: %u objects of %u bytes, %.1f MiB; %d rounds\n", count, objectSize,
                double(fs::file_size(archivePath)) / (1 << 20), rounds);
    const long rssBefore = MaxRssKiB();

    cDocument doc;
    if (!doc.Open(archivePath.string()).IsOk() || !doc.IsArchive()) return 2;
    cBenchDesktop desktop;

    // A first cp warms the cache.
    Cp(archivePath, root / "warm.afs");
    // Rebuild: every tenth object replaced by a file 5000 bytes larger.
    const fs::path in = root / "in";
    fs::create_directories(in);
    std::vector<uint8_t> bigger(objectSize + 5000);
    for (uint32_t i = 0; i < count; i += 10) {
        Fill(bigger, i + 7);
        char name[32];
        std::snprintf(name, sizeof name, "obj%05u.bin", i);
        std::FILE* f = std::fopen((in / name).c_str(), "wb");
        std::fwrite(bigger.data(), 1, bigger.size(), f);
        std::fclose(f);
    }
    bigger = {};
    tSeries cpRebuild, durableRebuild, rebuildTimes, atomicRebuildTimes;
    bool ok = true;
    double newMiB = 0;
    // BENCH_EXPORT_ONLY=1: the export alone (for profiling it).
    const bool exportOnly = std::getenv("BENCH_EXPORT_ONLY") != nullptr;
    for (int r = 0; r < rounds && !exportOnly; ++r) {
        cpRebuild.times.push_back(Cp(archivePath, root / "copy.afs"));
        durableRebuild.times.push_back(Cp(archivePath, root / "copy.afs", true));
        for (const auto policy : {cAtomicFile::ePolicy::Direct, cAtomicFile::ePolicy::TempAndRename}) {
            cAtomicFile::SetPolicy(policy);
            desktop.folder = in.string();
            desktop.file = (root / "new.afs").string();
            desktop.messages.clear();
            Settle();
            (policy == cAtomicFile::ePolicy::Direct ? rebuildTimes : atomicRebuildTimes).times.push_back(Seconds([&] {
                tCommandContext ctx{.desktop = desktop, .doc = doc, .kind = kKindArchiveRoot};
                ImportObjects(ctx);
            }));
            ok = ok && !desktop.messages.empty() && desktop.messages.back() == objmsg::kUseNew;
            if (ok) newMiB = double(fs::file_size(root / "new.afs")) / (1 << 20);
            fs::remove(root / "new.afs");
        }
    }
    const long rssRebuild = MaxRssKiB();
    std::printf("rebuild, every tenth object 5000 bytes larger (%s, new archive %.1f MiB), target within 1.30x of cp:\n",
                ok ? "done" : "FAILED", newMiB);
    Line("cp of the archive (reference)", cpRebuild, nullptr);
    Line("Import objects, written into place", rebuildTimes, &cpRebuild);
    std::printf("  target %s\n", rebuildTimes.Best() <= 1.3 * cpRebuild.Best() ? "met" : "NOT met");
    Line("cp and fsync of the copy (reference)", durableRebuild, &cpRebuild);
    Line("Import objects, as it ships", atomicRebuildTimes, &durableRebuild);
    // In-place import with the undo history on: every tenth object replaced by a file of its
    // own length, the bytes each replaces saved in the history first. Against the least that
    // costs: the same bytes written twice, once into a new file forced to the disk (the
    // record) and once over the objects in the archive.
    const fs::path same = root / "same";
    fs::create_directories(same);
    {
        std::vector<uint8_t> obj(objectSize);
        for (uint32_t i = 0; i < count; i += 10) {
            Fill(obj, i + 3);
            char name[32];
            std::snprintf(name, sizeof name, "obj%05u.bin", i);
            std::FILE* f = std::fopen((same / name).c_str(), "wb");
            std::fwrite(obj.data(), 1, obj.size(), f);
            std::fclose(f);
        }
    }
    const fs::path state = root / "state";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    desktop.settings.SetInt(kUndoHistoryKey, 1);
    // The reference writes over a copy of the archive: the open one is to stay as the
    // document knows it.
    const fs::path twiceTarget = root / "twice.afs";
    fs::copy_file(archivePath, twiceTarget);
    tSeries twiceTimes, inPlaceUndoTimes, inPlaceTimes;
    bool inPlaceOk = true;
    for (int r = 0; r < rounds && !exportOnly; ++r) {
        Settle();
        twiceTimes.times.push_back(Seconds([&] {
            std::vector<uint8_t> buf(objectSize);
            const int record = ::open((root / "record").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            const int target = ::open(twiceTarget.c_str(), O_WRONLY | O_CLOEXEC);
            if (record < 0 || target < 0) std::exit(2);
            for (uint32_t i = 0; i < count; i += 10) {
                char name[32];
                std::snprintf(name, sizeof name, "obj%05u.bin", i);
                const int in = ::open((same / name).c_str(), O_RDONLY | O_CLOEXEC);
                if (in < 0 || ::read(in, buf.data(), buf.size()) != ssize_t(buf.size()) ||
                    ::write(record, buf.data(), buf.size()) != ssize_t(buf.size()))
                    std::exit(2);
                ::close(in);
            }
            if (::fsync(record) != 0) std::exit(2);
            for (uint32_t i = 0; i < count; i += 10) {
                char name[32];
                std::snprintf(name, sizeof name, "obj%05u.bin", i);
                const int in = ::open((same / name).c_str(), O_RDONLY | O_CLOEXEC);
                if (in < 0 || ::read(in, buf.data(), buf.size()) != ssize_t(buf.size()) ||
                    ::pwrite(target, buf.data(), buf.size(), off_t(doc.Archive().Table()[i].offset)) !=
                        ssize_t(buf.size()))
                    std::exit(2);
                ::close(in);
            }
            ::close(record);
            ::close(target);
        }));
        fs::remove(root / "record");
        for (const bool undo : {true, false}) {
            desktop.settings.SetInt(kUndoHistoryKey, undo ? 1 : 0);
            desktop.folder = same.string();
            desktop.messages.clear();
            Settle();
            (undo ? inPlaceUndoTimes : inPlaceTimes).times.push_back(Seconds([&] {
                tCommandContext ctx{.desktop = desktop, .doc = doc, .kind = kKindArchiveRoot};
                ImportObjects(ctx);
            }));
            inPlaceOk = inPlaceOk && !desktop.messages.empty() &&
                        desktop.messages.back() == Format(objmsg::kImportCount, int(count / 10));
            fs::remove_all(state);
        }
    }
    desktop.settings.SetInt(kUndoHistoryKey, 0);
    if (!inPlaceOk) std::printf("message: %s\n", desktop.messages.empty() ? "none" : desktop.messages.back().c_str());
    std::printf("import in place, every tenth object (%u files, %s), target within 1.50x of writing the bytes twice:\n",
                count / 10, inPlaceOk ? "done" : "FAILED");
    Line("the bytes written twice (reference)", twiceTimes, nullptr);
    Line("Import objects, undo history on", inPlaceUndoTimes, &twiceTimes);
    Line("Import objects, undo history off", inPlaceTimes, &twiceTimes);
    fs::remove_all(same);
    fs::remove(twiceTarget);
    ok = ok && inPlaceOk;
    // Export of every object, against cp of the archive. It runs after the rebuild: its
    // 30,000 files, kept until its rounds are done and then deleted, leave the memory in a
    // state that slows the writes of whatever runs next (on a virtual machine that hands
    // freed memory back to its host, the next writes wait for the host to give it again).
    const bool skipExport = std::getenv("BENCH_SKIP_EXPORT") != nullptr;  // for profiling the rebuild alone
    tSeries cpExport, durableExport, exportTimes, atomicTimes, floorTimes, emptyTimes;
    std::string exportMessage;
    std::vector<uint8_t> data(objectSize);
    Fill(data, 1);
    // Every step writes into a folder of its own, and all of them stay until the rounds are
    // done: the file system avoids reusing the inodes of files deleted moments before, so
    // files deleted between the steps would make every round slower than the one before.
    std::vector<fs::path> written;
    auto folderOf = [&](const char* step, int round) {
        written.push_back(root / (step + std::to_string(round)));
        fs::create_directories(written.back());
        return written.back();
    };
    for (int r = 0; r < rounds && !skipExport; ++r) {
        cpExport.times.push_back(Cp(archivePath, root / "copy.afs"));
        durableExport.times.push_back(Cp(archivePath, root / "copy.afs", true));
        desktop.folder = folderOf("out", r).string();
        desktop.messages.clear();
        // Each object written straight into its file, as the export did before its files were
        // written beside their names, forced to the disk and renamed.
        cAtomicFile::SetPolicy(cAtomicFile::ePolicy::Direct);
        Settle();
        exportTimes.times.push_back(Seconds([&] {
            tCommandContext ctx{.desktop = desktop, .doc = doc, .kind = kKindArchiveRoot};
            ExportObjects(ctx);
        }));
        cAtomicFile::SetPolicy(cAtomicFile::ePolicy::TempAndRename);
        exportMessage = desktop.messages.empty() ? "no message" : desktop.messages.back();
        desktop.folder = folderOf("atomic", r).string();
        Settle();
        atomicTimes.times.push_back(Seconds([&] {
            tCommandContext ctx{.desktop = desktop, .doc = doc, .kind = kKindArchiveRoot};
            ExportObjects(ctx);
        }));
        if (desktop.messages.empty() || desktop.messages.back() != exportMessage) exportMessage += ", atomic run differs";
        // The floor: the same files written from memory, one open, write and close each.
        const fs::path plain = folderOf("plain", r);
        Settle();
        floorTimes.times.push_back(Seconds([&] {
            for (uint32_t i = 0; i < count; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "obj%05u.bin", i);
                int fd = ::open((plain / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
                if (fd < 0 || ::write(fd, data.data(), data.size()) != ssize_t(data.size())) std::exit(2);
                ::close(fd);
            }
        }));
        // Creating that many files alone, without their bytes.
        const fs::path empty = folderOf("empty", r);
        Settle();
        emptyTimes.times.push_back(Seconds([&] {
            for (uint32_t i = 0; i < count; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "obj%05u.bin", i);
                if (std::FILE* f = std::fopen((empty / name).c_str(), "wb")) std::fclose(f);
            }
        }));
    }
    for (const auto& folder : written) fs::remove_all(folder);
    data = {};
    if (!skipExport) {
        std::printf("export objects (%s), on %d I/O threads; target within 1.00x of the floor and 1.50x of cp:\n",
                    exportMessage.c_str(), IoThreads());
        Line("cp of the archive (reference)", cpExport, nullptr);
        Line("Export objects, written into place", exportTimes, &cpExport);
        Line("floor: write(2) of the same files", floorTimes, &cpExport);
        Line("creating the files empty", emptyTimes, &cpExport);
        std::printf("  written into place against the floor: %.2fx; target %s\n", exportTimes.Best() / floorTimes.Best(),
                    exportTimes.Best() <= floorTimes.Best() && exportTimes.Best() <= 1.5 * cpExport.Best() ? "met"
                                                                                                           : "NOT met");
        std::printf("as it ships (each file beside its name, forced to the disk, renamed):\n");
        Line("cp and fsync of the copy (reference)", durableExport, &cpExport);
        Line("Export objects, as it ships", atomicTimes, &durableExport);
        std::printf("  as it ships against cp: %.2fx, against written into place: %.2fx\n",
                    atomicTimes.Best() / cpExport.Best(), atomicTimes.Best() / exportTimes.Best());
    }

    const long rssExport = MaxRssKiB();
    std::printf("peak memory (max RSS): %ld KiB before the commands, %ld KiB after rebuild, %ld KiB after export; "
                "largest object %u KiB\n",
                rssBefore, rssRebuild, rssExport, (objectSize + 5000) / 1024);
    doc.Close();
    fs::remove_all(root);
    return ok ? 0 : 1;
}
