#include "core/binary_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <utility>

#include "core/file_path.h"

#if defined(_WIN32)

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif
#endif

namespace quillon {

namespace {
// 64-bit positions on every platform: off_t is 32 bits wide on Windows.
#if defined(_WIN32)
int SeekTo(std::FILE* f, int64_t pos, int whence) { return _fseeki64(f, pos, whence); }
int64_t Position(std::FILE* f) { return _ftelli64(f); }
#else
int SeekTo(std::FILE* f, int64_t pos, int whence) { return fseeko(f, off_t(pos), whence); }
int64_t Position(std::FILE* f) { return int64_t(ftello(f)); }
#endif
}  // namespace

namespace {
struct tFaultState {
    std::array<long, cFaultInjector::OpCount> calls{};
    std::array<long, cFaultInjector::OpCount> failAt{};
    long long diskBudget = -1;  // -1: unlimited
    bool active = false;
};
tFaultState& State() {
    static tFaultState s;
    return s;
}
}  // namespace

void cFaultInjector::FailNth(eOp op, long n) {
    auto& s = State();
    s.failAt[op] = n > 0 ? s.calls[op] + n : 0;
    s.active = true;
}
void cFaultInjector::DiskFullAfter(long long bytes) {
    State().diskBudget = bytes;
    State().active = true;
}
void cFaultInjector::Reset() { State() = tFaultState{}; }
long cFaultInjector::Calls(eOp op) { return State().calls[op]; }
bool cFaultInjector::Active() { return State().active; }

bool cFaultInjector::ShouldFail(eOp op) {
    auto& s = State();
    ++s.calls[op];
    return s.failAt[op] != 0 && s.calls[op] == s.failAt[op];
}
size_t cFaultInjector::AllowWrite(size_t n) {
    auto& s = State();
    if (s.diskBudget < 0) return n;
    size_t allowed = size_t(s.diskBudget) < n ? size_t(s.diskBudget) : n;
    s.diskBudget -= (long long)allowed;
    return allowed;
}

cBinaryFile::cBinaryFile(cBinaryFile&& other) noexcept { *this = std::move(other); }

cBinaryFile& cBinaryFile::operator=(cBinaryFile&& other) noexcept {
    if (this != &other) {
        Close();
        m_file = std::exchange(other.m_file, nullptr);
        m_path = std::move(other.m_path);
        m_failed = other.m_failed;
        m_lastWasWrite = other.m_lastWasWrite;
        m_lastWasRead = other.m_lastWasRead;
        m_journal = std::exchange(other.m_journal, -1);
        m_dry = std::exchange(other.m_dry, false);
        m_dryReadOnly = other.m_dryReadOnly;
        m_sink = std::exchange(other.m_sink, false);
        m_sinkPos = other.m_sinkPos;
        m_diskLength = other.m_diskLength;
    }
    return *this;
}

bool cBinaryFile::Open(const std::string& path, eMode mode) {
    Close();
    m_diskLength = 0;
    m_failed = false;
    m_lastWasRead = m_lastWasWrite = false;
    if (cFaultInjector::ShouldFail(cFaultInjector::Open)) {
        errno = EIO;
        return false;
    }
    if (cWriteJournal::DryRun()) return OpenDry(path, mode);
    // Always binary: no line-end translation on Windows.
    const char* m = "rb";
    switch (mode) {
        case eMode::Read: m = "rb"; break;
        case eMode::ReadWrite: m = "r+b"; break;
        case eMode::Create: m = "wb"; break;
        case eMode::CreateRW: m = "w+b"; break;
        case eMode::CreateNew: m = "wbx"; break;
    }
#if defined(_WIN32)
    // The UTF-8 name through the wide API; the narrow one would read it in the system code page.
    if (mode == eMode::CreateNew) {
        // The system's C runtime knows no "x" mode: create exclusively with _wopen instead.
        const int fd = _wopen(WideFromUtf8(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                              _S_IREAD | _S_IWRITE);
        if (fd < 0) return false;
        m_file = _wfdopen(fd, L"wb");
        if (!m_file) _close(fd);
    } else {
        const std::wstring wideMode(m, m + std::char_traits<char>::length(m));
        m_file = _wfopen(WideFromUtf8(path).c_str(), wideMode.c_str());
    }
#else
    m_file = std::fopen(path.c_str(), m);
#endif
    if (!m_file) return false;
    m_path = path;
    if (mode != eMode::Read && cWriteJournal::Active()) m_journal = cWriteJournal::Attach(path, mode != eMode::ReadWrite);
    return true;
}

bool cBinaryFile::OpenDry(const std::string& path, eMode mode) {
    if (mode == eMode::Read || mode == eMode::ReadWrite) {
#if defined(_WIN32)
        m_file = _wfopen(WideFromUtf8(path).c_str(), L"rb");
#else
        m_file = std::fopen(path.c_str(), "rb");
#endif
        if (!m_file) {
            // A file this dry run created is on no disk: opened again, it is the same sink.
            const int made = cWriteJournal::Find(path);
            if (made < 0 || !cWriteJournal::Created(made)) return false;
            m_path = path;
            m_sink = true;
            m_sinkPos = 0;
            m_journal = made;
            return true;
        }
        m_path = path;
        m_journal = mode == eMode::ReadWrite ? cWriteJournal::Attach(path, false) : cWriteJournal::Find(path);
        m_dry = m_journal >= 0;
        m_dryReadOnly = mode == eMode::Read;
        if (m_dry) {
            if (SeekTo(m_file, 0, SEEK_END) == 0) m_diskLength = uint64_t(std::max<int64_t>(Position(m_file), 0));
            SeekTo(m_file, 0, SEEK_SET);
        }
        return true;
    }
    if (mode == eMode::CreateNew) {
        // Fails as the exclusive create would: the name is taken on the disk, or by a file
        // this dry run has created.
        std::error_code ec;
        const int known = cWriteJournal::Find(path);
        if (std::filesystem::symlink_status(PathFromUtf8(path), ec).type() != std::filesystem::file_type::not_found ||
            known >= 0) {
            errno = EEXIST;
            return false;
        }
    }
    m_path = path;
    m_sink = true;
    m_sinkPos = 0;
    m_journal = cWriteJournal::Attach(path, true);
    return true;
}

bool cBinaryFile::Close() {
    m_journal = -1;
    m_dry = m_dryReadOnly = false;
    if (m_sink) {
        m_sink = false;
        return !m_failed;
    }
    if (!m_file) return true;
    bool ok = std::fclose(m_file) == 0 && !m_failed;
    m_file = nullptr;
    return ok;
}

size_t cBinaryFile::Read(void* dst, size_t n) {
    if (m_sink) return 0;
    if (!m_file || n == 0) return 0;
    if (cFaultInjector::ShouldFail(cFaultInjector::Read)) {
        m_failed = true;
        return 0;
    }
    if (m_dry) return ReadDry(dst, n);
    // C streams need a positioning call between a write and a read.
    if (m_lastWasWrite) SeekTo(m_file, 0, SEEK_CUR);
    m_lastWasWrite = false;
    m_lastWasRead = true;
    size_t got = std::fread(dst, 1, n, m_file);
    if (got < n && std::ferror(m_file)) m_failed = true;
    return got;
}

size_t cBinaryFile::ReadDry(void* dst, size_t n) {
    const int64_t here = Position(m_file);
    if (here < 0) return 0;
    const uint64_t pos = uint64_t(here);
    const uint64_t end = std::max(m_diskLength, cWriteJournal::KeptEnd(m_journal));
    if (pos >= end) return 0;
    const size_t avail = size_t(std::min<uint64_t>(n, end - pos));
    const size_t fromDisk = pos < m_diskLength ? size_t(std::min<uint64_t>(avail, m_diskLength - pos)) : 0;
    size_t got = fromDisk ? std::fread(dst, 1, fromDisk, m_file) : 0;
    if (got < fromDisk) {
        if (std::ferror(m_file)) {
            m_failed = true;
            return got;
        }
        // The file grew shorter behind our back: what it no longer holds reads as zeros.
    }
    std::memset(static_cast<uint8_t*>(dst) + got, 0, avail - got);
    cWriteJournal::Overlay(m_journal, pos, static_cast<uint8_t*>(dst), avail);
    SeekTo(m_file, int64_t(pos + avail), SEEK_SET);
    return avail;
}

size_t cBinaryFile::Write(const void* src, size_t n) {
    if ((!m_file && !m_sink) || n == 0) return 0;
    if (cFaultInjector::ShouldFail(cFaultInjector::Write)) {
        m_failed = true;
        return 0;
    }
    if (m_dry && m_dryReadOnly) {
        m_failed = true;
        return 0;
    }
    size_t allowed = cFaultInjector::AllowWrite(n);
    if (m_sink || m_dry) {
        // A dry run: recorded (and, for a file written in place, kept), never written.
        const uint64_t pos = m_sink ? m_sinkPos : uint64_t(std::max<int64_t>(Position(m_file), 0));
        cWriteJournal::Record(m_journal, pos, m_dry ? src : nullptr, allowed);
        if (m_sink)
            m_sinkPos = pos + allowed;
        else
            SeekTo(m_file, int64_t(pos + allowed), SEEK_SET);
        m_lastWasRead = m_lastWasWrite = false;
        if (allowed < n) {
            m_failed = true;
            errno = ENOSPC;
        }
        return allowed;
    }
    if (m_lastWasRead) SeekTo(m_file, 0, SEEK_CUR);
    m_lastWasRead = false;
    m_lastWasWrite = true;
    const int64_t at = Journaled() ? Position(m_file) : 0;
    size_t put = allowed ? std::fwrite(src, 1, allowed, m_file) : 0;
    if (Journaled() && at >= 0) cWriteJournal::Record(m_journal, uint64_t(at), nullptr, put);
    if (put < n) {
        m_failed = true;
        if (allowed < n) errno = ENOSPC;
    }
    return put;
}

bool cBinaryFile::Seek(int64_t pos) {
    if ((!m_file && !m_sink) || pos < 0) return false;
    if (cFaultInjector::ShouldFail(cFaultInjector::Seek)) return false;
    m_lastWasRead = m_lastWasWrite = false;
    if (m_sink) {
        m_sinkPos = uint64_t(pos);
        return true;
    }
    return SeekTo(m_file, pos, SEEK_SET) == 0;
}

bool cBinaryFile::SeekEnd() {
    if (!m_file && !m_sink) return false;
    if (cFaultInjector::ShouldFail(cFaultInjector::Seek)) return false;
    m_lastWasRead = m_lastWasWrite = false;
    if (m_sink) {
        m_sinkPos = cWriteJournal::KeptEnd(m_journal);
        return true;
    }
    if (m_dry) return SeekTo(m_file, int64_t(std::max(m_diskLength, cWriteJournal::KeptEnd(m_journal))), SEEK_SET) == 0;
    return SeekTo(m_file, 0, SEEK_END) == 0;
}

int64_t cBinaryFile::Tell() {
    if (m_sink) return int64_t(m_sinkPos);
    if (!m_file) return -1;
    return Position(m_file);
}

int64_t cBinaryFile::Length() {
    if (m_sink) return int64_t(cWriteJournal::KeptEnd(m_journal));
    if (!m_file) return -1;
    if (m_dry) return int64_t(std::max(m_diskLength, cWriteJournal::KeptEnd(m_journal)));
    const int64_t here = Position(m_file);
    if (SeekTo(m_file, 0, SEEK_END) != 0) return -1;
    const int64_t len = Position(m_file);
    SeekTo(m_file, here, SEEK_SET);
    m_lastWasRead = m_lastWasWrite = false;
    return len;
}

bool cBinaryFile::Flush() {
    if (m_sink || m_dry) return !m_failed;
    if (!m_file) return false;
    if (std::fflush(m_file) != 0) {
        m_failed = true;
        return false;
    }
    return !m_failed;
}

// ---------------------------------------------------------------- the write journal

namespace {
struct tJournalFile {
    std::string path, key;
    bool created = false;
    bool replaced = false;                            // another file was renamed over it
    std::map<uint64_t, uint64_t> ranges;              // offset -> end, apart from each other
    std::map<uint64_t, std::vector<uint8_t>> kept;    // a dry run's bytes, apart from each other
    uint64_t end = 0;                                 // end of the last byte written
};
struct tJournal {
    bool active = false;
    bool dry = false;
    std::vector<tJournalFile> files;
    std::map<std::string, int> byKey;
    std::vector<std::string> excluded;  // keys of folders, each ending in a separator
};
tJournal& Journal() {
    static tJournal j;
    return j;
}

// One name for every spelling of a path ("a/../b", "./b", a link), so all streams of a file
// share one record.
std::string JournalKey(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::weakly_canonical(PathFromUtf8(path), ec);
    if (ec) p = fs::absolute(PathFromUtf8(path), ec).lexically_normal();
    return Utf8FromPath(p);
}

// Adds [at, at + n) to ranges, joining the ranges it touches.
void AddRange(std::map<uint64_t, uint64_t>& ranges, uint64_t at, uint64_t n) {
    uint64_t begin = at, end = at + n;
    auto it = ranges.upper_bound(at);
    if (it != ranges.begin() && std::prev(it)->second >= at) --it;
    while (it != ranges.end() && it->first <= end) {
        begin = std::min(begin, it->first);
        end = std::max(end, it->second);
        it = ranges.erase(it);
    }
    ranges.emplace(begin, end);
}

// Keeps the n bytes at src as the bytes at `at`, over what was kept before.
void Keep(std::map<uint64_t, std::vector<uint8_t>>& kept, uint64_t at, const uint8_t* src, size_t n) {
    const uint64_t end = at + n;
    auto it = kept.upper_bound(at);
    if (it != kept.begin() && std::prev(it)->first + std::prev(it)->second.size() >= at) --it;
    // Most writes go on where the last one ended, or land inside one kept piece.
    if (it != kept.end() && it->first <= at) {
        auto next = std::next(it);
        const uint64_t pieceEnd = it->first + it->second.size();
        if (end <= pieceEnd) {
            std::memcpy(it->second.data() + (at - it->first), src, n);
            return;
        }
        if (at == pieceEnd && (next == kept.end() || next->first > end)) {
            it->second.insert(it->second.end(), src, src + n);
            return;
        }
    }
    uint64_t begin = at, last = end;
    auto first = it;
    for (auto k = it; k != kept.end() && k->first <= end; ++k) {
        begin = std::min(begin, k->first);
        last = std::max(last, k->first + k->second.size());
    }
    std::vector<uint8_t> joined(size_t(last - begin));
    while (first != kept.end() && first->first <= end) {
        std::memcpy(joined.data() + (first->first - begin), first->second.data(), first->second.size());
        first = kept.erase(first);
    }
    std::memcpy(joined.data() + (at - begin), src, n);
    kept.emplace(begin, std::move(joined));
}
}  // namespace

uint64_t cWriteJournal::tFile::Bytes() const {
    uint64_t sum = 0;
    for (const tRange& r : ranges) sum += r.bytes;
    return sum;
}

void cWriteJournal::Start(bool dryRun) {
    Journal() = tJournal{};
    Journal().active = true;
    Journal().dry = dryRun;
}
void cWriteJournal::Stop() { Journal() = tJournal{}; }

void cWriteJournal::Exclude(const std::string& folder) {
    if (!Journal().active || folder.empty()) return;
    std::string key = JournalKey(folder);
    if (key.empty() || key.back() != char(std::filesystem::path::preferred_separator))
        key += char(std::filesystem::path::preferred_separator);
    Journal().excluded.push_back(key);
}
bool cWriteJournal::Active() { return Journal().active; }
bool cWriteJournal::DryRun() { return Journal().dry; }

std::vector<cWriteJournal::tFile> cWriteJournal::Files() {
    std::vector<tFile> out;
    for (const tJournalFile& f : Journal().files) {
        if (f.replaced || (f.ranges.empty() && !f.created)) continue;
        tFile file{f.path, f.created, {}};
        for (const auto& [begin, end] : f.ranges) file.ranges.push_back({begin, end - begin});
        out.push_back(std::move(file));
    }
    return out;
}

int cWriteJournal::Find(const std::string& path) {
    tJournal& j = Journal();
    if (!j.active) return -1;
    auto it = j.byKey.find(JournalKey(path));
    return it == j.byKey.end() ? -1 : it->second;
}

int cWriteJournal::Attach(const std::string& path, bool created) {
    tJournal& j = Journal();
    if (!j.active) return -1;
    const std::string key = JournalKey(path);
    auto [it, added] = j.byKey.try_emplace(key, int(j.files.size()));
    if (added) {
        bool excluded = false;
        for (const auto& folder : j.excluded) excluded = excluded || key.compare(0, folder.size(), folder) == 0;
        j.files.push_back({path, key, created, excluded, {}, {}, 0});
    }
    tJournalFile& f = j.files[size_t(it->second)];
    if (created) {
        // Created or truncated again: what was written before is gone.
        f.created = true;
        f.ranges.clear();
        f.kept.clear();
        f.end = 0;
    }
    return it->second;
}

void cWriteJournal::Record(int file, uint64_t offset, const void* bytes, size_t n) {
    tJournal& j = Journal();
    if (file < 0 || size_t(file) >= j.files.size() || n == 0) return;
    tJournalFile& f = j.files[size_t(file)];
    AddRange(f.ranges, offset, n);
    if (bytes) Keep(f.kept, offset, static_cast<const uint8_t*>(bytes), n);
    f.end = std::max(f.end, offset + n);
}

bool cWriteJournal::Created(int file) {
    tJournal& j = Journal();
    return file >= 0 && size_t(file) < j.files.size() && j.files[size_t(file)].created;
}

uint64_t cWriteJournal::KeptEnd(int file) {
    tJournal& j = Journal();
    if (file < 0 || size_t(file) >= j.files.size()) return 0;
    return j.files[size_t(file)].end;
}

void cWriteJournal::Overlay(int file, uint64_t offset, uint8_t* dst, size_t n) {
    tJournal& j = Journal();
    if (file < 0 || size_t(file) >= j.files.size() || n == 0) return;
    auto& kept = j.files[size_t(file)].kept;
    const uint64_t end = offset + n;
    auto it = kept.upper_bound(offset);
    if (it != kept.begin()) --it;
    for (; it != kept.end() && it->first < end; ++it) {
        const uint64_t begin = std::max(offset, it->first);
        const uint64_t stop = std::min(end, it->first + it->second.size());
        if (begin < stop) std::memcpy(dst + (begin - offset), it->second.data() + (begin - it->first), size_t(stop - begin));
    }
}

void cWriteJournal::MoveRecord(const std::string& from, const std::string& to) {
    tJournal& j = Journal();
    if (!j.active) return;
    auto it = j.byKey.find(JournalKey(from));
    if (it == j.byKey.end()) return;
    const int index = it->second;
    j.byKey.erase(it);
    const std::string key = JournalKey(to);
    auto old = j.byKey.find(key);
    if (old != j.byKey.end()) j.files[size_t(old->second)].replaced = true;
    j.byKey[key] = index;
    j.files[size_t(index)].path = to;
    j.files[size_t(index)].key = key;
}

bool RenameFile(const std::string& from, const std::string& to, std::error_code& ec) {
    ec.clear();
    if (!cWriteJournal::DryRun()) {
        std::filesystem::rename(PathFromUtf8(from), PathFromUtf8(to), ec);
        if (ec) return false;
    } else if (cWriteJournal::Find(from) < 0) {
        // Only a file this dry run made can be renamed without touching the disk.
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    cWriteJournal::MoveRecord(from, to);
    return true;
}

}  // namespace quillon
