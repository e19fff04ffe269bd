#include "core/afs_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cat/cat_file.h"
#include "core/bounds.h"
#include "core/error.h"
#include "core/le.h"

namespace quillon {

std::string AfsDirEntry::Name() const {
    size_t n = 0;
    while (n < name.size() && name[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(name.data()), n);
}

void AfsDirEntry::SetName(const std::string& s) {
    name.fill(0);
    std::memcpy(name.data(), s.data(), std::min(s.size(), name.size()));
}

void AfsDirEntry::ToBytes(uint8_t* out) const {
    std::memcpy(out + kNameAt, name.data(), kNameBytes);
    le::Put16(out + kYearAt, year);
    le::Put16(out + kMonthAt, month);
    le::Put16(out + kDayAt, day);
    le::Put16(out + kHourAt, hour);
    le::Put16(out + kMinuteAt, minute);
    le::Put16(out + kSecondAt, second);
    le::Put32(out + kLengthAt, length);
}

AfsDirEntry AfsDirEntry::FromBytes(const uint8_t* in) {
    AfsDirEntry e;
    std::memcpy(e.name.data(), in + kNameAt, kNameBytes);
    e.year = le::U16(in + kYearAt);
    e.month = le::U16(in + kMonthAt);
    e.day = le::U16(in + kDayAt);
    e.hour = le::U16(in + kHourAt);
    e.minute = le::U16(in + kMinuteAt);
    e.second = le::U16(in + kSecondAt);
    e.length = le::U32(in + kLengthAt);
    return e;
}

tReadResult cAfsFile::Read(cByteSource& stream, cByteSink* edits) {
    m_table.clear();
    m_dir.clear();
    m_max.clear();
    m_fileLength = 0;
    m_count = 0;
    m_dirOffset = 0;
    m_pointerAt = 0;
    m_hasDirectory = false;
    m_stream = &stream;
    m_edits = edits;
    SetSource(nullptr, 0, 0);

    // The real length first: every count and offset below is checked against it before
    // it is used to allocate or to read.
    int64_t length = stream.Length();
    if (length < 0) throw cQuillonError(kErrSeek, "cannot position the archive stream");
    uint8_t header[AfsHeader::kBytes] = {};
    size_t got = stream.ReadAt(0, header, sizeof header);
    // A read error says nothing about the file's kind: it must not pass for "not an archive".
    if (got < sizeof header && stream.Failed()) throw cQuillonError(kErrSeek, "cannot read the archive header");
    std::memcpy(m_magic.data(), header + AfsHeader::kMagicAt, m_magic.size());
    if (got < 3 || header[0] != 'A' || header[1] != 'F' || header[2] != 'S')
        return tReadResult::NotThisFormat("The file does not begin with \"AFS\"");

    auto refuse = [this](const std::string& why) {
        m_table.clear();
        m_dir.clear();
        m_max.clear();
        m_count = 0;
        m_dirOffset = 0;
        m_pointerAt = 0;
        m_hasDirectory = false;
        return tReadResult::Damaged(why);
    };
    if (got < sizeof header) return refuse("The archive header is cut short");
    uint32_t count = le::U32(header + AfsHeader::kCountAt);
    // Offsets are 32-bit: the last byte an archive can hold lies at 4 GiB - 1, so a file of
    // exactly 4 GiB is still whole.
    if (length > int64_t(kAfsMaxFileLength)) return refuse("The archive is larger than 4 GiB");
    const uint64_t total = uint64_t(length);
    if (count == 0) return refuse("The archive holds no objects");
    if (!FitsIn(AfsHeader::kBytes, uint64_t(count) * AfsTableEntry::kBytes, total))
        return refuse("The archive table runs past the end of the file");

    std::vector<uint8_t> raw(size_t(count) * AfsTableEntry::kBytes);
    if (stream.ReadAt(AfsHeader::kBytes, raw.data(), raw.size()) != raw.size())
        return refuse("The archive table cannot be read");
    m_table.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = &raw[size_t(i) * AfsTableEntry::kBytes];
        m_table[i].offset = le::U32(entry + AfsTableEntry::kOffsetAt);
        m_table[i].size = le::U32(entry + AfsTableEntry::kSizeAt);
    }
    m_count = count;

    // The directory pointer sits in the 8 bytes that end where object 0 begins.
    const uint64_t dirBytes = uint64_t(count) * AfsDirEntry::kBytes;
    const uint64_t tableEnd = AfsHeader::kBytes + uint64_t(count) * AfsTableEntry::kBytes;
    uint32_t first = m_table[0].offset;
    if (first < AfsDirPointer::kBytes) return refuse("The first object of the archive starts inside its header");
    if (first < tableEnd) return refuse("The first object of the archive starts inside its table");

    // What a pointer word says. Below the end of the table (0 in most archives without a
    // directory) it names no directory: one there would be garbage, and a later directory
    // write would overwrite the table.
    enum class ePointer { None, Directory, PastTheEnd };
    auto classify = [&](uint32_t p) {
        if (p < tableEnd) return ePointer::None;
        return FitsIn(p, dirBytes, total) ? ePointer::Directory : ePointer::PastTheEnd;
    };
    // A word that cannot be read (it lies past the end of the file, or the read fails)
    // counts like one that names a place past the end.
    auto readWord = [&](uint64_t at, uint32_t& word) {
        uint8_t b[4] = {};
        if (!FitsIn(at, 4, total)) return ePointer::PastTheEnd;
        if (stream.ReadAt(at, b, 4) != 4) return ePointer::PastTheEnd;
        word = le::U32(b);
        return classify(word);
    };
    // When object 0 starts so close to the table that the 8 bytes before it overlap it,
    // they are table entries, not a pointer.
    ePointer before = ePointer::None, after = ePointer::None;
    uint32_t beforePtr = 0, afterPtr = 0;
    if (uint64_t(first) - AfsDirPointer::kBytes >= tableEnd) before = readWord(uint64_t(first) - AfsDirPointer::kBytes + AfsDirPointer::kOffsetAt, beforePtr);
    // Many archives keep the pointer right after the table and leave the word before
    // object 0 zero; that word counts when it lies before object 0 (inside object 0 it
    // would be object data).
    if (before != ePointer::Directory && tableEnd + 4 <= first) after = readWord(tableEnd, afterPtr);
    if (before == ePointer::Directory || after == ePointer::Directory) {
        const uint32_t dirOffset = before == ePointer::Directory ? beforePtr : afterPtr;
        m_dirOffset = dirOffset;
        m_pointerAt = before == ePointer::Directory ? uint64_t(first) - AfsDirPointer::kBytes : tableEnd;
        raw.assign(size_t(dirBytes), 0);
        if (stream.ReadAt(dirOffset, raw.data(), raw.size()) != raw.size())
            return refuse("The archive directory cannot be read");
        m_dir.resize(count);
        for (uint32_t i = 0; i < count; ++i) m_dir[i] = AfsDirEntry::FromBytes(&raw[size_t(i) * AfsDirEntry::kBytes]);
        m_hasDirectory = true;
    } else if (before == ePointer::PastTheEnd || after == ePointer::PastTheEnd) {
        // A directory that should be there but is not: a file cut short, most likely. Read
        // without it, a rebuild would drop the names for good.
        return refuse("The archive directory lies outside the file");
    } else {
        GenerateDirectory(stream, total);
    }
    m_fileLength = total;

    // Maximum sizes, unsigned 32-bit: offsets that do not ascend wrap around. The last one
    // fits too: its offset is at least 8 and the file at most 4 GiB long.
    m_max.resize(count);
    for (uint32_t i = 0; i + 1 < count; ++i) m_max[i] = m_table[i + 1].offset - m_table[i].offset;
    m_max[count - 1] = uint32_t(m_fileLength - m_table[count - 1].offset);
    return tReadResult::Ok();
}

void cAfsFile::GenerateDirectory(cByteSource& stream, uint64_t total) {
    m_dir.assign(m_count, AfsDirEntry{});
    for (uint32_t i = 0; i < m_count; ++i) {
        const AfsTableEntry& t = m_table[i];
        uint8_t head[4] = {};
        size_t got = 0;
        // Only bytes that lie inside the file are read; an object past the end is ".bin".
        const uint64_t want = std::min<uint64_t>(t.size, sizeof head);
        if (want > 0 && FitsIn(t.offset, want, total)) got = stream.ReadAt(t.offset, head, size_t(want));
        // CAT data has no magic of its own: it is told by a whole read of its structure,
        // which only data that begins with the CAT header words is given.
        const bool cat = got == sizeof head && le::U32(head) == cCatFile::kHeaderWord0 &&
                         cCatFile().Load(stream, t.offset, t.size).IsOk();
        m_dir[i].SetName(GeneratedObjectName(i, head, got, cat));
        m_dir[i].length = t.size;
    }
}

std::string GeneratedObjectName(uint32_t index, const uint8_t* head, size_t headBytes, bool catData) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05u", unsigned(index));
    auto starts = [&](const char* magic) {
        const size_t n = std::strlen(magic);
        return headBytes >= n && std::memcmp(head, magic, n) == 0;
    };
    const char* ext = starts("XPR0")  ? ".xpr"
                      : starts("AFS")  ? ".afs"
                      : starts("DDS ") ? ".dds"
                      : catData        ? ".cat"
                                       : ".bin";
    return std::string(digits) + ext;
}

