/*
 * Reads CAT data in one forward pass over a borrowed stream and patches single material records
 * back in place. Read clears the previous result, then takes the header, the option rows and the
 * material records in that order, since each part begins where the one before it ends. The number
 * of rows it keeps later fixes the file position of every record, so the offset and write methods
 * depend on a finished Read. Writing compares a caller's record with the one in memory and sends
 * only the differing words to the sink.
 */
#include "cat/cat_file.h"

#include <algorithm>

#include "core/bounds.h"
#include "core/le.h"

namespace quillon {

uint32_t CatMaterial::Tag() const { return le::U32(&bytes[kTagAt]); }
uint32_t CatMaterial::Colour() const { return le::U32(&bytes[kColourAt]); }
uint32_t CatMaterial::A() const { return le::U32(&bytes[kAAt]); }
// c must be 0..15, as nothing checks it here: channel 15 is at 12 + 60 = 72, directly before the
// power at 76.
float CatMaterial::Channel(int c) const { return le::F32(&bytes[kChannelsAt + 4 * size_t(c)]); }
float CatMaterial::Power() const { return le::F32(&bytes[kPowerAt]); }
void CatMaterial::SetTag(uint32_t v) { le::Put32(&bytes[kTagAt], v); }
void CatMaterial::SetColour(uint32_t v) { le::Put32(&bytes[kColourAt], v); }
void CatMaterial::SetA(uint32_t v) { le::Put32(&bytes[kAAt], v); }
void CatMaterial::SetChannel(int c, float v) { le::PutF32(&bytes[kChannelsAt + 4 * size_t(c)], v); }
void CatMaterial::SetPower(float v) { le::PutF32(&bytes[kPowerAt], v); }

CatMaterial CatMaterial::Make(uint32_t tag, uint32_t colour, uint32_t a, const std::array<float, 16>& channels,
                              float power) {
    CatMaterial m;
    m.SetTag(tag);
    m.SetColour(colour);
    m.SetA(a);
    for (int c = 0; c < 16; ++c) m.SetChannel(c, channels[size_t(c)]);
    m.SetPower(power);
    return m;
}

CatMaterial CatMaterial::FromBytes(const uint8_t* in) {
    CatMaterial m;
    std::copy(in, in + kBytes, m.bytes.begin());
    return m;
}

bool cCatFile::SetSource(const uint8_t* source, uint32_t offset, uint32_t size) {
    m_header.fill(0);
    // With no source, or fewer than 20 bytes, the header stays all zero, yet the three values are
    // still passed on to the base class.
    if (source && size >= kHeaderBytes)
        for (size_t i = 0; i < kHeaderWords; ++i) m_header[i] = le::U32(source + 4 * i);
    return cFileObject::SetSource(source, offset, size);
}

tReadResult cCatFile::Read(cByteSource& stream, cByteSink* edits, uint32_t base, uint32_t size) {
    cFileObject::SetSource(nullptr, 0, 0);
    m_stream = &stream;
    m_edits = edits;
    m_base = base;
    m_header.fill(0);
    m_rows.clear();
    m_materials.clear();

    // Only the bytes that are really there count: a size that runs past the end of the file
    // is cut to it, so nothing is allocated or walked beyond what the file holds.
    const int64_t length = stream.Length();
    if (length < 0) return tReadResult::Damaged("The length of the file cannot be found");
    if (uint64_t(base) > uint64_t(length)) return tReadResult::Damaged("The CAT data lies outside the file");
    // The check above keeps this subtraction from wrapping. With base 100, size 500 and a file of
    // 300 bytes, avail is 200.
    const uint64_t avail = std::min<uint64_t>(size, uint64_t(length) - base);

    uint8_t header[kHeaderBytes] = {};
    if (avail < 8) return tReadResult::Damaged("The CAT header is cut short");
    const size_t got = stream.ReadAt(base, header, size_t(std::min<uint64_t>(avail, kHeaderBytes)));
    // Only words that arrived whole are stored: with got = 10, words 0 and 1 are set and the rest
    // stay 0.
    for (size_t i = 0; i < kHeaderWords && 4 * i + 4 <= got; ++i) m_header[i] = le::U32(header + 4 * i);
    // Judged before the length, so a short piece of some other format is reported as not this
    // format, and only one with the right first words as damaged.
    if (got >= 8 && (m_header[0] != kHeaderWord0 || m_header[1] != kHeaderWord1))
        return tReadResult::NotThisFormat("The CAT header does not begin with 32 and 20");
    if (got < kHeaderBytes) return tReadResult::Damaged("The CAT header is cut short");

    // Option rows up to the ending row. Without one inside the data there is no place for
    // material records: the rows found are kept, no record is offered.
    uint64_t pos = kHeaderBytes;
    bool ended = false;
    while (FitsIn(pos, CatOptionRow::kBytes, avail)) {
        uint8_t row[CatOptionRow::kBytes];
        if (stream.ReadAt(base + pos, row, sizeof row) != sizeof row)
            return tReadResult::Damaged("An option row cannot be read");
        // Advanced before the id is tested, so the ending row is counted too and pos is then at
        // the first material block.
        pos += sizeof row;
        CatOptionRow r{le::U32(row + CatOptionRow::kIdAt), le::U32(row + CatOptionRow::kDataAt)};
        if (r.id == 0) {
            ended = true;
            break;
        }
        m_rows.push_back(r);
    }
    if (!ended) return tReadResult::Damaged("The option rows have no ending row");

    // Material records up to the first block whose tag is not 3. A block cut by the end of
    // the data is not a record: writing it back would spill past the CAT's bytes.
    while (FitsIn(pos, CatMaterial::kBytes, avail)) {
        uint8_t block[CatMaterial::kBytes];
        if (stream.ReadAt(base + pos, block, sizeof block) != sizeof block)
            return tReadResult::Damaged("A material record cannot be read");
        pos += sizeof block;
        // The block that stops the loop is dropped. If it is the first one, the result is still
        // Ok, with no records.
        if (le::U32(block + CatMaterial::kTagAt) != CatMaterial::kTag) break;
        m_materials.push_back(CatMaterial::FromBytes(block));
    }
    return tReadResult::Ok();
}

// The + 1 is the ending row, which is not kept in m_rows. With base 1000, two rows and k = 1: 1000
// + 20 + 24 + 80 = 1124. The sum is 64-bit, so a base near the 32-bit limit does not wrap.
uint64_t cCatFile::MaterialOffset(uint32_t k) const {
    return uint64_t(m_base) + kHeaderBytes + CatOptionRow::kBytes * (uint64_t(m_rows.size()) + 1) +
           CatMaterial::kBytes * uint64_t(k);
}

std::vector<std::pair<uint64_t, uint32_t>> cCatFile::ChangedRanges(uint32_t k, const CatMaterial& record) const {
    std::vector<std::pair<uint64_t, uint32_t>> out;
    if (k >= m_materials.size()) return out;
    const auto& old = m_materials[k].bytes;
    // Compares raw bytes, not floats, so 0.0 and -0.0 differ and a NaN with the same bits does
    // not.
    auto differs = [&](size_t w) { return !std::equal(&old[4 * w], &old[4 * w] + 4, &record.bytes[4 * w]); };
    constexpr size_t kWords = CatMaterial::kBytes / 4;
    for (size_t a = 0; a < kWords;) {
        if (!differs(a)) {
            ++a;
            continue;
        }
        // b ends one past the run. If words 1, 2 and 19 differ, the runs are 8 bytes at record
        // offset 4 and 4 bytes at 76.
        size_t b = a + 1;
        while (b < kWords && differs(b)) ++b;
        out.emplace_back(MaterialOffset(k) + 4 * a, uint32_t(4 * (b - a)));
        a = b;
    }
    return out;
}

bool cCatFile::WriteMaterial(uint32_t k, const CatMaterial& record) {
    if (k >= m_materials.size() || !m_edits) return false;
    const uint64_t start = MaterialOffset(k);
    bool full = true;
    // After the first short write the && skips the remaining runs; those already written stay in
    // the file. at - start turns the file offset back into an offset within the record.
    for (const auto& [at, n] : ChangedRanges(k, record))
        full = full && m_edits->WriteAt(at, record.bytes.data() + (at - start), n) == n;
    // Flush stands first so that it runs even after a failed write, or when no word differed.
    return m_edits->Flush() && full;
}

}  // namespace quillon
