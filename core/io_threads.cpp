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

// -1 until set: the default. A constant, so that it holds before any other static object
// (the tests' set-up among them) is made.
constinit std::atomic<int> g_ioThreads{-1};
}  // namespace

int IoThreads() {
    if (cWriteJournal::Active()) return 0;
    const int set = g_ioThreads.load();
    return set >= 0 ? set : DefaultIoThreads();
}
void SetIoThreads(int threads) { g_ioThreads = std::max(0, threads); }

}  // namespace quillon
