// cCopier: copies bytes from a byte source to a byte sink, the one copy loop of the commands.
// Between two files the system copies (cByteSink::CopyChunkFrom), chunk by chunk, each
// chunk's result checked; otherwise, and where the system cannot, the bytes pass through a
// buffer of at most kBuffer bytes, grown only to the largest piece copied so far. One
// copier serves a whole command.
#pragma once
#include <cstdint>
#include <vector>

#include "core/binary_file.h"
#include "core/byte_source.h"

namespace quillon {

class cCopier {
public:
    enum class eResult { Ok, ReadShort, WriteFailed };
    static constexpr size_t kBuffer = size_t(1) << 20;
    // The largest chunk asked of the system in one call.
    static constexpr size_t kDirectChunk = size_t(1) << 30;
    // Below this a read and a buffered write cost less than a system copy.
    static constexpr uint64_t kDirectAtLeast = 16 * 1024;

    // Copies n bytes found at `from` of src to `to` of dst. ReadShort: src ended (or could
    // not be read) before n bytes; WriteFailed: a write, or a system copy, failed.
    eResult CopyAt(cByteSource& src, uint64_t from, cByteSink& dst, uint64_t to, uint64_t n) {
        uint64_t done = 0;
        return Run(src, from, dst, to, n, kDirectAtLeast, done);
    }
    // The same into a file whose position the caller knows to be `to`; dst is left after
    // the copied bytes. The many-object commands copy this way: with both offsets known,
    // each object costs one system call, and objects too small to be worth a system copy
    // go through the buffer.
    eResult CopyAt(cByteSource& src, uint64_t from, cBinaryFile& dst, uint64_t to, uint64_t n) {
        uint64_t done = 0;
        const eResult r = Run(src, from, dst, to, n, kDirectAtLeast, done);
        dst.Seek(int64_t(to + done));
        return r;
    }
    // Copies n bytes from src's position to dst's position, through the system whatever
    // the size; both are left after the bytes copied.
    eResult Copy(cBinaryFile& src, cBinaryFile& dst, uint64_t n) {
        const int64_t from = src.Tell(), to = dst.Tell();
        if (from < 0) return eResult::ReadShort;
        if (to < 0) return eResult::WriteFailed;
        uint64_t done = 0;
        const eResult r = Run(src, uint64_t(from), dst, uint64_t(to), n, 1, done);
        src.Seek(from + int64_t(done));
        dst.Seek(to + int64_t(done));
        return r;
    }

private:
    // done: the bytes written to dst.
    eResult Run(cByteSource& src, uint64_t from, cByteSink& dst, uint64_t to, uint64_t n, uint64_t directAtLeast,
                uint64_t& done);
    std::vector<uint8_t> m_buf;
};

}  // namespace quillon
