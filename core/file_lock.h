// cFileLock: one writer at a time per file, across processes.
//
// Every command that writes into a file in place holds this lock on it from before its
// undo record is begun until after its last byte and its history entry are written. A
// second writer of the same file waits a short, bounded time for the first to finish and is
// then refused; readers take no lock and are never held up.
//
// POSIX: flock on a descriptor of the lock's own. Such a lock belongs to that open file (not
// to the process, as the classic fcntl locks do, which go when ANY descriptor of the file is
// closed), so the document's own stream and the history's reads can open and close the
// file freely. The system drops it when the process ends, however it ends. Two cFileLocks of
// one process on one file exclude each other as two processes do.
// Windows: LockFileEx on one byte far past the end of any real file, on a handle of the
// lock's own that shares everything (readers, writers and a rename over the file still work);
// the system drops it with the process too.
//
// Only writers that take the lock are held off: it is advisory.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace quillon {

class cFileLock {
public:
    enum class eResult {
        Locked,  // held until Unlock or destruction
        Busy,    // another writer held it for the whole wait
        Failed,  // the file cannot be opened, or the file system has no locks: Error() tells
    };

    cFileLock() = default;
    ~cFileLock() { Unlock(); }
    cFileLock(const cFileLock&) = delete;
    cFileLock& operator=(const cFileLock&) = delete;
    cFileLock(cFileLock&& other) noexcept;
    cFileLock& operator=(cFileLock&& other) noexcept;

    // Takes the lock on the file at path, waiting up to wait for another holder to let go.
    // The lock is on the file that path names when it is taken: a file that was replaced
    // (renamed over) while this one waited is let go of, and the new one locked instead.
    eResult Lock(const std::string& path, std::chrono::milliseconds wait = DefaultWait());
    void Unlock();
    bool Locked() const;
    const std::string& Error() const { return m_error; }

    // Whether a file can be replaced (renamed over) while another program has it open, as
    // on POSIX systems: a writer that replaces a file then takes its lock around the rename,
    // so that it never replaces the file under an in-place writer. On Windows the system
    // itself refuses to replace a file that is open, the lock's own handle included.
#if defined(_WIN32)
    static constexpr bool kReplaceableWhileOpen = false;
#else
    static constexpr bool kReplaceableWhileOpen = true;
#endif

    // How long a writer waits for another: 5 s, or QUILLON_LOCK_WAIT_MS milliseconds when
    // that is set (the tests shorten it).
    static std::chrono::milliseconds DefaultWait();

private:
#if defined(_WIN32)
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
    std::string m_error;
};

}  // namespace quillon
