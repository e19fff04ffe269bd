#include "core/binary_file.h"

#include "core/write_journal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <utility>

#include "core/file_path.h"

#if defined(_WIN32)

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif
#endif

namespace quillon {

namespace {
// 64-bit positions on every platform: off_t is 32 bits wide on Windows.
#if defined(_WIN32)
int SeekTo(std::FILE* f, int64_t pos, int whence) { return _fseeki64(f, pos, whence); }
int64_t Position(std::FILE* f) { return _ftelli64(f); }
#else
int SeekTo(std::FILE* f, int64_t pos, int whence) { return fseeko(f, off_t(pos), whence); }
int64_t Position(std::FILE* f) { return int64_t(ftello(f)); }
#endif
}  // namespace

namespace {
struct tFaultState {
    std::array<long, cFaultInjector::OpCount> calls{};
    std::array<long, cFaultInjector::OpCount> failAt{};
    long long diskBudget = -1;  // -1: unlimited
    bool active = false;
    cFaultInjector::tWriteHook writeHook = nullptr;
    long hookedWrites = 0;
};
tFaultState& State() {
    static tFaultState s;
    return s;
}
}  // namespace

void cFaultInjector::FailNth(eOp op, long n) {
    auto& s = State();
    s.failAt[op] = n > 0 ? s.calls[op] + n : 0;
    s.active = true;
}
void cFaultInjector::DiskFullAfter(long long bytes) {
    State().diskBudget = bytes;
    State().active = true;
}
void cFaultInjector::Reset() { State() = tFaultState{}; }
long cFaultInjector::Calls(eOp op) { return State().calls[op]; }
bool cFaultInjector::Active() { return State().active; }

void cFaultInjector::SetWriteHook(tWriteHook hook) {
    auto& s = State();
    s.writeHook = hook;
    s.hookedWrites = 0;
    if (hook) s.active = true;
}
void cFaultInjector::Wrote() {
    auto& s = State();
    if (s.writeHook) s.writeHook(++s.hookedWrites);
}

bool cFaultInjector::ShouldFail(eOp op) {
    auto& s = State();
    ++s.calls[op];
    return s.failAt[op] != 0 && s.calls[op] == s.failAt[op];
}
size_t cFaultInjector::AllowWrite(size_t n) {
    auto& s = State();
    if (s.diskBudget < 0) return n;
    size_t allowed = size_t(s.diskBudget) < n ? size_t(s.diskBudget) : n;
    s.diskBudget -= (long long)allowed;
    return allowed;
}

cBinaryFile::cBinaryFile(cBinaryFile&& other) noexcept { *this = std::move(other); }

cBinaryFile& cBinaryFile::operator=(cBinaryFile&& other) noexcept {
    if (this != &other) {
        Close();
        m_file = std::exchange(other.m_file, nullptr);
        m_path = std::move(other.m_path);
        m_failed = other.m_failed;
        m_lastWasWrite = other.m_lastWasWrite;
        m_lastWasRead = other.m_lastWasRead;
        m_journal = std::exchange(other.m_journal, -1);
        m_dry = std::exchange(other.m_dry, false);
        m_dryReadOnly = other.m_dryReadOnly;
        m_sink = std::exchange(other.m_sink, false);
        m_sinkPos = other.m_sinkPos;
        m_diskLength = other.m_diskLength;
    }
    return *this;
}

bool cBinaryFile::Open(const std::string& path, eMode mode) {
    Close();
    m_diskLength = 0;
    m_failed = false;
    m_lastWasRead = m_lastWasWrite = false;
    if (cFaultInjector::ShouldFail(cFaultInjector::Open)) {
        errno = EIO;
        return false;
    }
    if (cWriteJournal::DryRun()) return OpenDry(path, mode);
    // Always binary: no line-end translation on Windows.
    const char* m = "rb";
    switch (mode) {
        case eMode::Read: m = "rb"; break;
        case eMode::ReadWrite: m = "r+b"; break;
        case eMode::Create: m = "wb"; break;
        case eMode::CreateRW: m = "w+b"; break;
        case eMode::CreateNew: m = "wbx"; break;
    }
#if defined(_WIN32)
    // The UTF-8 name through the wide API; the narrow one would read it in the system code page.
    if (mode == eMode::CreateNew) {
        // The system's C runtime knows no "x" mode: create exclusively with _wopen instead.
        const int fd = _wopen(WideFromUtf8(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                              _S_IREAD | _S_IWRITE);
        if (fd < 0) return false;
        m_file = _wfdopen(fd, L"wb");
        if (!m_file) _close(fd);
    } else {
        const std::wstring wideMode(m, m + std::char_traits<char>::length(m));
        m_file = _wfopen(WideFromUtf8(path).c_str(), wideMode.c_str());
    }
#else
    m_file = std::fopen(path.c_str(), m);
#endif
    if (!m_file) return false;
    m_path = path;
    if (mode != eMode::Read && cWriteJournal::Active()) m_journal = cWriteJournal::Attach(path, mode != eMode::ReadWrite);
    return true;
}

bool cBinaryFile::OpenDry(const std::string& path, eMode mode) {
    if (mode == eMode::Read || mode == eMode::ReadWrite) {
#if defined(_WIN32)
        m_file = _wfopen(WideFromUtf8(path).c_str(), L"rb");
#else
        m_file = std::fopen(path.c_str(), "rb");
#endif
        if (!m_file) {
            // A file this dry run created is on no disk: opened again, it is the same sink.
            const int made = cWriteJournal::Find(path);
            if (made < 0 || !cWriteJournal::Created(made)) return false;
            m_path = path;
            m_sink = true;
            m_sinkPos = 0;
            m_journal = made;
            return true;
        }
        m_path = path;
        m_journal = mode == eMode::ReadWrite ? cWriteJournal::Attach(path, false) : cWriteJournal::Find(path);
        m_dry = m_journal >= 0;
        m_dryReadOnly = mode == eMode::Read;
        if (m_dry) {
            if (SeekTo(m_file, 0, SEEK_END) == 0) m_diskLength = uint64_t(std::max<int64_t>(Position(m_file), 0));
            SeekTo(m_file, 0, SEEK_SET);
        }
        return true;
    }
    if (mode == eMode::CreateNew) {
        // Fails as the exclusive create would: the name is taken on the disk, or by a file
        // this dry run has created.
        std::error_code ec;
        const int known = cWriteJournal::Find(path);
        if (std::filesystem::symlink_status(PathFromUtf8(path), ec).type() != std::filesystem::file_type::not_found ||
            known >= 0) {
            errno = EEXIST;
            return false;
        }
    }
    m_path = path;
    m_sink = true;
    m_sinkPos = 0;
    m_journal = cWriteJournal::Attach(path, true);
    return true;
}

bool cBinaryFile::Close() {
    m_journal = -1;
    m_dry = m_dryReadOnly = false;
    if (m_sink) {
        m_sink = false;
        return !m_failed;
    }
    if (!m_file) return true;
    // An injected failure still closes the file, as a failing close does.
    const bool injected = cFaultInjector::ShouldFail(cFaultInjector::Close);
    bool ok = std::fclose(m_file) == 0 && !m_failed && !injected;
    if (injected) errno = EIO;
    m_file = nullptr;
    return ok;
}

size_t cBinaryFile::Read(void* dst, size_t n) {
    if (m_sink) return 0;
    if (!m_file || n == 0) return 0;
    if (cFaultInjector::ShouldFail(cFaultInjector::Read)) {
        m_failed = true;
        return 0;
    }
    if (m_dry) return ReadDry(dst, n);
    // C streams need a positioning call between a write and a read.
    if (m_lastWasWrite) SeekTo(m_file, 0, SEEK_CUR);
    m_lastWasWrite = false;
    m_lastWasRead = true;
    size_t got = std::fread(dst, 1, n, m_file);
    if (got < n && std::ferror(m_file)) m_failed = true;
    return got;
}

size_t cBinaryFile::ReadDry(void* dst, size_t n) {
    const int64_t here = Position(m_file);
    if (here < 0) return 0;
    const uint64_t pos = uint64_t(here);
    const uint64_t end = std::max(m_diskLength, cWriteJournal::KeptEnd(m_journal));
    if (pos >= end) return 0;
    const size_t avail = size_t(std::min<uint64_t>(n, end - pos));
    const size_t fromDisk = pos < m_diskLength ? size_t(std::min<uint64_t>(avail, m_diskLength - pos)) : 0;
    size_t got = fromDisk ? std::fread(dst, 1, fromDisk, m_file) : 0;
    if (got < fromDisk) {
        if (std::ferror(m_file)) {
            m_failed = true;
            return got;
        }
        // The file grew shorter behind our back: what it no longer holds reads as zeros.
    }
    std::memset(static_cast<uint8_t*>(dst) + got, 0, avail - got);
    cWriteJournal::Overlay(m_journal, pos, static_cast<uint8_t*>(dst), avail);
    SeekTo(m_file, int64_t(pos + avail), SEEK_SET);
    return avail;
}

size_t cBinaryFile::Write(const void* src, size_t n) {
    if ((!m_file && !m_sink) || n == 0) return 0;
    if (cFaultInjector::ShouldFail(cFaultInjector::Write)) {
        m_failed = true;
        return 0;
    }
    if (m_dry && m_dryReadOnly) {
        m_failed = true;
        return 0;
    }
    size_t allowed = cFaultInjector::AllowWrite(n);
    if (m_sink || m_dry) {
        // A dry run: recorded (and, for a file written in place, kept), never written.
        const uint64_t pos = m_sink ? m_sinkPos : uint64_t(std::max<int64_t>(Position(m_file), 0));
        cWriteJournal::Record(m_journal, pos, m_dry ? src : nullptr, allowed);
        if (m_sink)
            m_sinkPos = pos + allowed;
        else
            SeekTo(m_file, int64_t(pos + allowed), SEEK_SET);
        m_lastWasRead = m_lastWasWrite = false;
        if (allowed < n) {
            m_failed = true;
            errno = ENOSPC;
        }
        return allowed;
    }
    if (m_lastWasRead) SeekTo(m_file, 0, SEEK_CUR);
    m_lastWasRead = false;
    m_lastWasWrite = true;
    const int64_t at = Journaled() ? Position(m_file) : 0;
    size_t put = allowed ? std::fwrite(src, 1, allowed, m_file) : 0;
    if (Journaled() && at >= 0) cWriteJournal::Record(m_journal, uint64_t(at), nullptr, put);
    if (put < n) {
        m_failed = true;
        if (allowed < n) errno = ENOSPC;
    }
    if (put > 0) cFaultInjector::Wrote();
    return put;
}

bool cBinaryFile::Seek(int64_t pos) {
    if ((!m_file && !m_sink) || pos < 0) return false;
    if (cFaultInjector::ShouldFail(cFaultInjector::Seek)) return false;
    m_lastWasRead = m_lastWasWrite = false;
    if (m_sink) {
        m_sinkPos = uint64_t(pos);
        return true;
    }
    return SeekTo(m_file, pos, SEEK_SET) == 0;
}

bool cBinaryFile::SeekEnd() {
    if (!m_file && !m_sink) return false;
    if (cFaultInjector::ShouldFail(cFaultInjector::Seek)) return false;
    m_lastWasRead = m_lastWasWrite = false;
    if (m_sink) {
        m_sinkPos = cWriteJournal::KeptEnd(m_journal);
        return true;
    }
    if (m_dry) return SeekTo(m_file, int64_t(std::max(m_diskLength, cWriteJournal::KeptEnd(m_journal))), SEEK_SET) == 0;
    return SeekTo(m_file, 0, SEEK_END) == 0;
}

int64_t cBinaryFile::Tell() {
    if (m_sink) return int64_t(m_sinkPos);
    if (!m_file) return -1;
    return Position(m_file);
}

int64_t cBinaryFile::Length() {
    if (m_sink) return int64_t(cWriteJournal::KeptEnd(m_journal));
    if (!m_file) return -1;
    if (m_dry) return int64_t(std::max(m_diskLength, cWriteJournal::KeptEnd(m_journal)));
    const int64_t here = Position(m_file);
    if (SeekTo(m_file, 0, SEEK_END) != 0) return -1;
    const int64_t len = Position(m_file);
    SeekTo(m_file, here, SEEK_SET);
    m_lastWasRead = m_lastWasWrite = false;
    return len;
}

bool cBinaryFile::Flush() {
    if (m_sink || m_dry) return !m_failed;
    if (!m_file) return false;
    if (cFaultInjector::ShouldFail(cFaultInjector::Flush)) {
        m_failed = true;
        errno = EIO;
        return false;
    }
    if (std::fflush(m_file) != 0) {
        m_failed = true;
        return false;
    }
    return !m_failed;
}

}  // namespace quillon
