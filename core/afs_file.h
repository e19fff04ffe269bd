// cAfsFile: the in-memory form of an open AFS archive: header, table, name directory
// and each object's maximum size. It borrows what is given to Load (never opens or closes
// it): a byte source it reads, or a byte store it reads and later writes directory entries
// into in place. It never writes object bytes itself; commands read and write them through
// the same store using the table.
//
// Many archives carry no name directory at all. Such an archive is read with a directory
// made in memory (GeneratedObjectName, the table's size as length, no date); it has no
// place in the file, so HasDirectory() is false and WriteDirectoryEntry refuses.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_source.h"
#include "core/file_object.h"
#include "core/read_result.h"

namespace quillon {

// The 8-byte archive header: "AFS" and one more byte, then the object count.
struct AfsHeader {
    static constexpr size_t kMagicAt = 0;
    static constexpr size_t kCountAt = 4;
    static constexpr size_t kBytes = 8;
    static_assert(kCountAt + 4 == kBytes);
};

// One 8-byte table entry; the table follows the header.
struct AfsTableEntry {
    static constexpr size_t kOffsetAt = 0;
    static constexpr size_t kSizeAt = 4;
    static constexpr size_t kBytes = 8;
    static_assert(kSizeAt + 4 == kBytes);

    uint32_t offset = 0;
    uint32_t size = 0;
};

// The directory's place: 8 bytes that end where object 0 begins (or, in many archives,
// the 8 bytes right after the table).
struct AfsDirPointer {
    static constexpr size_t kOffsetAt = 0;
    static constexpr size_t kWordAt = 4;  // a word that is not read, kept by a rebuild
    static constexpr size_t kBytes = 8;
    static_assert(kWordAt + 4 == kBytes);
};

// One 48-byte directory record, kept exactly as on disk.
struct AfsDirEntry {
    static constexpr size_t kNameAt = 0;
    static constexpr size_t kNameBytes = 32;
    static constexpr size_t kYearAt = 32;  // then month, day, hour, minute, second: 2 bytes each
    static constexpr size_t kMonthAt = 34;
    static constexpr size_t kDayAt = 36;
    static constexpr size_t kHourAt = 38;
    static constexpr size_t kMinuteAt = 40;
    static constexpr size_t kSecondAt = 42;
    static constexpr size_t kLengthAt = 44;
    static constexpr size_t kBytes = 48;
    static_assert(kNameAt + kNameBytes == kYearAt && kSecondAt + 2 == kLengthAt && kLengthAt + 4 == kBytes);

    std::array<uint8_t, kNameBytes> name{};
    uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint32_t length = 0;

    // The name up to its first zero byte (all 32 bytes when there is none).
    std::string Name() const;
    void SetName(const std::string& s);  // cut to 32 bytes, zero-filled
    void ToBytes(uint8_t* out) const;
    static AfsDirEntry FromBytes(const uint8_t* in);
};

// The name an object of an archive without a directory is known by: its index as five
// decimal digits (more when the index needs them) and an extension told by its content:
// ".xpr" for "XPR0", ".afs" for "AFS", ".dds" for "DDS " (its first bytes), ".cat" when
// catData (the object reads as CAT data: header, option rows and their ending row, see
// cCatFile::Load), ".bin" for anything else (also when the object is too short to tell).
// head holds up to the object's first four bytes, headBytes of them.
std::string GeneratedObjectName(uint32_t index, const uint8_t* head, size_t headBytes, bool catData = false);

// The longest archive file: 32-bit offsets reach its last byte at 4 GiB - 1.
inline constexpr uint64_t kAfsMaxFileLength = uint64_t(1) << 32;

class cAfsFile : public cFileObject {
public:
    uint32_t GetTypeId() const override { return kTypeAfsFile; }

