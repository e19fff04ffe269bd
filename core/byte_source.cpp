/*
 * Serves bytes in memory at offsets: both sources read through one clamped copy, and writes grow
 * the vector or set a lasting failure flag.
 */
#include "core/byte_source.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quillon {

namespace {
// Copies up to n of the bytes from offset on into dst; returns how many.
size_t ReadFrom(std::span<const uint8_t> bytes, uint64_t offset, void* dst, size_t n) {
    if (offset >= bytes.size() || n == 0) return 0;
    // With 10 bytes held, offset 8 and n 5 copy min(5, 2) = 2.
    const size_t got = size_t(std::min<uint64_t>(n, bytes.size() - offset));
    std::memcpy(dst, bytes.data() + offset, got);
    return got;
}
}  // namespace

std::unique_ptr<cByteStore> cByteSource::OpenAgain() { return nullptr; }

size_t cMemorySource::ReadAt(uint64_t offset, void* dst, size_t n) { return ReadFrom(m_bytes, offset, dst, n); }

size_t cByteView::ReadAt(uint64_t offset, void* dst, size_t n) { return ReadFrom(m_bytes, offset, dst, n); }

size_t cMemorySource::WriteAt(uint64_t offset, const void* src, size_t n) {
    if (n == 0) return 0;
    // Subtracting avoids a wrapping offset + n, and keeps the cast below lossless.
    if (offset > m_bytes.max_size() || n > m_bytes.max_size() - offset) {
        m_failed = true;
        return 0;
    }
    const size_t end = size_t(offset) + n;
    if (end > m_bytes.size()) {
        try {
            // Writing 3 bytes at 12 into 10 gives end 15, with bytes 10 and 11 zero.
            m_bytes.resize(end, 0);
        } catch (const std::bad_alloc&) {
            m_failed = true;
            return 0;
        }
    }
    std::memcpy(m_bytes.data() + offset, src, n);
    return n;
}

}  // namespace quillon
