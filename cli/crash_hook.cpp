/*
 * Counts the writes into files and can kill the process at a chosen one. The installed opener
 * wraps each file it opens in a forwarding store, and that store reports every write that moved
 * data to one shared counter. Installation has to come before the files are opened, because only
 * files opened through the replaced opener are counted.
 */
#include "cli/crash_hook.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/binary_file.h"

namespace quillon::cli {

#if defined(_WIN32)

void InstallCrashHook() {}

#else

namespace {

long g_killAfter = 0;  // 0: only count
std::atomic<long> g_writes{0};  // writes may come from a batch's own thread too

// Tests the value its own increment returned, so two threads never act on the same number. With a
// limit of 3, two writes return and the third raises the signal.
void Wrote() {
    const long writes = ++g_writes;
    if (g_killAfter > 0 && writes >= g_killAfter) std::raise(SIGKILL);
}

void TellWrites() { std::fprintf(stderr, "quillon-cli: %ld writes\n", g_writes.load()); }

// A file whose writes are counted; everything else goes to the file as it is.
class cCountingSource final : public cByteStore {
public:
    explicit cCountingSource(std::unique_ptr<cByteStore> inner) : m_inner(std::move(inner)) {}

    size_t ReadAt(uint64_t offset, void* dst, size_t n) override { return m_inner->ReadAt(offset, dst, n); }
    size_t WriteAt(uint64_t offset, const void* src, size_t n) override {
        const size_t put = m_inner->WriteAt(offset, src, n);
        // Counted after the inner write, so the Nth write has already been handed on when the
        // process dies. A write that stored nothing is not counted.
        if (put > 0) Wrote();
        return put;
    }
    int64_t Length() override { return m_inner->Length(); }
    bool Flush() override { return m_inner->Flush(); }
    bool Sync() override { return m_inner->Sync(); }
    bool Close() override { return m_inner->Close(); }
    bool Failed() const override { return m_inner->Failed(); }
    int64_t CopyChunkFrom(cByteSource& src, uint64_t from, uint64_t to, size_t n) override {
        // Between two counted files the kernel copies as it would between the files behind.
        auto* counted = dynamic_cast<cCountingSource*>(&src);
        const int64_t r = m_inner->CopyChunkFrom(counted ? *counted->m_inner : src, from, to, n);
        if (r > 0) Wrote();
        return r;
    }
    void AdviseSequential() override { m_inner->AdviseSequential(); }
    void StartWriteback() override { m_inner->StartWriteback(); }
    std::unique_ptr<cByteStore> OpenAgain() override {
        auto again = m_inner->OpenAgain();
        // The second handle is wrapped as well; otherwise writes made through it would escape the
        // count.
        return again ? std::make_unique<cCountingSource>(std::move(again)) : nullptr;
    }

private:
    std::unique_ptr<cByteStore> m_inner;
};

class cCountingOpener final : public cFileOpener {
public:
    std::unique_ptr<cByteStore> Open(const std::string& path, eOpenMode mode) override {
        auto file = cFileSource::Open(path, mode);
        if (!file) return nullptr;
        return std::make_unique<cCountingSource>(std::move(file));
    }
};

}  // namespace

void InstallCrashHook() {
    const char* text = std::getenv("QUILLON_KILL_AFTER_WRITES");
    if (!text || !*text) return;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    // Text after the number ("12x"), no number at all or a negative one installs nothing.
    if (*end != '\0' || n < 0) return;
    g_killAfter = n;
    // Static because only its address is handed over, and it must outlive this function.
    static cCountingOpener opener;
    cFileOpener::Replace(&opener);
    if (n == 0) std::atexit(TellWrites);
}

#endif

}  // namespace quillon::cli
