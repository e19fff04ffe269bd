/*
 * Lays out an archive in one forward pass and then goes back to fill in what is known only at the
 * end. Begin reserves the head with zeros, exactly m_count objects follow, and Finish adds the
 * directory, pointer and table; calls out of that order give Misused. Data goes either straight
 * into a vector or through a stage that covers the range from m_stageAt to m_pos of a sink. Each
 * object leaves an entry in m_table, which Finish turns into the table on disk.
 */
#include "core/afs_writer.h"

#include <algorithm>
#include <cstring>

#include "core/le.h"

namespace quillon {

uint64_t tAfsWriteLayout::PointerAt(uint32_t count) const {
    return pointer == eAfsPointer::AfterTable ? TableEnd(count) : uint64_t(firstOffset) - AfsDirPointer::kBytes;
}

bool tAfsWriteLayout::Holds(uint32_t count) const {
    const uint64_t tableEnd = TableEnd(count);
    switch (pointer) {
        case eAfsPointer::BeforeFirst:
            // The size test must come first: PointerAt subtracts without a check, and a smaller
            // firstOffset would wrap round to a huge offset that passes the second test.
            return firstOffset >= AfsDirPointer::kBytes && tableEnd <= PointerAt(count);
        case eAfsPointer::AfterTable:
            return tableEnd + AfsDirPointer::kBytes <= firstOffset;
        case eAfsPointer::None:
            return tableEnd <= firstOffset;
    }
    return false;
}

cAfsWriter::cAfsWriter(cByteSink& out, uint32_t count, const tAfsWriteLayout& layout)
    : m_sink(&out), m_count(count), m_layout(layout) {}

cAfsWriter::cAfsWriter(std::vector<uint8_t>& out, uint32_t count, const tAfsWriteLayout& layout)
    : m_memory(&out), m_count(count), m_layout(layout) {
    out.clear();
}

bool cAfsWriter::Put(const void* bytes, size_t n) {
    if (n == 0) return true;
    if (m_memory) return PutAt(m_pos, bytes, n);
    const auto* from = static_cast<const uint8_t*>(bytes);
    while (n > 0) {
        const size_t part = std::min(n, StageRoom());
        // With bytes still to place, no room can only mean that the flush failed, since a flushed
        // stage has room again.
        if (part == 0) return false;
        std::memcpy(m_stage.get() + (m_pos - m_stageAt), from, part);
        m_pos += part;
        from += part;
        n -= part;
    }
    return true;
}

bool cAfsWriter::PutZeros(uint64_t n) {
    if (m_memory) {
        if (m_memory->size() < m_pos + n) m_memory->resize(size_t(m_pos + n));
        // The fill is needed even without a resize: a short read in CopyObject leaves the vector
        // reaching past m_pos, with partial data there.
        std::fill_n(m_memory->begin() + ptrdiff_t(m_pos), size_t(n), uint8_t(0));
        m_pos += n;
        return true;
    }
    while (n > 0) {
        const size_t part = size_t(std::min<uint64_t>(n, StageRoom()));
        if (part == 0) return false;
        std::memset(m_stage.get() + (m_pos - m_stageAt), 0, part);
        m_pos += part;
        n -= part;
    }
    return true;
}

size_t cAfsWriter::StageRoom() {
    // The limit is the next multiple of kStageBytes in the file, not a full buffer. After
    // EndObject leaves m_stageAt at 1500000, the stage ends at 2097152 and takes 597152 bytes,
    // which puts the following stages back on multiples.
    if (m_pos == (m_stageAt / kStageBytes + 1) * kStageBytes && !FlushStage()) return 0;
    return size_t((m_stageAt / kStageBytes + 1) * kStageBytes - m_pos);
}

// From 300000 to 1048576, for example, it writes 224288 bytes to reach 524288, then two pieces of
// 262144. m_stageAt moves only once all pieces are out, so after a failure the stage still counts
// as holding everything.
bool cAfsWriter::FlushStage() {
    const size_t n = size_t(m_pos - m_stageAt);
    for (size_t done = 0; done < n;) {
        // Up to the next multiple of kWriteBytes (the stage starts off one after EndObject).
        const size_t part = std::min(n - done, size_t(kWriteBytes - (m_stageAt + done) % kWriteBytes));
        if (m_sink->WriteAt(m_stageAt + done, m_stage.get() + done, part) != part) return false;
        done += part;
    }
    m_stageAt = m_pos;
    return true;
}

// Writes n bytes at offset at; in memory the position of the next byte moves only when the
// bytes reach past it, as a file's end does. Into a sink, what the stage holds goes first.
bool cAfsWriter::PutAt(uint64_t at, const void* bytes, size_t n) {
    if (m_memory) {
        if (m_memory->size() < at + n) m_memory->resize(size_t(at + n), 0);
        std::memcpy(m_memory->data() + at, bytes, n);
        m_pos = std::max<uint64_t>(m_pos, at + n);
        return true;
    }
    // The order matters for a small archive, whose zeroed head may still sit in the stage: flushed
    // later, those zeros would cover the finished table. m_pos stays put here.
    return FlushStage() && m_sink->WriteAt(at, bytes, n) == n;
}

cAfsWriter::eResult cAfsWriter::Begin(const std::array<uint8_t, 4>& magic) {
    if (m_begun || !m_layout.Holds(m_count)) return eResult::Misused;
    m_begun = true;
    m_magic = magic;
    if (m_sink && !m_stage)
        m_stage.reset(static_cast<uint8_t*>(::operator new[](kStageBytes, std::align_val_t(kPageBytes))));
    m_table.clear();
    m_table.reserve(m_count);
    std::vector<uint8_t> head(size_t(tAfsWriteLayout::TableEnd(m_count)), 0);
    std::copy(magic.begin(), magic.end(), head.begin() + AfsHeader::kMagicAt);
    le::Put32(&head[AfsHeader::kCountAt], m_count);
    // The subtraction cannot wrap, because Holds has made sure that the table ends at or before
    // firstOffset.
    if (!Put(head.data(), head.size()) || !PutZeros(m_layout.firstOffset - head.size())) return eResult::WriteFailed;
    return eResult::Ok;
}

cAfsWriter::eResult cAfsWriter::NextObject(uint32_t& offset) const {
    if (!m_begun || m_table.size() >= m_count) return eResult::Misused;
    // Only the start is tested here; an object that begins below the limit but runs past it is
    // caught by Finish.
    if (m_pos > UINT32_MAX) return eResult::TooLarge;
    offset = uint32_t(m_pos);
    return eResult::Ok;
}

cAfsWriter::eResult cAfsWriter::ObjectAt(uint32_t& offset) {
    if (eResult r = NextObject(offset); r != eResult::Ok) return r;
    if (m_sink && !FlushStage()) return eResult::WriteFailed;
    return eResult::Ok;
}

cAfsWriter::eResult cAfsWriter::EndObject(uint32_t size) {
    uint32_t offset = 0;
    // Repeats the caller's ObjectAt: with nothing added in between it gives the same offset, and
    // the flush finds an empty stage.
    if (eResult r = ObjectAt(offset); r != eResult::Ok) return r;
    // The caller's bytes went into the sink beside the writer: only the position moves, and
    // the stage starts after them.
    m_pos += size;
    // Leaves the stage empty, so that no later flush writes over the caller's bytes.
    m_stageAt = m_pos;
    if (m_memory && m_memory->size() < m_pos) m_memory->resize(size_t(m_pos), 0);
    return Padded(offset, size);
}

cAfsWriter::eResult cAfsWriter::AddObject(const uint8_t* bytes, uint32_t size) {
    uint32_t offset = 0;
    if (eResult r = NextObject(offset); r != eResult::Ok) return r;
    if (!Put(bytes, size)) return eResult::WriteFailed;
    return Padded(offset, size);
}

cAfsWriter::eResult cAfsWriter::CopyObject(cByteSource& src, uint64_t from, uint32_t size) {
    uint32_t offset = 0;
    if (eResult r = NextObject(offset); r != eResult::Ok) return r;
    uint64_t left = size;
    while (left > 0) {
        uint8_t* into = nullptr;
        size_t part = 0;
        if (m_memory) {
            part = size_t(left);
            if (m_memory->size() < m_pos + part) m_memory->resize(size_t(m_pos + part));
            // Taken after the resize, which may move the vector's storage.
            into = m_memory->data() + m_pos;
        } else {
            part = size_t(std::min<uint64_t>(left, StageRoom()));
            if (part == 0) return eResult::WriteFailed;
            into = m_stage.get() + (m_pos - m_stageAt);
        }
        const size_t got = src.ReadAt(from, into, part);
        // A short read adds no table entry and leaves m_pos before the failed part, but parts read
        // earlier stay counted.
        if (got != part) return eResult::ReadShort;
        m_pos += part;
        from += part;
        left -= part;
    }
    return Padded(offset, size);
}

cAfsWriter::eResult cAfsWriter::Padded(uint32_t offset, uint32_t size) {
    m_table.push_back({offset, size});
    // An object of 0x901 bytes at 0x80000 ends at 0x80901 and gets 0x6ff zeros up to 0x81000. The
    // table keeps the unpadded 0x901.
    const uint64_t padded = tAfsWriteLayout::Align(m_pos, m_layout.alignment);
    return PutZeros(padded - m_pos) ? eResult::Ok : eResult::WriteFailed;
}

cAfsWriter::eResult cAfsWriter::Finish(const std::vector<AfsDirEntry>* directory, uint32_t word) {
    if (!m_begun || m_table.size() != m_count || (directory && directory->size() != m_count))
        return eResult::Misused;
    const uint64_t dirOffset = directory ? m_pos : 0;
    const uint64_t dirBytes = directory ? uint64_t(m_count) * AfsDirEntry::kBytes : 0;
    // Worked out before anything is written, so TooLarge adds no bytes. With m_pos at 0x81800, a
    // directory of 0x90 bytes and an end alignment of 0x1000, the end is 0x82000.
    const uint64_t end = tAfsWriteLayout::Align(m_pos + dirBytes, m_layout.endAlignment);
    // Readers take archives below 4 GiB, with 32-bit offsets.
    if (end > UINT32_MAX) return eResult::TooLarge;

    if (directory) {
        std::vector<uint8_t> raw(static_cast<size_t>(dirBytes));
        for (uint32_t i = 0; i < m_count; ++i) (*directory)[i].ToBytes(&raw[size_t(i) * AfsDirEntry::kBytes]);
        if (!Put(raw.data(), raw.size())) return eResult::WriteFailed;
    }
    if (!PutZeros(end - m_pos)) return eResult::WriteFailed;

    if (m_layout.pointer != eAfsPointer::None) {
        uint8_t pointer[AfsDirPointer::kBytes];
        le::Put32(pointer + AfsDirPointer::kOffsetAt, uint32_t(dirOffset));
        le::Put32(pointer + AfsDirPointer::kWordAt, word);
        // Overwrites zeros that Begin put down. The word is stored even without a directory,
        // beside an offset of 0.
        if (!PutAt(m_layout.PointerAt(m_count), pointer, sizeof pointer)) return eResult::WriteFailed;
    }
    std::vector<uint8_t> head(size_t(tAfsWriteLayout::TableEnd(m_count)));
    std::copy(m_magic.begin(), m_magic.end(), head.begin() + AfsHeader::kMagicAt);
    le::Put32(&head[AfsHeader::kCountAt], m_count);
    for (uint32_t i = 0; i < m_count; ++i) {
        uint8_t* entry = &head[AfsHeader::kBytes + size_t(i) * AfsTableEntry::kBytes];
        le::Put32(entry + AfsTableEntry::kOffsetAt, m_table[i].offset);
        le::Put32(entry + AfsTableEntry::kSizeAt, m_table[i].size);
    }
    // The table goes last: until this write, the entries in the output are all zeros.
    return PutAt(0, head.data(), head.size()) ? eResult::Ok : eResult::WriteFailed;
}

}  // namespace quillon
