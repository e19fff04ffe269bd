// cAfsWriter: writes an AFS archive front to back, one object after the other, so that no
// archive is ever held whole in memory. In order: the header and a table of zeros, zeros up
// to object 0, each object followed by zeros up to the next alignment boundary, the name
// directory (or none), zeros up to the end alignment; then it goes back for the directory
// pointer with the kept word and for the table's real offsets and sizes.
//
// The bytes go into a byte sink (a new file, say), at offsets the writer keeps itself, or
// into memory. Object bytes are given to AddObject, read by the writer from another file
// (CopyObject), or written by the caller straight into the sink at ObjectAt() and announced
// with EndObject. The writer only writes: syncing, closing or putting the file in place is
// left to the caller that owns it.
//
// Into a sink, the bytes gather in a stage of kStageBytes and go out in writes of
// kWriteBytes at multiples of that size. The page cache takes such aligned writes far
// faster than the same bytes in object-sized pieces at 2048-byte boundaries (as a system
// copy of each object gives them), and an object read from another file passes through
// memory once: read into the stage, written from it. Larger writes were slower where we
// measured: the cache then wants larger blocks of free memory, which cost more to get.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "core/afs_file.h"
#include "core/byte_source.h"

namespace quillon {

// Where the directory pointer and the kept word go.
enum class eAfsPointer {
    BeforeFirst,  // the 8 bytes that end where object 0 begins
    AfterTable,   // the 8 bytes right after the table
    None,         // nowhere: those bytes stay zero
};

// The places of the pieces. The defaults are the layout of the system's own rebuild: object 0
// at 0x80000 with the pointer at 0x7fff8, objects on 2048-byte boundaries, the directory
// after the last object's padding, the file padded to 4096 bytes.
struct tAfsWriteLayout {
    uint32_t firstOffset = 0x80000;
    uint32_t alignment = 0x800;     // 0 or 1: objects follow each other without padding
    uint32_t endAlignment = 0x1000;
    eAfsPointer pointer = eAfsPointer::BeforeFirst;

    // v rounded up to a multiple of a (v itself for a of 0 or 1).
    static uint64_t Align(uint64_t v, uint32_t a) { return a <= 1 ? v : (v + a - 1) / a * a; }
    // Where header and table of count objects end.
    static uint64_t TableEnd(uint32_t count) {
        return AfsHeader::kBytes + uint64_t(count) * AfsTableEntry::kBytes;
    }
    // File offset of the pointer (meaningless for eAfsPointer::None).
    uint64_t PointerAt(uint32_t count) const;
    // Whether header, table and pointer of count objects lie before object 0 without
    // overlapping each other.
    bool Holds(uint32_t count) const;
};

class cAfsWriter {
public:
    enum class eResult {
        Ok,
        TooLarge,     // an offset or the file's end would not fit in 32 bits
        WriteFailed,  // the sink took fewer bytes than given
        Misused,      // a layout that does not hold the table, or calls out of order
        ReadShort,    // CopyObject: the source ended, or could not be read, before the object did
    };
    static constexpr size_t kStageBytes = size_t(1) << 20;
    static constexpr size_t kWriteBytes = size_t(256) << 10;

    // Writes into out (a new file, say) from offset 0 on.
    cAfsWriter(cByteSink& out, uint32_t count, const tAfsWriteLayout& layout = {});
    // Writes into memory: out becomes the archive's bytes.
    cAfsWriter(std::vector<uint8_t>& out, uint32_t count, const tAfsWriteLayout& layout = {});

    // Header (magic and count), a table of zeros and zeros up to object 0; Misused when the
    // layout does not hold the table (tAfsWriteLayout::Holds).
    eResult Begin(const std::array<uint8_t, 4>& magic);

    // Where the next object begins; TooLarge when that is past 32-bit offsets. Everything
    // before it has been handed to the sink.
    eResult ObjectAt(uint32_t& offset);
    // The next object's size bytes were written into the sink at ObjectAt(): records its
    // table entry and writes zeros up to the next boundary. (Writing into memory, the
    // object's bytes are taken as zeros: use AddObject.)
    eResult EndObject(uint32_t size);
    // The next object: its bytes, then zeros up to the next boundary.
    eResult AddObject(const uint8_t* bytes, uint32_t size);
    // The next object: the size bytes found at `from` of src, then zeros up to the next
    // boundary. ReadShort when src holds fewer.
    eResult CopyObject(cByteSource& src, uint64_t from, uint32_t size);
    // The bytes that have reached the sink so far (all of them after Finish).
    uint64_t Written() const { return m_stageAt; }

    // After the last object: the directory (directory holds one entry per object; null for
    // an archive without one, whose pointer is then 0), zeros up to the end alignment, the
    // pointer with word after it, and the table.
    eResult Finish(const std::vector<AfsDirEntry>* directory, uint32_t word);

    // Offsets and sizes of the objects written so far.
    const std::vector<AfsTableEntry>& Table() const { return m_table; }

private:
    cByteSink* m_sink = nullptr;
    std::vector<uint8_t>* m_memory = nullptr;
    uint32_t m_count = 0;
    tAfsWriteLayout m_layout;
    std::array<uint8_t, 4> m_magic{};
    std::vector<AfsTableEntry> m_table;
    uint64_t m_pos = 0;  // where the next byte goes
    bool m_begun = false;
    // Into a sink: the stage holds the bytes from m_stageAt up to m_pos. It starts on a page
    // of its own: the system copies out of it into page-aligned cache pages, and a source a
    // few bytes past a page boundary makes that copy several times slower on common
    // processors.
    struct tStageFree {
        void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t(kPageBytes)); }
    };
    static constexpr size_t kPageBytes = 4096;
    std::unique_ptr<uint8_t[], tStageFree> m_stage;
    uint64_t m_stageAt = 0;

    // Where the next object begins, with no byte written (ObjectAt without the flush).
    eResult NextObject(uint32_t& offset) const;
    bool Put(const void* bytes, size_t n);
    bool PutZeros(uint64_t n);
    bool PutAt(uint64_t at, const void* bytes, size_t n);
    // Room left in the stage before it ends at a multiple of kStageBytes; a full stage is
    // written first. 0 when that write failed.
    size_t StageRoom();
    // Writes what the stage holds into the sink.
    bool FlushStage();
    // Records the object just written and writes zeros up to the next boundary.
    eResult Padded(uint32_t offset, uint32_t size);
};

}  // namespace quillon
