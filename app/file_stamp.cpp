#include "app/file_stamp.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/binary_file.h"
#include "core/content_hash.h"
#include "core/file_path.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace quillon {

namespace fs = std::filesystem;

tFileIdentity IdentityOf(const std::string& path) {
    tFileIdentity id;
#if defined(_WIN32)
    std::error_code ec;
    const auto size = fs::file_size(PathFromUtf8(path), ec);
    if (ec) return id;
    id.known = true;
    id.size = uint64_t(size);
    const auto time = fs::last_write_time(PathFromUtf8(path), ec);
    if (!ec) id.mtimeNs = int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return id;
    id.known = true;
    id.device = uint64_t(st.st_dev);
    id.inode = uint64_t(st.st_ino);
    id.size = uint64_t(st.st_size);
    id.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
#endif
    return id;
}

bool cFileStamp::HashHead(const std::string& path, uint64_t headBytes, uint64_t size, std::string& hex) {
    hex.clear();
    uint64_t n = std::min(headBytes, size);
    if (n == 0) return true;
    // A handle of its own: the document's stream may hold bytes of its own in its buffer.
    cBinaryFile file(path, cBinaryFile::eMode::Read);
    if (!file.IsOpen()) return false;
    std::vector<uint8_t> buf(size_t(std::min<uint64_t>(n, uint64_t(1) << 20)));
    cContentHash hash;
    while (n > 0) {
        const size_t part = size_t(std::min<uint64_t>(n, buf.size()));
        if (file.Read(buf.data(), part) != part) return false;
        hash.Add(buf.data(), part);
        n -= part;
    }
    hex = hash.Hex();
    return true;
}

bool cFileStamp::Take(const std::string& path, uint64_t headBytes) {
    m_path = path;
    m_headBytes = headBytes;
    m_identity = IdentityOf(path);
    m_known = m_identity.known && HashHead(path, headBytes, m_identity.size, m_headHash);
    return m_known;
}

cFileStamp::eCheck cFileStamp::Check() const {
    if (!m_known) return eCheck::Unreadable;
    const tFileIdentity now = IdentityOf(m_path);
    if (!now.known || now.device != m_identity.device || now.inode != m_identity.inode ||
        now.size != m_identity.size || now.mtimeNs != m_identity.mtimeNs)
        return eCheck::Changed;
    // The same size and time can hide a change: a write within the clock's resolution, or a
    // program that puts the old time back. The first bytes hold the offsets a write uses.
    std::string hex;
    if (!HashHead(m_path, m_headBytes, now.size, hex)) return eCheck::Unreadable;
    return hex == m_headHash ? eCheck::Same : eCheck::Changed;
}

}  // namespace quillon
