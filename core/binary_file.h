// cBinaryFile: the one RAII wrapper for a buffered binary file with 64-bit positioning.
// The object that opens a file owns it and closes it (on Close or destruction);
// format classes only borrow a cBinaryFile& and never close it.
//
// For tests, every instance reports to cFaultInjector, which can be told to make the
// Nth open, read, write, seek, flush or close fail, or to behave like a full disk after a
// byte budget; the atomic writes (core/atomic_file.h) report their syncs and renames to it.
// While cWriteJournal is on, every write is recorded there, and in a dry run kept from the
// disk.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace quillon {

class cBinaryFile {
public:
    enum class eMode {
        Read,        // existing file, read only
        ReadWrite,   // existing file, read and write
        Create,      // create or truncate, write only
        CreateRW,    // create or truncate, read and write
        CreateNew    // create a file that does not exist yet, write only (fails when it exists)
    };

    cBinaryFile() = default;
    cBinaryFile(const std::string& path, eMode mode) { Open(path, mode); }
    ~cBinaryFile() { Close(); }
    cBinaryFile(const cBinaryFile&) = delete;
    cBinaryFile& operator=(const cBinaryFile&) = delete;
    cBinaryFile(cBinaryFile&& other) noexcept;
    cBinaryFile& operator=(cBinaryFile&& other) noexcept;

    bool Open(const std::string& path, eMode mode);
    // Closes the file; returns false when buffered data could not be written out.
    bool Close();
    bool IsOpen() const { return m_file != nullptr || m_sink; }
    const std::string& Path() const { return m_path; }

    // Reads up to n bytes; returns the number read (short at the end or on error).
    size_t Read(void* dst, size_t n);
    // Writes n bytes; returns the number written (short when the write failed).
    size_t Write(const void* src, size_t n);
    // Absolute positioning; false on failure (a negative position, a closed file).
    bool Seek(int64_t pos);
    bool SeekEnd();
    int64_t Tell();
    // Length of the file; leaves the position unchanged. -1 on failure.
    int64_t Length();
    bool Flush();
    // True after a read or write error (not set by reaching the end).
    bool Failed() const { return m_failed; }
    // The underlying C stream (null when closed), for platform fast paths that flush and
    // position through this object around their own work. Null as well while the write
    // journal records this file or keeps it from the disk: its bytes must pass through Read
    // and Write then.
    std::FILE* Handle() const { return m_journal < 0 ? m_file : nullptr; }
    // The C stream for forcing written bytes to the disk (which writes none of its own), also
    // while the journal records the file; null in a dry run, which has nothing on the disk.
    std::FILE* SyncHandle() const { return DryRun() ? nullptr : m_file; }
    // A dry run keeps this file's writes from the disk (cWriteJournal).
    bool DryRun() const { return m_sink || m_dry; }

private:
    bool Journaled() const { return m_journal >= 0; }
    bool OpenDry(const std::string& path, eMode mode);
    size_t ReadDry(void* dst, size_t n);

    std::FILE* m_file = nullptr;
    std::string m_path;
    bool m_failed = false;
    bool m_lastWasWrite = false;
    bool m_lastWasRead = false;
    // The journal's record of this file (-1: none). In a dry run a file opened to be written
    // in place is opened for reading only (m_file); a file to be created is not created at
    // all: m_sink is set and only a position and a length are kept.
    int m_journal = -1;
    bool m_dry = false;
    bool m_dryReadOnly = false;  // a dry-run file opened for reading: it takes no writes
    bool m_sink = false;
    uint64_t m_sinkPos = 0;
    uint64_t m_diskLength = 0;  // of a dry-run file, as opened
};

// Test-only switchboard for failures. Counters are global and not thread-safe:
// the program has one thread.
class cFaultInjector {
public:
    enum eOp { Open = 0, Read = 1, Write = 2, Seek = 3, Flush = 4, Close = 5, Sync = 6, Rename = 7, OpCount = 8 };

    // Make the nth call (1-based, counted from now) of op fail. 0 disarms.
    static void FailNth(eOp op, long n);
    // After `bytes` more bytes have been written, every write comes up short (ENOSPC).
    static void DiskFullAfter(long long bytes);
    // Clears all plans and counters.
    static void Reset();
    // Number of calls of op since the last Reset.
    static long Calls(eOp op);
    static bool Active();

    // Runs hook after every write that reached a stream, with the number of such writes
    // since it was set; nullptr removes it (so does Reset). While one is set the fault paths
    // are active, so that every copy goes through such writes. quillon-cli's crash test
    // stops the program from it at a chosen write.
    using tWriteHook = void (*)(long writes);
    static void SetWriteHook(tWriteHook hook);

    // Used by cBinaryFile.
    static bool ShouldFail(eOp op);
    static size_t AllowWrite(size_t n);
    static void Wrote();
};

}  // namespace quillon