void cAfsFile::WriteDirectoryEntry(const AfsDirEntry& entry, uint32_t index) {
    WriteDirectoryEntryBytes(entry, index, 0, AfsDirEntry::kBytes);
}

void cAfsFile::WriteDirectoryEntryBytes(const AfsDirEntry& entry, uint32_t index, size_t from, size_t n) {
    if (!m_stream) throw cQuillonError(kErrArchiveWrite, "no archive stream");
    if (!m_edits) throw cQuillonError(kErrArchiveWrite, "the archive is open for reading only");
    if (!m_hasDirectory) throw cQuillonError(kErrArchiveWrite, "the archive has no name directory");
    if (!FitsIn(from, n, AfsDirEntry::kBytes)) throw cQuillonError(kErrArchiveWrite, "no such bytes of an entry");
    uint8_t bytes[AfsDirEntry::kBytes];
    entry.ToBytes(bytes);
    const uint64_t at = uint64_t(m_dirOffset) + uint64_t(AfsDirEntry::kBytes) * index + from;
    if (m_edits->WriteAt(at, bytes + from, n) != n || !m_edits->Flush())
        throw cQuillonError(kErrArchiveWrite, "cannot write the directory entry");
}

bool cAfsFile::CompareObject(uint32_t index, cAfsFile& other) {
    m_compareFailed = false;
    if (index >= other.m_count || index >= m_count) return false;
    uint32_t n = m_dir[index].length;
    if (other.m_dir[index].length != n) return false;
    return CompareObjectBytes(index, other, n);
}

