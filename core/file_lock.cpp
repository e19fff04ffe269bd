/*
 * Takes an exclusive lock on one existing file and keeps it through a handle or descriptor that
 * the object owns, with one version for Windows and one for POSIX. Lock lets go of what the object
 * held, opens the path, tries without blocking until the lock is granted or the deadline passes,
 * and then checks that the path still names the file it locked. If it does not, the work starts
 * again under the same deadline. The handle is stored only after that check, so Locked, Unlock and
 * the moves see a finished lock or none.
 */
#include "core/file_lock.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "core/file_path.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quillon {

namespace {

using tClock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kDefaultWait{5000};
// How often a waiting writer tries again.
constexpr std::chrono::milliseconds kRetry{20};

// Sleeps for the retry step or for the time left, whichever is shorter: with 7 ms left it asks for
// 7, not 20. The floor of 1 ms matters because the cast cuts 0.4 ms down to 0, which would make
// the caller's loop spin.
void Pause(tClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - tClock::now());
    std::this_thread::sleep_for(std::max(std::chrono::milliseconds(1), std::min(kRetry, left)));
}

}  // namespace

std::chrono::milliseconds cFileLock::DefaultWait() {
    const char* text = std::getenv("QUILLON_LOCK_WAIT_MS");
    if (!text || !*text) return kDefaultWait;
    char* end = nullptr;
    errno = 0;
    const long long ms = std::strtoll(text, &end, 10);
    // The whole text must be a number from 0 to 5000, so the variable can shorten the wait but not
    // lengthen it: "250" gives 250 ms, while "9000" and "250ms" give the default. 0 is accepted
    // and means one try without waiting.
    if (errno || *end || ms < 0 || ms > kDefaultWait.count()) return kDefaultWait;
    return std::chrono::milliseconds(ms);
}

// The members' initializers have already run, so the Unlock inside the assignment finds nothing to
// release.
cFileLock::cFileLock(cFileLock&& other) noexcept { *this = std::move(other); }

cFileLock& cFileLock::operator=(cFileLock&& other) noexcept {
    if (this != &other) {
        // The lock held here goes first, or its handle would be overwritten and leak. The exchange
        // below empties the other object, so its destructor does not release the lock that has
        // moved.
        Unlock();
#if defined(_WIN32)
        m_handle = std::exchange(other.m_handle, nullptr);
#else
        m_fd = std::exchange(other.m_fd, -1);
#endif
        m_error = std::move(other.m_error);
    }
    return *this;
}

#if defined(_WIN32)

namespace {
// The locked byte: far past the end of any file, so no read or write of the file meets it.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

std::string LastError() {
    // Read before any other system call, which could replace the code.
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n ? Utf8FromWide(text, n) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

// Fills the identity from the same fields as FileIdOf, since Lock compares the two results; change
// them together.
tFileId IdOfHandle(HANDLE h) {
    tFileId id;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info)) {
        id.known = true;
        id.device = info.dwVolumeSerialNumber;
        id.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    return id;
}
}  // namespace

bool cFileLock::Locked() const { return m_handle != nullptr; }

void cFileLock::Unlock() {
    if (!m_handle) return;
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    // The offset and length must be exactly those that Lock used. The explicit unlock comes before
    // the close because Windows does not promise how soon closing a handle frees its locks.
    UnlockFileEx(static_cast<HANDLE>(m_handle), 0, 1, 0, &at);
    CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
}

cFileLock::eResult cFileLock::Lock(const std::string& path, std::chrono::milliseconds wait) {
    Unlock();
    m_error.clear();
    // Set once, outside the loop, so that a file replaced again and again cannot extend the wait.
    const auto deadline = tClock::now() + wait;
    for (;;) {
        HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            m_error = path + " cannot be opened to lock it: " + LastError();
            return eResult::Failed;
        }
        bool got = false;
        for (;;) {
            OVERLAPPED at{};
            at.OffsetHigh = kLockOffsetHigh;
            if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
                got = true;
                break;
            }
            // These two codes mean that another holder has the byte; anything else will not pass
            // by waiting and ends as Failed.
            if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) {
                m_error = path + " cannot be locked: " + LastError();
                CloseHandle(h);
                return eResult::Failed;
            }
            // Tested after an attempt, so even a wait of 0 tries the lock once.
            if (tClock::now() >= deadline) break;
            Pause(deadline);
        }
        if (!got) {
            CloseHandle(h);
            return eResult::Busy;
        }
        if (IdOfHandle(h) == FileIdOf(path)) {
            m_handle = h;
            return eResult::Locked;
        }
        // Replaced while this writer waited: the lock of the old file guards nothing.
        OVERLAPPED at{};
        at.OffsetHigh = kLockOffsetHigh;
        UnlockFileEx(h, 0, 1, 0, &at);
        CloseHandle(h);
        if (tClock::now() >= deadline) return eResult::Busy;
    }
}

#else

bool cFileLock::Locked() const { return m_fd >= 0; }

void cFileLock::Unlock() {
    // Closing the lock's only descriptor lets go of the lock.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

// Works on an existing file only, as nothing here creates one. The descriptor is closed on exec,
// because a flock lasts as long as any copy of its descriptor and a started program would
// otherwise keep the lock.
cFileLock::eResult cFileLock::Lock(const std::string& path, std::chrono::milliseconds wait) {
    Unlock();
    m_error.clear();
    const auto deadline = tClock::now() + wait;
    for (;;) {
        // Any access does for flock; a file that may only be written is opened for writing.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            m_error = path + " cannot be opened to lock it: " + std::strerror(errno);
            return eResult::Failed;
        }
        struct stat held {};
        // Folders and devices are turned away here. The identity read now stays that of the open
        // file, whatever happens to its name later.
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            m_error = path + " is not a file";
            ::close(fd);
            return eResult::Failed;
        }
        bool got = false;
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                got = true;
                break;
            }
            // A signal broke off the call, which says nothing about the lock, so it is tried again
            // without a pause.
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) {
                m_error = path + " cannot be locked: " + std::strerror(errno);
                ::close(fd);
                return eResult::Failed;
            }
            if (tClock::now() >= deadline) break;
            Pause(deadline);
        }
        if (!got) {
            ::close(fd);
            return eResult::Busy;
        }
        struct stat named {};
        // Both device and inode must match, since inode numbers repeat across file systems. If the
        // name is gone, stat fails and the lock is dropped; with time left, the next open then
        // reports Failed.
        if (::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            m_fd = fd;
            return eResult::Locked;
        }
        // Replaced (or removed) while this writer waited: the lock of the old file guards
        // nothing; the file the name has now is locked instead.
        ::close(fd);
        if (tClock::now() >= deadline) return eResult::Busy;
    }
}

#endif

}  // namespace quillon
