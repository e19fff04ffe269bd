#include "core/binary_file.h"

#include "core/write_journal.h"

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
// 64-bit positions on every platform: off_t is 32 bits wide on Windows.
#if defined(_WIN32)
int SeekTo(std::FILE* f, int64_t pos, int whence) { return _fseeki64(f, pos, whence); }
int64_t Position(std::FILE* f) { return _ftelli64(f); }
#else
int SeekTo(std::FILE* f, int64_t pos, int whence) { return fseeko(f, off_t(pos), whence); }
[[maybe_unused]] int64_t Position(std::FILE* f) { return int64_t(ftello(f)); }
#endif
}  // namespace

// ---- cFileSource ----

std::unique_ptr<cFileSource> cFileSource::Open(const std::string& path, eOpenMode mode) {
    // Always binary: no line-end translation on Windows.
    const char* m = "rb";
    switch (mode) {
        case eOpenMode::Read: m = "rb"; break;
        case eOpenMode::ReadWrite: m = "r+b"; break;
        case eOpenMode::Create: m = "wb"; break;
        case eOpenMode::CreateRW: m = "w+b"; break;
        case eOpenMode::CreateNew: m = "wbx"; break;
        case eOpenMode::WriteCreated: m = "r+b"; break;
    }
    std::FILE* f = nullptr;
#if defined(_WIN32)
    // The UTF-8 name through the wide API; the narrow one would read it in the system code page.
    if (mode == eOpenMode::CreateNew) {
        // The system's C runtime knows no "x" mode: create exclusively with _wopen instead.
        const int fd = _wopen(WideFromUtf8(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                              _S_IREAD | _S_IWRITE);
        if (fd < 0) return nullptr;
        f = _wfdopen(fd, L"wb");
        if (!f) _close(fd);
    } else {
        const std::wstring wideMode(m, m + std::char_traits<char>::length(m));
        f = _wfopen(WideFromUtf8(path).c_str(), wideMode.c_str());
    }
#else
    if (mode == eOpenMode::Read || mode == eOpenMode::ReadWrite) {
        // An existing file to read is opened without waiting (a FIFO would hold the open until
        // some program writes to it) and is taken only when it is no FIFO or socket: every
        // command reads files whole and at offsets, which such a file cannot give.
        const int fd = ::open(path.c_str(), (mode == eOpenMode::Read ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return nullptr;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
            ::close(fd);
            errno = EINVAL;
            return nullptr;
        }
        // A device reads as the caller expects only when blocking; a plain file ignores the flag.
        if (!S_ISREG(st.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        f = ::fdopen(fd, m);
        if (!f) ::close(fd);
    } else {
        f = std::fopen(path.c_str(), m);
    }
#endif
    if (!f) return nullptr;
    std::unique_ptr<cFileSource> source(new cFileSource(f));
    // A buffer of our own, given before the first access: the stream would otherwise ask
    // the system for the file's block size at that access, one call more for every file
    // opened (the texture import opens thousands).
    source->m_buffer.reset(new char[kBufferBytes]);
    if (std::setvbuf(f, source->m_buffer.get(), _IOFBF, kBufferBytes) != 0) source->m_buffer.reset();
    return source;
}

cFileSource::~cFileSource() {
    if (m_file) std::fclose(m_file);
}

bool cFileSource::Close() {
    if (!m_file) return !m_failed;
    const bool flushed = Flush();
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    return flushed && closed;
}

bool cFileSource::At(uint64_t offset, bool forWrite) {
    if (offset > uint64_t(INT64_MAX)) return false;
    // C streams need a positioning call between a write and a read.
    const bool turning = forWrite ? m_lastWasRead : m_lastWasWrite;
    if (m_pos != int64_t(offset) || turning) {
        if (SeekTo(m_file, int64_t(offset), SEEK_SET) != 0) {
            m_pos = -1;
            return false;
        }
        m_pos = int64_t(offset);
    }
    m_lastWasWrite = forWrite;
    m_lastWasRead = !forWrite;
    return true;
}

size_t cFileSource::ReadAt(uint64_t offset, void* dst, size_t n) {
    if (n == 0) return 0;
#if defined(__unix__)
    // A large read goes straight to the system at its offset: one call instead of a seek and
    // the stream's two reads, and no copy through the stream's buffer. What the stream
    // still has to write goes first.
    if (n >= kDirectReadBytes && offset <= uint64_t(INT64_MAX) - n && (!m_lastWasWrite || Settle())) {
        m_pos = -1;  // the stream positions afresh at its next access
        m_lastWasWrite = m_lastWasRead = false;
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::pread(fileno(m_file), static_cast<uint8_t*>(dst) + got, n - got, off_t(offset + got));
            if (r > 0) {
                got += size_t(r);
            } else if (r == 0) {
                break;
            } else if (errno != EINTR) {
                m_failed = true;
                break;
            }
        }
        return got;
    }
#endif
    if (!At(offset, false)) {
        m_failed = true;
        return 0;
    }
    const size_t got = std::fread(dst, 1, n, m_file);
    m_pos += int64_t(got);
    if (got < n) {
        if (std::ferror(m_file)) m_failed = true;
        // The end (or an error) is sticky in the stream until it is positioned again.
        m_pos = -1;
    }
    return got;
}

namespace {
// The system's error of the last write of this thread that failed (0: none since the last
// ClearWriteError), for the reason a message gives after its own text.
thread_local int t_writeErrno = 0;
void NoteWriteError() {
    if (errno != 0) t_writeErrno = errno;
}
}  // namespace

void ClearWriteError() { t_writeErrno = 0; }

std::string LastWriteError() { return t_writeErrno == 0 ? std::string() : std::strerror(t_writeErrno); }

size_t cFileSource::WriteAt(uint64_t offset, const void* src, size_t n) {
    if (n == 0) return 0;
    if (!At(offset, true)) {
        m_failed = true;
        return 0;
    }
    const size_t put = std::fwrite(src, 1, n, m_file);
    m_pos += int64_t(put);
    if (put < n) {
        NoteWriteError();
        m_failed = true;
        m_pos = -1;
    }
    return put;
}

int64_t cFileSource::Length() {
#if defined(__unix__)
    // What the stream still buffers goes out first, so that it counts.
    if (m_lastWasWrite && std::fflush(m_file) != 0) {
        m_failed = true;
        return -1;
    }
    struct stat st {};
    if (::fstat(fileno(m_file), &st) != 0) return -1;
    return int64_t(st.st_size);
#else
    if (SeekTo(m_file, 0, SEEK_END) != 0) {
        m_pos = -1;
        return -1;
    }
    m_pos = Position(m_file);
    m_lastWasRead = m_lastWasWrite = false;
    return m_pos;
#endif
}

bool cFileSource::Flush() {
    if (std::fflush(m_file) != 0) {
        NoteWriteError();
        m_failed = true;
        return false;
    }
    return !m_failed;
}

bool cFileSource::Sync() {
    if (!Flush()) return false;
#if defined(_WIN32)
    return _commit(_fileno(m_file)) == 0;
#else
    const int fd = fileno(m_file);
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            NoteWriteError();
            return false;
        }
    }
    return true;
#endif
}

bool cFileSource::Settle() {
    if (std::fflush(m_file) != 0) {
        m_failed = true;
        return false;
    }
    // The kernel works behind the stream's back: the next access positions afresh.
    m_pos = -1;
    return true;
}

void cFileSource::AdviseSequential() {
#if defined(__linux__)
    // A larger read-ahead when the file is not in the cache yet.
    posix_fadvise(fileno(m_file), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

void cFileSource::StartWriteback() {
    if (std::fflush(m_file) != 0) {
        m_failed = true;
        return;
    }
#if defined(__linux__)
    // Asks for the dirty pages to be written; returns without waiting for them.
    sync_file_range(fileno(m_file), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

std::unique_ptr<cByteStore> cFileSource::OpenAgain() {
#if defined(__linux__)
    const std::string self = "/proc/self/fd/" + std::to_string(fileno(m_file));
    const int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<cFileSource>(new cFileSource(f));
#elif defined(_WIN32)
    // A second handle of the same open file, for reading, sharing it as the first does.
    const HANDLE mine = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(m_file)));
    if (mine == INVALID_HANDLE_VALUE) return nullptr;
    const HANDLE again =
        ReOpenFile(mine, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (again == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(again), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(again);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "rb");
    if (!f) {
        _close(fd);
        return nullptr;
    }
    return std::unique_ptr<cFileSource>(new cFileSource(f));
#else
    return nullptr;
#endif
}

int64_t cFileSource::CopyChunkFrom(cByteSource& src, uint64_t from, uint64_t to, size_t n) {
#if defined(__linux__)
    auto* file = dynamic_cast<cFileSource*>(&src);
    if (!file || file == this) return kNoDirectCopy;
    if (from > uint64_t(INT64_MAX) || to > uint64_t(INT64_MAX)) return kCopyFailed;
    // Bytes the streams still hold go out first; the target's buffered reads would be stale.
    if ((file->m_lastWasWrite && !file->Settle()) || !Settle()) return kCopyFailed;
    loff_t in = loff_t(from), out = loff_t(to);
    for (;;) {
        const ssize_t r = copy_file_range(fileno(file->m_file), &in, fileno(m_file), &out, n, 0);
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
    // Through the descriptor's entry in /proc, which needs no special right (AT_EMPTY_PATH does).
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    ec = std::error_code(errno, std::generic_category());
#else
    ec = std::make_error_code(std::errc::operation_not_supported);
#endif
    return false;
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