bool cAfsFile::CompareObjectBytes(uint32_t index, cAfsFile& other, uint32_t n) {
    m_compareFailed = false;
    if (index >= other.m_count || index >= m_count) return false;
    uint32_t offset = m_table[index].offset;
    if (other.m_table[index].offset != offset) return false;
    if (n == 0) return true;
    if (!m_stream || !other.m_stream) return false;
    // Compared in fixed chunks: an object of any size costs two small buffers. Each chunk
    // is read at its offset, so two archives read through one source compare correctly.
    // The buffers are kept between calls: a batch compares thousands of objects, and fresh
    // buffers would be cleared (or faulted in) for every one of them.
    constexpr size_t kChunk = 1 << 20;
    thread_local std::vector<uint8_t> a, b;
    if (a.size() < std::min<size_t>(kChunk, n)) {
        a.resize(std::min<size_t>(kChunk, n));
        b.resize(a.size());
    }
    uint64_t done = 0;
    while (done < n) {
        size_t part = size_t(std::min<uint64_t>(n - done, a.size()));
        const uint64_t at = uint64_t(offset) + done;
        // A read error also counts as different; the caller may ask.
        if (m_stream->ReadAt(at, a.data(), part) != part) return CompareFailed(m_stream->Failed());
        if (other.m_stream->ReadAt(at, b.data(), part) != part) return CompareFailed(other.m_stream->Failed());
        if (std::memcmp(a.data(), b.data(), part) != 0) return false;
        done += part;
    }
    return true;
}

}  // namespace quillon
