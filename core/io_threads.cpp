#include "core/io_threads.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/write_journal.h"

namespace quillon {

namespace {
// More threads than this gain nothing on one disk: file creation and the page cache are
// shared by all of them.
constexpr int kMostIoThreads = 4;

int DefaultIoThreads() {
    const int cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 1, kMostIoThreads);
}

std::atomic<int> g_ioThreads{DefaultIoThreads()};
}  // namespace

int IoThreads() { return cWriteJournal::Active() ? 0 : g_ioThreads.load(); }
void SetIoThreads(int threads) { g_ioThreads = std::max(0, threads); }

}  // namespace quillon
