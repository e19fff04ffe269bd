#include "core/write_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>

#include "core/file_path.h"

namespace quillon {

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
    // Made absolute first: of a relative name that is not (or no longer) on the disk, such as
    // a removed or renamed temporary file in the current folder, weakly_canonical would keep
    // the relative name, another key than the file had while it was there.
    fs::path p = fs::absolute(PathFromUtf8(path), ec);
    if (ec) p = PathFromUtf8(path);
    fs::path canonical = fs::weakly_canonical(p, ec);
    if (ec) canonical = p.lexically_normal();
    return Utf8FromPath(canonical);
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
// A file written through while the journal records: every write's range is recorded.
class cRecordingSource final : public cByteStore {
public:
    cRecordingSource(std::unique_ptr<cByteStore> file, int id) : m_file(std::move(file)), m_id(id) {}
    size_t ReadAt(uint64_t offset, void* dst, size_t n) override { return m_file->ReadAt(offset, dst, n); }
    size_t WriteAt(uint64_t offset, const void* src, size_t n) override {
        const size_t put = m_file->WriteAt(offset, src, n);
        cWriteJournal::Record(m_id, offset, nullptr, put);
        return put;
    }
    int64_t Length() override { return m_file->Length(); }
    bool Flush() override { return m_file->Flush(); }
    bool Sync() override { return m_file->Sync(); }
    bool SyncedAlong() override { return m_file->SyncedAlong(); }
    void StartWriteback() override { m_file->StartWriteback(); }
    bool Close() override { return m_file->Close(); }
    bool Failed() const override { return m_file->Failed(); }
    // No direct copy: the bytes pass through WriteAt, which records them.

private:
    std::unique_ptr<cByteStore> m_file;
    int m_id;
};

// A dry run's file on the disk, opened for reading: the bytes the run wrote into it are
// kept in the journal and read over the file's own. Opened for reading only, it takes no
// writes.
class cDrySource final : public cByteStore {
public:
    cDrySource(std::unique_ptr<cByteStore> file, int id, bool readOnly)
        : m_file(std::move(file)), m_id(id), m_readOnly(readOnly) {
        const int64_t length = m_file->Length();
        m_diskLength = length > 0 ? uint64_t(length) : 0;
    }
    size_t ReadAt(uint64_t offset, void* dst, size_t n) override {
        const uint64_t end = std::max(m_diskLength, cWriteJournal::KeptEnd(m_id));
        if (n == 0 || offset >= end) return 0;
        const size_t avail = size_t(std::min<uint64_t>(n, end - offset));
        const size_t fromDisk =
            offset < m_diskLength ? size_t(std::min<uint64_t>(avail, m_diskLength - offset)) : 0;
        const size_t got = fromDisk ? m_file->ReadAt(offset, dst, fromDisk) : 0;
        // What the file no longer holds (it grew shorter behind our back) reads as zeros.
        if (got < fromDisk && m_file->Failed()) return got;
        std::memset(static_cast<uint8_t*>(dst) + got, 0, avail - got);
        cWriteJournal::Overlay(m_id, offset, static_cast<uint8_t*>(dst), avail);
        return avail;
    }
    size_t WriteAt(uint64_t offset, const void* src, size_t n) override {
        if (n == 0) return 0;
        if (m_readOnly) {
            m_failed = true;
            return 0;
        }
        cWriteJournal::Record(m_id, offset, src, n);
        return n;
    }
    int64_t Length() override { return int64_t(std::max(m_diskLength, cWriteJournal::KeptEnd(m_id))); }
    bool Flush() override { return !Failed(); }
    bool Failed() const override { return m_failed || m_file->Failed(); }

private:
    std::unique_ptr<cByteStore> m_file;
    int m_id;
    bool m_readOnly;
    bool m_failed = false;
    uint64_t m_diskLength = 0;  // as opened
};

// A file a dry run creates: never made. Its writes are counted; it reads as empty.
class cUnmadeFile final : public cByteStore {
public:
    explicit cUnmadeFile(int id) : m_id(id) {}
    size_t ReadAt(uint64_t, void*, size_t) override { return 0; }
    size_t WriteAt(uint64_t offset, const void*, size_t n) override {
        cWriteJournal::Record(m_id, offset, nullptr, n);
        return n;
    }
    int64_t Length() override { return int64_t(cWriteJournal::KeptEnd(m_id)); }
    bool Flush() override { return true; }
    bool Failed() const override { return false; }

private:
    int m_id;
};
}  // namespace

std::unique_ptr<cByteStore> cWriteJournal::Open(const std::string& path, eOpenMode mode) {
    cFileOpener& opener = cFileOpener::Current();
    if (!DryRun()) {
        auto file = opener.Open(path, mode);
        if (!file || mode == eOpenMode::Read || !Active()) return file;
        return std::make_unique<cRecordingSource>(std::move(file), Attach(path, mode != eOpenMode::ReadWrite));
    }
    if (mode == eOpenMode::Read || mode == eOpenMode::ReadWrite) {
        auto file = opener.Open(path, eOpenMode::Read);
        if (!file) {
            // A file this dry run created is on no disk: opened again, it is the same unmade file.
            const int made = Find(path);
            if (made < 0 || !Created(made)) return nullptr;
            return std::make_unique<cUnmadeFile>(made);
        }
        const int id = mode == eOpenMode::ReadWrite ? Attach(path, false) : Find(path);
        if (id < 0) return file;  // a file the run has not written: read as it is
        return std::make_unique<cDrySource>(std::move(file), id, mode == eOpenMode::Read);
    }
    if (mode == eOpenMode::CreateNew) {
        // Fails as the exclusive create would: the name is taken on the disk, or by a file
        // this dry run has created.
        std::error_code ec;
        if (std::filesystem::symlink_status(PathFromUtf8(path), ec).type() != std::filesystem::file_type::not_found ||
            Find(path) >= 0) {
            errno = EEXIST;
            return nullptr;
        }
    }
    return std::make_unique<cUnmadeFile>(Attach(path, true));
}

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

void cWriteJournal::Forget(const std::string& path) {
    tJournal& j = Journal();
    if (!j.active) return;
    auto it = j.byKey.find(JournalKey(path));
    if (it == j.byKey.end()) return;
    tJournalFile& f = j.files[size_t(it->second)];
    f.replaced = true;  // left out of Files(), as a file another took the place of
    f.kept.clear();
    j.byKey.erase(it);
}

bool RenameFile(const std::string& from, const std::string& to, std::error_code& ec) {
    ec.clear();
    if (!cWriteJournal::DryRun()) {
        if (!cFileOpener::Current().Rename(from, to, ec)) return false;
    } else if (cWriteJournal::Find(from) < 0) {
        // Only a file this dry run made can be renamed without touching the disk.
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    cWriteJournal::MoveRecord(from, to);
    return true;
}

}  // namespace quillon
