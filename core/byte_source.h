// Bytes read and bytes written at an offset (no shared position to keep track of).
//
// cByteSource: what the readers take: reads at an offset, the length, whether a read
// failed, a hint for reading front to back, and a second source on the same bytes for
// another thread. cByteSink: what the writers take: writes at an offset, flush, sync, close,
// the start of the writeback, and the target side of a copy done by the system. cByteStore
// is both, as a file open for reading and writing is: a file on disk (cBinaryFile and the
// cFileSource behind it, core/binary_file.h) and bytes in memory (cMemorySource) are stores;
// bytes the caller keeps (cByteView, below) are a source only. Tests wrap either to count
// or fail calls.
//
// A reader or writer borrows what it is given and never closes it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quillon {

class cByteStore;

class cByteSource {
public:
    virtual ~cByteSource() = default;

    // Reads up to n bytes at offset; returns the number read, short at the end of the
    // source or on a read error (Failed() then says which).
    virtual size_t ReadAt(uint64_t offset, void* dst, size_t n) = 0;
    // The length in bytes; -1 when it cannot be found.
    virtual int64_t Length() = 0;
    // True after a read or write error (reaching the end is not one).
    virtual bool Failed() const = 0;
    // A hint that the source is about to be read from front to back.
    virtual void AdviseSequential() {}
    // Another source on the same bytes, opened for reading with a position of its own, so
    // that another thread can read them at the same time as this one (a file: opened again
    // read only, so its writes fail); nullptr where there is no such way (the caller then
    // reads through this one alone).
    virtual std::unique_ptr<cByteStore> OpenAgain();
};

class cByteSink {
public:
    // What CopyChunkFrom returns besides a count of bytes.
    static constexpr int64_t kCopyFailed = -1;    // the copy failed; errno says why
    static constexpr int64_t kNoDirectCopy = -2;  // this pair cannot copy directly

    virtual ~cByteSink() = default;

    // Writes n bytes at offset; returns the number written, short when the write failed.
    virtual size_t WriteAt(uint64_t offset, const void* src, size_t n) = 0;
    // Puts out what is buffered; false when that or an earlier write failed.
    virtual bool Flush() = 0;
    // Flush, and then forces the bytes to the disk where there is one. False on failure.
    virtual bool Sync() { return Flush(); }
    // What is left of Sync when the whole file system the file lies on was just forced to the
    // disk (a batch of new files syncs it once for all of them): whether the file's own
    // writes went well. False on failure.
    virtual bool SyncedAlong() { return Flush(); }
    // Flush, and then lets go of what is behind the sink (a file is closed); false when
    // either fails or an earlier write failed. Only destruction may follow.
    virtual bool Close() { return Flush(); }
    // Puts out what is buffered and lets the system start writing the bytes to the disk
    // without waiting for them: a later Sync then waits only for what is still on its way.
    // A hint; where there is no such thing it does nothing.
    virtual void StartWriteback() {}

    // One step of a copy done by the system, without passing through a buffer of ours: up
    // to n bytes at `from` of src to `to` of this sink. Returns the bytes copied (0 at the
    // end of src), kCopyFailed, or kNoDirectCopy when this pair has no such way (the
    // default; the copier then reads and writes).
    virtual int64_t CopyChunkFrom(cByteSource& src, uint64_t from, uint64_t to, size_t n) {
        (void)src, (void)from, (void)to, (void)n;
        return kNoDirectCopy;
    }
};

// Bytes that are read and written: a source and a sink on the same bytes.
class cByteStore : public cByteSource, public cByteSink {};

// Bytes in memory. Writes past the end make the bytes longer (a gap is filled with zeros);
// a write that cannot get the memory comes up short and counts as a failure.
class cMemorySource final : public cByteStore {
public:
    cMemorySource() = default;
    explicit cMemorySource(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    cMemorySource(const uint8_t* data, size_t size) : m_bytes(data, data + size) {}

    size_t ReadAt(uint64_t offset, void* dst, size_t n) override;
    size_t WriteAt(uint64_t offset, const void* src, size_t n) override;
    int64_t Length() override { return int64_t(m_bytes.size()); }
    bool Flush() override { return !m_failed; }
    bool Failed() const override { return m_failed; }

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    bool m_failed = false;
};

// Bytes in memory that the caller keeps (and keeps unchanged) while the view is read.
class cByteView final : public cByteSource {
public:
    explicit cByteView(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    size_t ReadAt(uint64_t offset, void* dst, size_t n) override;
    int64_t Length() override { return int64_t(m_bytes.size()); }
    bool Failed() const override { return false; }

private:
    std::span<const uint8_t> m_bytes;
};

}  // namespace quillon
