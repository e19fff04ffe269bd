/*
 * Copies a byte range chunk by chunk through the sink's own direct copy when it is large enough,
 * otherwise through a reused buffer, and reports progress in done so callers can reposition their
 * files.
 */
#include "core/byte_copier.h"

#include <algorithm>

namespace quillon {

cCopier::eResult cCopier::Run(cByteSource& src, uint64_t from, cByteSink& dst, uint64_t to, uint64_t n,
                              uint64_t directAtLeast, uint64_t& done) {
    done = 0;
    if (n >= directAtLeast) {
        while (done < n) {
            const size_t part = size_t(std::min<uint64_t>(n - done, kDirectChunk));
            const int64_t r = dst.CopyChunkFrom(src, from + done, to + done, part);
            // Only a refusal of the first chunk leads to the buffer; after progress, the same code
            // counts as WriteFailed.
            if (r == cByteSink::kNoDirectCopy && done == 0) break;  // the buffer below does it
            if (r < 0) return eResult::WriteFailed;
            if (r == 0) return eResult::ReadShort;
            done += uint64_t(r);
        }
        if (done == n) return eResult::Ok;
    }
    while (done < n) {
        const size_t part = size_t(std::min<uint64_t>(n - done, kBuffer));
        if (m_buf.size() < part) m_buf.resize(part);
        const size_t got = src.ReadAt(from + done, m_buf.data(), part);
        if (got > 0 && dst.WriteAt(to + done, m_buf.data(), got) != got) return eResult::WriteFailed;
        // A short read's bytes are already written, so they count before ReadShort is returned.
        done += got;
        if (got != part) return eResult::ReadShort;
    }
    return eResult::Ok;
}

}  // namespace quillon