    // Reads the archive. Ok: an archive; NotThisFormat: the first three bytes are not "AFS"
    // (nothing more is read); Damaged: it starts with "AFS" but its records do not fit the
    // file (the archive is left empty). Raises cQuillonError(kErrSeek) when the length
    // cannot be found or reading the header fails.
    //
    // The directory pointer is the word in the 8 bytes before object 0, or else the word
    // right after the table (when it lies before object 0). A pointer that names a
    // directory inside the file, clear of header and table, is taken. When neither word
    // does, a word that names a place past the end of the file means a damaged archive;
    // otherwise (0, or a place in the header or the table, or no room for a pointer) the
    // archive has no directory and gets generated names.
    //
    // Read from a source, the archive is only read: WriteDirectoryEntry refuses. Read from a
    // store, the entries are written back through that store.
    tReadResult Load(cByteSource& source) { return Read(source, nullptr); }
    tReadResult Load(cByteStore& store) { return Read(store, &store); }
    // False when the archive has no name directory in its file (see above).
    bool HasDirectory() const { return m_hasDirectory; }

    // Writes the 48 bytes of entry at directory offset + 48 * index. Raises cQuillonError
    // kErrArchiveWrite (code 1) when there is no store to write into (nothing loaded, or
    // loaded from a source only), when the write is short, and when the archive has no
    // directory (nothing is written then: offset 0 would be the header and the table).
    void WriteDirectoryEntry(const AfsDirEntry& entry, uint32_t index);
    // Writes only bytes [from, from + n) of entry's 48 bytes at their place in entry index
    // (a field edit leaves the rest of the entry as the file has it). Raises as above; a
    // range outside the 48 bytes writes nothing and raises too.
    void WriteDirectoryEntryBytes(const AfsDirEntry& entry, uint32_t index, size_t from, size_t n);

    // True when object index has the same directory length, the same table offset and the
    // same bytes in this archive and in other.
    bool CompareObject(uint32_t index, cAfsFile& other);
    // True when object index has the same table offset in both archives and the same first
    // length bytes there: the comparison without the directory lengths, for a length the
    // caller chose (the table size where the directory length is no size).
    bool CompareObjectBytes(uint32_t index, cAfsFile& other, uint32_t length);
    // True when the last CompareObject said "different" because a seek or a read failed.
    bool LastCompareFailed() const { return m_compareFailed; }

    // What the archive was read from.
    cByteSource* Stream() const { return m_stream; }
    uint32_t Count() const { return m_count; }
    const std::array<uint8_t, 4>& Magic() const { return m_magic; }
    // Total length of the file; up to kAfsMaxFileLength, one more than 32 bits hold.
    uint64_t FileLength() const { return m_fileLength; }
    uint32_t DirectoryOffset() const { return m_dirOffset; }  // 0 without a directory
    // Where the directory pointer was read (the word after it is the archive's directory
    // size word); 0 without a directory.
    uint64_t PointerOffset() const { return m_pointerAt; }
    const std::vector<AfsTableEntry>& Table() const { return m_table; }
    std::vector<AfsDirEntry>& Directory() { return m_dir; }
    const std::vector<AfsDirEntry>& Directory() const { return m_dir; }
    const std::vector<uint32_t>& MaxSizes() const { return m_max; }

private:
    cByteSource* m_stream = nullptr;  // borrowed
    cByteSink* m_edits = nullptr;     // borrowed: where the entries are written; null for a source
    std::array<uint8_t, 4> m_magic{};
    uint32_t m_count = 0;
    uint64_t m_fileLength = 0;
    uint32_t m_dirOffset = 0;
    uint64_t m_pointerAt = 0;
    std::vector<AfsTableEntry> m_table;
    std::vector<AfsDirEntry> m_dir;
    std::vector<uint32_t> m_max;
    bool m_hasDirectory = false;
    bool m_compareFailed = false;
    tReadResult Read(cByteSource& stream, cByteSink* edits);
    void GenerateDirectory(cByteSource& stream, uint64_t total);
    bool CompareFailed(bool ioError) {
        m_compareFailed = ioError;
        return false;
    }
};

}  // namespace quillon
