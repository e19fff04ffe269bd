// Files on disk as byte stores (sources and sinks, core/byte_source.h).
//
// cBinaryFile: the one RAII wrapper for an open binary file, with a 64-bit position for
// the code that reads and writes in order (Read, Write, Seek) besides the positioned calls
// of cByteSource and cByteSink. The object that opens a file owns it and closes it (on Close or
// destruction); format classes only borrow it, as a cBinaryFile&, a cByteSource& (to read) or a
// cByteSink& (to write).
//
// cFileSource: the file behind a cBinaryFile: the system's descriptor, read and written at
// offsets, with a small buffer that gathers runs of small reads or writes. It keeps no C
// stream: the C library keeps its streams in one list that every open and close walks
// under a lock, which made a batch of thousands of open files slow. Between two files it
// copies through the kernel (copy_file_range on Linux), one chunk per call, so that whatever
// wraps either side sees every chunk of such a copy.
//
// cFileOpener: where cBinaryFile gets its file. The program opens files on disk; a test
// may put an opener of its own in place to wrap every file a command opens. While the write
// journal is on, cBinaryFile takes its file from the journal (core/write_journal.h), which
// opens it through the opener and records (or, in a dry run, keeps) what is written.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include "core/byte_source.h"

namespace quillon {

enum class eOpenMode {
    Read,        // existing file, read only
    ReadWrite,   // existing file, read and write
    Create,      // create or truncate, write only
    CreateRW,    // create or truncate, read and write
    CreateNew,   // create a file that does not exist yet, write only (fails when it exists)
    // A file this program has just created, empty, and writes as a new file: read and
    // write, not truncated again (ext4 takes a file cut to nothing for a file being replaced
    // and writes it out at its close, in the closing thread)
    WriteCreated
};

class cFileSource final : public cByteStore {
public:
    // The file opened in mode; nullptr when it cannot be opened (errno says why).
    static std::unique_ptr<cFileSource> Open(const std::string& path, eOpenMode mode);
    // The file open as descriptor fd, which the source then owns and closes (POSIX); nullptr
    // for a descriptor that is not open.
    static std::unique_ptr<cFileSource> Adopt(int fd);
    ~cFileSource() override;
    cFileSource(const cFileSource&) = delete;
    cFileSource& operator=(const cFileSource&) = delete;

    size_t ReadAt(uint64_t offset, void* dst, size_t n) override;
    size_t WriteAt(uint64_t offset, const void* src, size_t n) override;
    int64_t Length() override;
    bool Flush() override;
    bool Sync() override;
    // Puts out what is buffered and closes; a failure of either (a write the system could
    // not finish) or of an earlier write counts.
    bool Close() override;
    bool Failed() const override { return m_failed; }
    // A direct copy when src is a cFileSource too (kNoDirectCopy otherwise, and where
    // the kernel cannot copy between the two files).
    int64_t CopyChunkFrom(cByteSource& src, uint64_t from, uint64_t to, size_t n) override;
    void AdviseSequential() override;
    void StartWriteback() override;
    // The same open file once more (through its descriptor's entry in /proc on Linux, its
    // handle on Windows: it is this file even when its name now stands for another).
    std::unique_ptr<cByteStore> OpenAgain() override;

private:
    explicit cFileSource(int fd) : m_fd(fd) {}
    // Writes out the buffered bytes (the buffer is empty afterwards, whatever happened);
    // false when that failed.
    bool PutOut();
    // Empties the buffer: its writes put out, its reads dropped. False when a write failed.
    bool Settle();
    // The system's reads and writes at an offset, whole or short at the end or on a failure.
    size_t ReadDirect(uint64_t offset, void* dst, size_t n);
    size_t WriteDirect(uint64_t offset, const void* src, size_t n);

    // Reads and writes smaller than this go through the buffer: a run of small writes (a
    // header, then its fields) becomes one system call, and so does a run of small reads
    // (a parser's fields) from one place. Larger ones go straight to the system.
    static constexpr size_t kBufferBytes = 4096;
    enum class eHeld { Nothing, Reads, Writes };
    int m_fd;
    std::unique_ptr<uint8_t[]> m_buffer;  // made at the first access that needs it
    eHeld m_held = eHeld::Nothing;
    uint64_t m_heldAt = 0;  // the offset of the buffer's first byte
    size_t m_heldBytes = 0;
    bool m_failed = false;
};

// The system's reason (strerror) for the last write, flush or sync of a file that failed on
// this thread since ClearWriteError; empty when none did. A command that reports a failed
// write adds it after its own message (a full disk: "No space left on device").
void ClearWriteError();
std::string LastWriteError();

class cFileOpener {
public:
    virtual ~cFileOpener() = default;
    // The file, or nullptr when it cannot be opened (errno says why).
    virtual std::unique_ptr<cByteStore> Open(const std::string& path, eOpenMode mode) = 0;

