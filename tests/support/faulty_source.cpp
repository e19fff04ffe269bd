#include "support/faulty_source.h"

#include <array>
#include <cerrno>
#include <mutex>

#include "core/io_threads.h"
#include <system_error>

namespace quillon {

namespace {
struct tFaultState {
    std::array<long, cFaultInjector::OpCount> calls{};
    std::array<long, cFaultInjector::OpCount> failAt{};
    long long diskBudget = -1;  // -1: unlimited
    long directCopies = 0;
};
tFaultState& State() {
    static tFaultState s;
    return s;
}
// A batch may sync and rename its files on a thread of its own.
std::mutex g_stateMutex;

// Opens files on disk, each inside a cFaultySource.
class cFaultyOpener final : public cFileOpener {
public:
    std::unique_ptr<cByteStore> Open(const std::string& path, eOpenMode mode) override {
        if (cFaultInjector::ShouldFail(cFaultInjector::Open)) {
            errno = EIO;
            return nullptr;
        }
        auto file = cFileSource::Open(path, mode);
        if (!file) return nullptr;
        return std::make_unique<cFaultySource>(std::move(file));
    }
    bool Rename(const std::string& from, const std::string& to, std::error_code& ec) override {
        if (cFaultInjector::ShouldFail(cFaultInjector::Rename)) {
            ec = std::make_error_code(std::errc::io_error);
            return false;
        }
        return cFileOpener::Rename(from, to, ec);
    }
    // Naming an unnamed new file takes the place of its rename, and fails as one.
    bool Link(int fd, const std::string& to, std::error_code& ec) override {
        if (cFaultInjector::ShouldFail(cFaultInjector::Rename)) {
            ec = std::make_error_code(std::errc::io_error);
            return false;
        }
        return cFileOpener::Link(fd, to, ec);
    }
};

struct tInstall {
    cFaultyOpener opener;
    // Every file step in the calling thread, so that the Nth call of a walk is the same
    // call in every run; the tests of the threads turn them on.
    tInstall() {
        cFileOpener::Replace(&opener);
        SetIoThreads(0);
    }
    ~tInstall() { cFileOpener::Replace(nullptr); }
} g_install;
}  // namespace

void cFaultInjector::FailNth(eOp op, long n) {
    std::lock_guard lock(g_stateMutex);
    auto& s = State();
    s.failAt[op] = n > 0 ? s.calls[op] + n : 0;
}
void cFaultInjector::DiskFullAfter(long long bytes) {
    std::lock_guard lock(g_stateMutex);
    State().diskBudget = bytes;
}
void cFaultInjector::Reset() {
    std::lock_guard lock(g_stateMutex);
    State() = tFaultState{};
}
long cFaultInjector::Calls(eOp op) {
    std::lock_guard lock(g_stateMutex);
    return State().calls[op];
}
long cFaultInjector::DirectCopies() {
    std::lock_guard lock(g_stateMutex);
    return State().directCopies;
}

bool cFaultInjector::ShouldFail(eOp op) {
    std::lock_guard lock(g_stateMutex);
    auto& s = State();
    ++s.calls[op];
    return s.failAt[op] != 0 && s.calls[op] == s.failAt[op];
}
size_t cFaultInjector::AllowWrite(size_t n) {
    std::lock_guard lock(g_stateMutex);
    auto& s = State();
    if (s.diskBudget < 0) return n;
    size_t allowed = size_t(s.diskBudget) < n ? size_t(s.diskBudget) : n;
    s.diskBudget -= (long long)allowed;
    return allowed;
}
void cFaultInjector::Refund(size_t n) {
    std::lock_guard lock(g_stateMutex);
    auto& s = State();
    if (s.diskBudget >= 0) s.diskBudget += (long long)n;
}

bool cFaultySource::Access(cFaultInjector::eOp op, bool markFailed) {
    if (cFaultInjector::ShouldFail(cFaultInjector::Seek) || cFaultInjector::ShouldFail(op)) {
        if (markFailed) m_failed = true;
        errno = EIO;
        return false;
    }
    return true;
}

bool cFaultySource::Flush() {
    if (cFaultInjector::ShouldFail(cFaultInjector::Flush)) {
        m_failed = true;
        errno = EIO;
        return false;
    }
    return m_inner->Flush() && !m_failed;
}

bool cFaultySource::Sync() {
    if (cFaultInjector::ShouldFail(cFaultInjector::Sync)) {
        m_failed = true;
        errno = EIO;
        return false;
    }
    return m_inner->Sync() && !m_failed;
}

bool cFaultySource::SyncedAlong() {
    if (cFaultInjector::ShouldFail(cFaultInjector::Sync)) {
        m_failed = true;
        errno = EIO;
        return false;
    }
    return m_inner->SyncedAlong() && !m_failed;
}

bool cFaultySource::Close() {
    const bool injected = cFaultInjector::ShouldFail(cFaultInjector::Close);
    const bool closed = m_inner->Close();
    if (injected) errno = EIO;
    return closed && !injected && !m_failed;
}

std::unique_ptr<cByteStore> cFaultySource::OpenAgain() {
    if (cFaultInjector::ShouldFail(cFaultInjector::Open)) {
        errno = EIO;
        return nullptr;
    }
    auto again = m_inner->OpenAgain();
    return again ? std::make_unique<cFaultySource>(std::move(again)) : nullptr;
}

size_t cFaultySource::ReadAt(uint64_t offset, void* dst, size_t n) {
    if (n == 0) return 0;
    if (!Access(cFaultInjector::Read)) return 0;
    return m_inner->ReadAt(offset, dst, n);
}

size_t cFaultySource::WriteAt(uint64_t offset, const void* src, size_t n) {
    if (n == 0) return 0;
    if (!Access(cFaultInjector::Write)) return 0;
    const size_t allowed = cFaultInjector::AllowWrite(n);
    const size_t put = allowed ? m_inner->WriteAt(offset, src, allowed) : 0;
    if (put < n) {
        m_failed = true;
        if (allowed < n) errno = ENOSPC;
    }
    return put;
}

int64_t cFaultySource::CopyChunkFrom(cByteSource& src, uint64_t from, uint64_t to, size_t n) {
    auto* faulty = dynamic_cast<cFaultySource*>(&src);
    if (!faulty) return m_inner->CopyChunkFrom(src, from, to, n);
    // The source is read, the target written: each side counts and may fail. As with the
    // kernel's own copy, only the result says so: neither side is marked failed, so a
    // chunk whose result goes unchecked is not caught later by a flush or a close.
    if (!faulty->Access(cFaultInjector::Read, false) || !Access(cFaultInjector::Write, false))
        return kCopyFailed;
    const size_t allowed = cFaultInjector::AllowWrite(n);
    if (allowed == 0) {
        errno = ENOSPC;
        return kCopyFailed;
    }
    const int64_t r = m_inner->CopyChunkFrom(*faulty->m_inner, from, to, allowed);
    cFaultInjector::Refund(allowed - (r > 0 ? size_t(r) : 0));
    if (r > 0) {
        std::lock_guard lock(g_stateMutex);
        ++State().directCopies;
    }
    return r;
}

}  // namespace quillon
