#include "cat/cat_file.h"

#include <algorithm>

#include "core/bounds.h"
#include "core/le.h"

namespace quillon {

uint32_t CatMaterial::Tag() const { return le::U32(&bytes[kTagAt]); }
uint32_t CatMaterial::Colour() const { return le::U32(&bytes[kColourAt]); }
uint32_t CatMaterial::A() const { return le::U32(&bytes[kAAt]); }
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
    if (source && size >= kHeaderBytes)
        for (size_t i = 0; i < kHeaderWords; ++i) m_header[i] = le::U32(source + 4 * i);
    return cFileObject::SetSource(source, offset, size);
}

bool cCatFile::Load(cBinaryFile& stream, uint32_t base, uint32_t size) {
    cFileObject::SetSource(nullptr, 0, 0);
    m_stream = &stream;
    m_base = base;
    m_header.fill(0);
    m_rows.clear();
    m_materials.clear();

    // Only the bytes that are really there count: a size that runs past the end of the file
    // is cut to it, so nothing is allocated or walked beyond what the file holds.
    const int64_t length = stream.Length();
    if (length < 0 || uint64_t(base) > uint64_t(length) || !stream.Seek(base)) return true;
    const uint64_t avail = std::min<uint64_t>(size, uint64_t(length) - base);

    uint8_t header[kHeaderBytes] = {};
    if (avail < 8) return true;
    const size_t got = stream.Read(header, size_t(std::min<uint64_t>(avail, kHeaderBytes)));
    for (size_t i = 0; i < kHeaderWords && 4 * i + 4 <= got; ++i) m_header[i] = le::U32(header + 4 * i);
    if (m_header[0] != kHeaderWord0 || m_header[1] != kHeaderWord1 || got < kHeaderBytes) return true;

    // Option rows up to the ending row. Without one inside the data there is no place for
    // material records: the rows found are kept, no record is offered.
    uint64_t pos = kHeaderBytes;
    bool ended = false;
    while (FitsIn(pos, CatOptionRow::kBytes, avail)) {
        uint8_t row[CatOptionRow::kBytes];
        if (stream.Read(row, sizeof row) != sizeof row) return true;
        pos += sizeof row;
        CatOptionRow r{le::U32(row + CatOptionRow::kIdAt), le::U32(row + CatOptionRow::kDataAt)};
        if (r.id == 0) {
            ended = true;
            break;
        }
        m_rows.push_back(r);
    }
    if (!ended) return true;

    // Material records up to the first block whose tag is not 3. A block cut by the end of
    // the data is not a record: writing it back would spill past the CAT's bytes.
    while (FitsIn(pos, CatMaterial::kBytes, avail)) {
        uint8_t block[CatMaterial::kBytes];
        if (stream.Read(block, sizeof block) != sizeof block) break;
        pos += sizeof block;
        if (le::U32(block + CatMaterial::kTagAt) != CatMaterial::kTag) break;
        m_materials.push_back(CatMaterial::FromBytes(block));
    }
    return true;
}

uint64_t cCatFile::MaterialOffset(uint32_t k) const {
    return uint64_t(m_base) + kHeaderBytes + CatOptionRow::kBytes * (uint64_t(m_rows.size()) + 1) +
           CatMaterial::kBytes * uint64_t(k);
}

bool cCatFile::WriteMaterial(uint32_t k, const CatMaterial& record) {
    if (k >= m_materials.size() || !m_stream) return false;
    if (!m_stream->Seek(int64_t(MaterialOffset(k)))) return false;
    const bool full = m_stream->Write(record.bytes.data(), record.bytes.size()) == record.bytes.size();
    return m_stream->Flush() && full;
}

}  // namespace quillon
