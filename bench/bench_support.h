// What the command benchmarks share: a progress window that shows nothing and a desktop that
// answers from prepared values, so that a benchmark times the command and not the screen.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop.h"
#include "app/settings.h"
#include "core/afs_writer.h"
#include "core/le.h"

namespace quillon::bench {

class cQuietProgress : public cProgress {
public:
    bool Create(const std::string&, bool) override { return true; }
    void SetRange(int, int, int) override {}
    int SetPosition(int p) override { return std::exchange(m_pos, p); }
    int Step() override { return SetPosition(m_pos + 1); }
    void SetText(const std::string&) override {}
    void PumpEvents(bool) override {}
    bool IsCancelled() const override { return false; }
    void Cancel() override {}
    void Destroy() override {}

private:
    int m_pos = 0;
};

// Answers every message with OK, the folder and file choosers with folder and file, the
// format dialog with answer; records each message's text ("caption: text" when captions).
class cBenchDesktop : public cDesktop {
public:
    std::string folder;
    std::optional<std::string> file;
    std::optional<tDdsTypeAnswer> answer;
    bool captions = false;
    std::vector<std::string> messages;
    cMemorySettings settings;

    eAnswer Message(const std::string& text, const std::string& caption, eButtons, eIcon) override {
        messages.push_back(captions ? caption + ": " + text : text);
        return eAnswer::Ok;
    }
    std::optional<std::string> ChooseFile(const tFileRequest&) override { return file; }
    int BrowseFolder(const std::string&, const std::string&, unsigned, std::string& chosen) override {
        chosen = folder;
        return kFolderOk;
    }
    std::unique_ptr<cProgress> NewProgress() override { return std::make_unique<cQuietProgress>(); }
    std::optional<tDdsTypeAnswer> AskDdsType(bool) override { return answer; }
    std::optional<tBatchPatchOptionsAnswer> AskBatchPatchOptions() override { return std::nullopt; }
    bool AskAfsSubobject(const cAfsFile&, int&, const std::string&, const std::string&) override { return false; }
    cSettings& Settings() override { return settings; }
    std::string Last() const { return messages.empty() ? "no message" : messages.back(); }
};

// Fills buf with bytes of a xorshift sequence started by seed: objects that differ from each
// other and do not compress.
// An archive of the given objects, written by the program's own archive writer: object 0
// right after the table (2048-aligned), objects on 2048-byte boundaries, the directory after
// them with each object's name from nameFormat (holding one %u for its index).
inline std::vector<uint8_t> BenchArchive(const std::vector<std::vector<uint8_t>>& objects, const char* nameFormat) {
    const auto n = uint32_t(objects.size());
    tAfsWriteLayout layout;
    layout.firstOffset = uint32_t(tAfsWriteLayout::Align(tAfsWriteLayout::TableEnd(n) + 8, 2048));
    std::vector<uint8_t> out;
    cAfsWriter writer(out, n, layout);
    std::vector<AfsDirEntry> directory(n);
    bool ok = writer.Begin({'A', 'F', 'S', 0}) == cAfsWriter::eResult::Ok;
    for (uint32_t i = 0; ok && i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, nameFormat, unsigned(i));
        directory[i].SetName(name);
        directory[i].length = uint32_t(objects[i].size());
        ok = writer.AddObject(objects[i].data(), uint32_t(objects[i].size())) == cAfsWriter::eResult::Ok;
    }
    ok = ok && writer.Finish(&directory, n * uint32_t(AfsDirEntry::kBytes)) == cAfsWriter::eResult::Ok;
    if (!ok) {
        std::fprintf(stderr, "the bench archive could not be built\n");
        std::exit(1);
    }
    return out;
}

inline void Fill(std::vector<uint8_t>& buf, uint32_t seed) {
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i + 4 <= buf.size(); i += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        le::Put32(&buf[i], x);
    }
}

// libsquish spreads its work over OpenMP threads as they come; a figure against it is taken
// with one. The program runs itself again with OMP_NUM_THREADS=1 unless that is already set
// (the OpenMP runtime reads it at start-up); false when that fails.
inline bool RunWithOneOmpThread(char** argv) {
    const char* omp = std::getenv("OMP_NUM_THREADS");
    if (omp && std::string(omp) == "1") return true;
    setenv("OMP_NUM_THREADS", "1", 1);
    execv("/proc/self/exe", argv);
    std::perror("re-running with OMP_NUM_THREADS=1");
    return false;
}

// Seconds that f takes.
inline double Seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The times of one measurement over the rounds. The machine may be shared: the best time
// (the least disturbed run) is the figure, and every round's time is printed beside it.
struct tSeries {
    std::vector<double> times;
    double Best() const { return times.empty() ? 0 : *std::min_element(times.begin(), times.end()); }
    std::string List() const {
        std::string out;
        char one[32];
        for (double t : times) {
            std::snprintf(one, sizeof one, "%s%.3f", out.empty() ? "" : " ", t);
            out += one;
        }
        return out;
    }
};

}  // namespace quillon::bench