    // Renames from to to (replacing to), as std::filesystem::rename does; false with ec set
    // when that fails. Files on disk are renamed so; a test's opener may fail it.
    virtual bool Rename(const std::string& from, const std::string& to, std::error_code& ec);

    // Gives the unnamed file open as fd (Linux: created with O_TMPFILE) the name to, which
    // must be free; false with ec set when that fails (EEXIST: the name is taken). Files on
    // disk are linked so; a test's opener may fail it.
    virtual bool Link(int fd, const std::string& to, std::error_code& ec);

    // The file open as descriptor fd (which stays the caller's), as a store opened in mode;
    // nullptr when that cannot be done (errno says why). Files on disk take a descriptor of
    // their own for the same open file; by default the file is opened through Open, by its
    // entry in /proc (Linux), so that a test's opener wraps it as any other.
    virtual std::unique_ptr<cByteStore> OpenDescriptor(int fd, eOpenMode mode);

    // The opener in use: files on disk unless another was put in place.
    static cFileOpener& Current();
    // Puts opener in place (nullptr: files on disk again); returns the one it replaces.
    // Files opened before keep the source they were opened with.
    static cFileOpener* Replace(cFileOpener* opener);
};

class cBinaryFile final : public cByteStore {
public:
    using eMode = eOpenMode;

    cBinaryFile() = default;
    cBinaryFile(const std::string& path, eMode mode) { Open(path, mode); }
    ~cBinaryFile() override { Close(); }
    cBinaryFile(const cBinaryFile&) = delete;
    cBinaryFile& operator=(const cBinaryFile&) = delete;
    cBinaryFile(cBinaryFile&& other) noexcept;
    cBinaryFile& operator=(cBinaryFile&& other) noexcept;

    bool Open(const std::string& path, eMode mode);
    // The file open as descriptor fd (which stays the caller's), through the opener in use;
    // path is the name Path() gives. False when it cannot be opened (errno says why).
    bool OpenDescriptor(int fd, const std::string& path, eMode mode);
    // Closes the file; returns false when buffered data could not be written out, or an
    // earlier write failed.
    bool Close() override;
    bool IsOpen() const { return m_source != nullptr; }
    const std::string& Path() const { return m_path; }

    // In order, from the position: reads up to n bytes and returns the number read (short
    // at the end or on error); writes n bytes and returns the number written (short when
    // the write failed). Both move the position by the bytes done.
    size_t Read(void* dst, size_t n);
    size_t Write(const void* src, size_t n);
    // Absolute positioning; false on a negative position or a closed file.
    bool Seek(int64_t pos);
    bool SeekEnd();
    int64_t Tell() const { return m_source ? int64_t(m_pos) : -1; }

    // cByteSource and cByteSink: the file itself, whatever the position (which they leave
    // as it is).
    size_t ReadAt(uint64_t offset, void* dst, size_t n) override;
    size_t WriteAt(uint64_t offset, const void* src, size_t n) override;
    int64_t Length() override { return m_source ? m_source->Length() : -1; }
    bool Flush() override { return m_source && m_source->Flush(); }
    bool Sync() override { return m_source && m_source->Sync(); }
    bool SyncedAlong() override { return m_source && m_source->SyncedAlong(); }
    bool Failed() const override { return m_source && m_source->Failed(); }
    int64_t CopyChunkFrom(cByteSource& src, uint64_t from, uint64_t to, size_t n) override;
    void AdviseSequential() override {
        if (m_source) m_source->AdviseSequential();
    }
    void StartWriteback() override {
        if (m_source) m_source->StartWriteback();
    }
    std::unique_ptr<cByteStore> OpenAgain() override { return m_source ? m_source->OpenAgain() : nullptr; }
    // The same as a cBinaryFile of the same path, for reading at its position; not open
    // where the source cannot be opened again.
    cBinaryFile OpenAgainForReading();

private:
    std::unique_ptr<cByteStore> m_source;
    std::string m_path;
    uint64_t m_pos = 0;
};

}  // namespace quillon
