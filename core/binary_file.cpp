#include "core/binary_file.h"

#include "core/write_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "core/file_path.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quillon {

namespace {

// The system's error of the last write of this thread that failed (0: none since the last
// ClearWriteError), for the reason a message gives after its own text.
thread_local int t_writeErrno = 0;
void NoteWriteError() {
    if (errno != 0) t_writeErrno = errno;
}

#if defined(_WIN32)
// The C runtime's descriptors have no positioned calls: each positions, then reads or
// writes (a source is used by one thread at a time). Counts are 32 bits wide there.
constexpr size_t kMostAtOnce = size_t(1) << 30;
int64_t SystemRead(int fd, void* dst, size_t n, uint64_t offset) {
    if (_lseeki64(fd, int64_t(offset), SEEK_SET) < 0) return -1;
    return _read(fd, dst, unsigned(std::min(n, kMostAtOnce)));
}
int64_t SystemWrite(int fd, const void* src, size_t n, uint64_t offset) {
    if (_lseeki64(fd, int64_t(offset), SEEK_SET) < 0) return -1;
    return _write(fd, src, unsigned(std::min(n, kMostAtOnce)));
}
int CloseDescriptor(int fd) { return _close(fd); }
#else
int64_t SystemRead(int fd, void* dst, size_t n, uint64_t offset) { return ::pread(fd, dst, n, off_t(offset)); }
int64_t SystemWrite(int fd, const void* src, size_t n, uint64_t offset) { return ::pwrite(fd, src, n, off_t(offset)); }
int CloseDescriptor(int fd) { return ::close(fd); }
#endif

}  // namespace

// ---- cFileSource ----

