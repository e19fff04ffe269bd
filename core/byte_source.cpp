#include "core/byte_source.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quillon {

size_t cMemorySource::ReadAt(uint64_t offset, void* dst, size_t n) {
    if (offset >= m_bytes.size() || n == 0) return 0;
    const size_t got = size_t(std::min<uint64_t>(n, m_bytes.size() - offset));
    std::memcpy(dst, m_bytes.data() + offset, got);
    return got;
}

size_t cByteView::ReadAt(uint64_t offset, void* dst, size_t n) {
    if (offset >= m_bytes.size() || n == 0) return 0;
    const size_t got = size_t(std::min<uint64_t>(n, m_bytes.size() - offset));
    std::memcpy(dst, m_bytes.data() + offset, got);
    return got;
}

size_t cMemorySource::WriteAt(uint64_t offset, const void* src, size_t n) {
    if (n == 0) return 0;
    if (offset > m_bytes.max_size() || n > m_bytes.max_size() - offset) {
        m_failed = true;
        return 0;
    }
    const size_t end = size_t(offset) + n;
    if (end > m_bytes.size()) {
        try {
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
