// Fault injection for tests. cFaultySource wraps a byte store and counts its reads and
// writes; cFaultInjector holds the counters of every such wrapper and can be told to make
// the Nth open, read, write, seek, flush, close, sync (the force to the disk) or rename
// fail, or to behave like a full disk after a byte budget. Every access of a byte source names its offset, so each counts as a seek (the
// positioning) followed by its read or write; a failing seek fails the access.
//
// Every file the test programs open goes through a cFaultySource: the support code puts an
// opener in place at start-up (cFileOpener, core/binary_file.h) that wraps each file it
// opens, so the walk reaches the files a command opens itself. A copy between two wrapped
// files is counted and failed chunk by chunk, as a read of the source and a write of the
// target, and what passes goes on to the kernel copy of the files behind them.
//
// Counters are global and guarded by a lock; the order of the calls is fixed only where
// they come from one thread (the tests run without I/O threads unless they test them, see core/io_threads.h).
#pragma once
#include <memory>

#include "core/binary_file.h"
#include "core/byte_source.h"

namespace quillon {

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
    // Chunks copied directly between two wrapped files (by the kernel) since the last Reset.
    static long DirectCopies();

    // Used by the wrappers: counts a call of op; true when it is to fail.
    static bool ShouldFail(eOp op);
    // How many of n bytes the disk still takes (taken from the budget).
    static size_t AllowWrite(size_t n);
    // Gives back bytes taken by AllowWrite that were not written after all.
    static void Refund(size_t n);
};

class cFaultySource final : public cByteStore {
public:
    explicit cFaultySource(std::unique_ptr<cByteStore> inner) : m_inner(std::move(inner)) {}

    size_t ReadAt(uint64_t offset, void* dst, size_t n) override;
    size_t WriteAt(uint64_t offset, const void* src, size_t n) override;
    int64_t Length() override { return m_inner->Length(); }
    // A failing flush leaves the bytes in the buffer behind, a failing sync them off the
    // disk, and both fail the source; a failing close still closes the file.
    bool Flush() override;
    bool Sync() override;
    // Counted and failed as a sync: it stands for the file's own force to the disk.
    bool SyncedAlong() override;
    bool Close() override;
    bool Failed() const override { return m_failed || m_inner->Failed(); }
    int64_t CopyChunkFrom(cByteSource& src, uint64_t from, uint64_t to, size_t n) override;
    void AdviseSequential() override { m_inner->AdviseSequential(); }
    void StartWriteback() override { m_inner->StartWriteback(); }
    // Counted as an open.
    std::unique_ptr<cByteStore> OpenAgain() override;

private:
    // Counts an access: a seek, then op. False when either is to fail, and then the
    // source is failed if markFailed.
    bool Access(cFaultInjector::eOp op, bool markFailed = true);

    std::unique_ptr<cByteStore> m_inner;
    bool m_failed = false;
};

}  // namespace quillon