std::unique_ptr<cFileSource> cFileSource::Open(const std::string& path, eOpenMode mode) {
    int fd = -1;
#if defined(_WIN32)
    // Always binary (no line-end translation); the UTF-8 name through the wide API, which
    // the narrow one would read in the system code page.
    int flags = _O_BINARY;
    switch (mode) {
        case eOpenMode::Read: flags |= _O_RDONLY; break;
        case eOpenMode::ReadWrite: flags |= _O_RDWR; break;
        case eOpenMode::Create: flags |= _O_WRONLY | _O_CREAT | _O_TRUNC; break;
        case eOpenMode::CreateRW: flags |= _O_RDWR | _O_CREAT | _O_TRUNC; break;
        case eOpenMode::CreateNew: flags |= _O_WRONLY | _O_CREAT | _O_EXCL; break;
        case eOpenMode::WriteCreated: flags |= _O_RDWR; break;
    }
    fd = _wopen(WideFromUtf8(path).c_str(), flags, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
#else
    if (mode == eOpenMode::Read || mode == eOpenMode::ReadWrite) {
        // An existing file to read is opened without waiting (a FIFO would hold the open until
        // some program writes to it) and is taken only when it is no FIFO or socket: every
        // command reads files whole and at offsets, which such a file cannot give.
        fd = ::open(path.c_str(), (mode == eOpenMode::Read ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return nullptr;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
            ::close(fd);
            errno = EINVAL;
            return nullptr;
        }
        // A device reads as the caller expects only when blocking; a plain file ignores the flag.
        if (!S_ISREG(st.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    } else {
        int flags = O_CLOEXEC;
        switch (mode) {
            case eOpenMode::Create: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
            case eOpenMode::CreateRW: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
            case eOpenMode::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
            default: flags |= O_RDWR; break;  // WriteCreated
        }
        do {
            fd = ::open(path.c_str(), flags, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return nullptr;
    }
#endif
    return std::unique_ptr<cFileSource>(new cFileSource(fd));
}

std::unique_ptr<cFileSource> cFileSource::Adopt(int fd) {
    if (fd < 0) {
        errno = EBADF;
        return nullptr;
    }
    return std::unique_ptr<cFileSource>(new cFileSource(fd));
}

cFileSource::~cFileSource() {
    // As a stream would, what is still buffered goes out before the close.
    if (m_fd >= 0) Close();
}

bool cFileSource::Close() {
    if (m_fd < 0) return !m_failed;
    const bool flushed = Flush();
    const bool closed = CloseDescriptor(m_fd) == 0;
    if (!closed) NoteWriteError();
    m_fd = -1;
    m_buffer.reset();
    return flushed && closed;
}

size_t cFileSource::ReadDirect(uint64_t offset, void* dst, size_t n) {
    if (offset > uint64_t(INT64_MAX) || n > uint64_t(INT64_MAX) - offset) {
        m_failed = true;
        return 0;
    }
    size_t got = 0;
    while (got < n) {
        const int64_t r = SystemRead(m_fd, static_cast<uint8_t*>(dst) + got, n - got, offset + got);
        if (r > 0) {
            got += size_t(r);
        } else if (r == 0) {
            break;  // the end
        } else if (errno != EINTR) {
            m_failed = true;
            break;
        }
    }
    return got;
}

size_t cFileSource::WriteDirect(uint64_t offset, const void* src, size_t n) {
    if (offset > uint64_t(INT64_MAX) || n > uint64_t(INT64_MAX) - offset) {
        m_failed = true;
        return 0;
    }
    size_t put = 0;
    while (put < n) {
        errno = 0;
        const int64_t r = SystemWrite(m_fd, static_cast<const uint8_t*>(src) + put, n - put, offset + put);
        if (r > 0) {
            put += size_t(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            // A write that takes nothing is a full disk too.
            if (r == 0 && errno == 0) errno = ENOSPC;
            NoteWriteError();
            m_failed = true;
            break;
        }
    }
    return put;
}

bool cFileSource::PutOut() {
    if (m_held != eHeld::Writes) return true;
    const size_t bytes = m_heldBytes;
    m_held = eHeld::Nothing;
    m_heldBytes = 0;
    return WriteDirect(m_heldAt, m_buffer.get(), bytes) == bytes;
}

bool cFileSource::Settle() {
    const bool ok = PutOut();
    m_held = eHeld::Nothing;
    m_heldBytes = 0;
    return ok;
}

size_t cFileSource::ReadAt(uint64_t offset, void* dst, size_t n) {
    if (n == 0 || m_fd < 0) return 0;
    // What is still to be written goes first, so that the read sees it.
    if (m_held == eHeld::Writes && !PutOut()) return 0;
    if (m_held == eHeld::Reads && offset >= m_heldAt && offset - m_heldAt <= m_heldBytes &&
        n <= m_heldBytes - (offset - m_heldAt)) {
        std::memcpy(dst, m_buffer.get() + (offset - m_heldAt), n);
        return n;
    }
    if (n >= kBufferBytes) return ReadDirect(offset, dst, n);
    // A small read takes the buffer's worth from its offset on, for the reads that follow it.
    if (!m_buffer) m_buffer.reset(new uint8_t[kBufferBytes]);
    m_held = eHeld::Nothing;
    const size_t got = ReadDirect(offset, m_buffer.get(), kBufferBytes);
    m_held = eHeld::Reads;
    m_heldAt = offset;
    m_heldBytes = got;
    const size_t taken = std::min(n, got);
    std::memcpy(dst, m_buffer.get(), taken);
    return taken;
}

void ClearWriteError() { t_writeErrno = 0; }

std::string LastWriteError() { return t_writeErrno == 0 ? std::string() : std::strerror(t_writeErrno); }

size_t cFileSource::WriteAt(uint64_t offset, const void* src, size_t n) {
    if (n == 0) return 0;
    if (m_fd < 0) {
        m_failed = true;
        return 0;
    }
    if (m_held == eHeld::Reads) m_held = eHeld::Nothing;  // the write may change what it holds
    if (offset > uint64_t(INT64_MAX) || n > uint64_t(INT64_MAX) - offset) {
        m_failed = true;
        return 0;
    }
    // A small write that continues the buffered ones joins them.
    if (m_held == eHeld::Writes && offset == m_heldAt + m_heldBytes && n <= kBufferBytes - m_heldBytes) {
        std::memcpy(m_buffer.get() + m_heldBytes, src, n);
        m_heldBytes += n;
        return n;
    }
    if (!PutOut()) return 0;
    if (n >= kBufferBytes) return WriteDirect(offset, src, n);
    if (!m_buffer) m_buffer.reset(new uint8_t[kBufferBytes]);
    std::memcpy(m_buffer.get(), src, n);
    m_held = eHeld::Writes;
    m_heldAt = offset;
    m_heldBytes = n;
    return n;
}

int64_t cFileSource::Length() {
    if (m_fd < 0) return -1;
    // What is still buffered counts.
    if (!PutOut()) return -1;
#if defined(_WIN32)
    return _filelengthi64(m_fd);
#else
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return -1;
    return int64_t(st.st_size);
#endif
}

bool cFileSource::Flush() {
    const bool ok = PutOut();
    // A buffer that holds nothing is let go: a batch keeps thousands of its files open,
    // written and flushed, until it puts them in place.
    if (m_held == eHeld::Nothing) m_buffer.reset();
    return ok && !m_failed;
}

bool cFileSource::Sync() {
    if (!Flush() || m_fd < 0) return false;
#if defined(_WIN32)
    if (_commit(m_fd) != 0) {
        NoteWriteError();
        return false;
    }
    return true;
#else
    while (::fsync(m_fd) != 0) {
        if (errno != EINTR) {
            NoteWriteError();
            return false;
        }
    }
    return true;
#endif
}

void cFileSource::AdviseSequential() {
#if defined(__linux__)
    // A larger read-ahead when the file is not in the cache yet.
    if (m_fd >= 0) posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

void cFileSource::StartWriteback() {
    if (!PutOut() || m_fd < 0) return;
#if defined(__linux__)
    // Asks for the dirty pages to be written; returns without waiting for them.
    sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

std::unique_ptr<cByteStore> cFileSource::OpenAgain() {
    if (m_fd < 0) return nullptr;
#if defined(__linux__)
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    const int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::unique_ptr<cFileSource>(new cFileSource(fd));
#elif defined(_WIN32)
    // A second handle of the same open file, for reading, sharing it as the first does.
    const HANDLE mine = reinterpret_cast<HANDLE>(_get_osfhandle(m_fd));
    if (mine == INVALID_HANDLE_VALUE) return nullptr;
    const HANDLE again =
        ReOpenFile(mine, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (again == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(again), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(again);
        return nullptr;
    }
    return std::unique_ptr<cFileSource>(new cFileSource(fd));
#else
    return nullptr;
#endif
}

int64_t cFileSource::CopyChunkFrom(cByteSource& src, uint64_t from, uint64_t to, size_t n) {
#if defined(__linux__)
    auto* file = dynamic_cast<cFileSource*>(&src);
    if (!file || file == this || file->m_fd < 0 || m_fd < 0) return kNoDirectCopy;
    if (from > uint64_t(INT64_MAX) || to > uint64_t(INT64_MAX)) return kCopyFailed;
    // Bytes either side still holds go out first; the target's buffered reads would be stale.
    if (!file->Settle() || !Settle()) return kCopyFailed;
    loff_t in = loff_t(from), out = loff_t(to);
    for (;;) {
        const ssize_t r = copy_file_range(file->m_fd, &in, m_fd, &out, n, 0);
        if (r >= 0) return int64_t(r);
        if (errno == EINTR) continue;
        // Other file systems and old kernels cannot copy between these files.
        const int e = errno;
        if (e == EXDEV || e == ENOSYS || e == EINVAL || e == EOPNOTSUPP || e == EBADF || e == EPERM)
            return kNoDirectCopy;
        return kCopyFailed;
    }
#else
    (void)src, (void)from, (void)to, (void)n;
    return kNoDirectCopy;
#endif
}

// ---- cFileOpener ----

namespace {
class cDiskOpener final : public cFileOpener {
public:
    std::unique_ptr<cByteStore> Open(const std::string& path, eOpenMode mode) override {
        return cFileSource::Open(path, mode);
    }
#if !defined(_WIN32)
    // A descriptor of its own for the same open file: no second open by name.
    std::unique_ptr<cByteStore> OpenDescriptor(int fd, eOpenMode) override {
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        return own < 0 ? nullptr : cFileSource::Adopt(own);
    }
#endif
};
cDiskOpener g_disk;
cFileOpener* g_opener = &g_disk;
}  // namespace

bool cFileOpener::Rename(const std::string& from, const std::string& to, std::error_code& ec) {
    ec.clear();
    std::filesystem::rename(PathFromUtf8(from), PathFromUtf8(to), ec);
    return !ec;
}

bool cFileOpener::Link([[maybe_unused]] int fd, [[maybe_unused]] const std::string& to, std::error_code& ec) {
    ec.clear();
#if defined(__linux__)
    // The descriptor itself, where the system lets this process link what it opened (newer
    // kernels; it saves looking up the descriptor's entry in /proc); otherwise through that
    // entry, which needs no special right.
    if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == ENOENT || errno == EPERM || errno == EINVAL) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    }
    ec = std::error_code(errno, std::generic_category());
#else
    ec = std::make_error_code(std::errc::operation_not_supported);
#endif
    return false;
}

std::unique_ptr<cByteStore> cFileOpener::OpenDescriptor([[maybe_unused]] int fd, [[maybe_unused]] eOpenMode mode) {
#if defined(__linux__)
    return Open("/proc/self/fd/" + std::to_string(fd), mode);
#else
    errno = ENOSYS;
    return nullptr;
#endif
}

cFileOpener& cFileOpener::Current() { return *g_opener; }

cFileOpener* cFileOpener::Replace(cFileOpener* opener) {
    cFileOpener* before = g_opener == &g_disk ? nullptr : g_opener;
    g_opener = opener ? opener : &g_disk;
    return before;
}

// ---- cBinaryFile ----

cBinaryFile::cBinaryFile(cBinaryFile&& other) noexcept { *this = std::move(other); }

cBinaryFile& cBinaryFile::operator=(cBinaryFile&& other) noexcept {
    if (this != &other) {
        Close();
        m_source = std::move(other.m_source);
        m_path = std::move(other.m_path);
        m_pos = std::exchange(other.m_pos, 0);
    }
    return *this;
}

bool cBinaryFile::Open(const std::string& path, eMode mode) {
    Close();
    m_pos = 0;
    m_source = cWriteJournal::Active() ? cWriteJournal::Open(path, mode) : cFileOpener::Current().Open(path, mode);
    if (!m_source) return false;
    m_path = path;
    return true;
}

bool cBinaryFile::OpenDescriptor(int fd, const std::string& path, eMode mode) {
    Close();
    m_pos = 0;
    m_source = cFileOpener::Current().OpenDescriptor(fd, mode);
    if (!m_source) return false;
    m_path = path;
    return true;
}

bool cBinaryFile::Close() {
    if (!m_source) return true;
    const bool ok = m_source->Close();
    m_source.reset();
    return ok;
}

size_t cBinaryFile::Read(void* dst, size_t n) {
    const size_t got = ReadAt(m_pos, dst, n);
    m_pos += got;
    return got;
}

size_t cBinaryFile::Write(const void* src, size_t n) {
    const size_t put = WriteAt(m_pos, src, n);
    m_pos += put;
    return put;
}

bool cBinaryFile::Seek(int64_t pos) {
    if (!m_source || pos < 0) return false;
    m_pos = uint64_t(pos);
    return true;
}

bool cBinaryFile::SeekEnd() {
    const int64_t length = Length();
    if (length < 0) return false;
    m_pos = uint64_t(length);
    return true;
}

size_t cBinaryFile::ReadAt(uint64_t offset, void* dst, size_t n) {
    return m_source && n ? m_source->ReadAt(offset, dst, n) : 0;
}

size_t cBinaryFile::WriteAt(uint64_t offset, const void* src, size_t n) {
    return m_source && n ? m_source->WriteAt(offset, src, n) : 0;
}

cBinaryFile cBinaryFile::OpenAgainForReading() {
    cBinaryFile again;
    again.m_source = OpenAgain();
    if (again.m_source) again.m_path = m_path;
    return again;
}

int64_t cBinaryFile::CopyChunkFrom(cByteSource& src, uint64_t from, uint64_t to, size_t n) {
    if (!m_source) return kCopyFailed;
    // Between two open files the stores behind them copy, so that the file on each side
    // (and whatever a test put around it) takes part.
    auto* file = dynamic_cast<cBinaryFile*>(&src);
    if (file && !file->m_source) return kCopyFailed;
    return m_source->CopyChunkFrom(file ? *file->m_source : src, from, to, n);
}

}  // namespace quillon
