// cCatFile: the material colours of a model. A 20-byte header, option rows ended by a row
// whose identifier is 0, then 80-byte material records (tag 3) up to the first block whose
// first word is not 3. What Load reads is borrowed from its caller and never closed here:
// a byte source is only read; through a byte store single records are written back in
// place, and nothing else of the file is ever written.
#pragma once
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/byte_source.h"
#include "core/file_object.h"
#include "core/read_result.h"

namespace quillon {

struct CatOptionRow {
    static constexpr size_t kIdAt = 0;
    static constexpr size_t kDataAt = 4;
    static constexpr size_t kBytes = 8;
    static_assert(kDataAt + 4 == kBytes);
    uint32_t id = 0;  // never 0 in a real row; 0 ends the list
    uint32_t data = 0;
};

// One material record, kept exactly as on disk; the accessors read and write its fields.
struct CatMaterial {
    static constexpr size_t kTagAt = 0;
    static constexpr size_t kColourAt = 4;
    static constexpr size_t kAAt = 8;
    static constexpr size_t kChannelsAt = 12;  // 16 floats
    static constexpr size_t kPowerAt = 76;
    static constexpr size_t kBytes = 80;
    static_assert(kChannelsAt + 16 * 4 == kPowerAt && kPowerAt + 4 == kBytes);
    static constexpr uint32_t kTag = 3;  // first word of every material record
    std::array<uint8_t, kBytes> bytes{};

    uint32_t Tag() const;          // offset 0, "ID"
    uint32_t Colour() const;       // offset 4, packed colour
    uint32_t A() const;            // offset 8
    // Channel c (0..15): diffuse r g b a, ambient r g b a, specular r g b a, emissive r g b a,
    // at offset 12 + 4 * c.
    float Channel(int c) const;
    float Power() const;           // offset 76
    void SetTag(uint32_t v);
    void SetColour(uint32_t v);
    void SetA(uint32_t v);
    void SetChannel(int c, float v);
    void SetPower(float v);

    static CatMaterial Make(uint32_t tag, uint32_t colour, uint32_t a, const std::array<float, 16>& channels,
                            float power);
    static CatMaterial FromBytes(const uint8_t* in);
    bool operator==(const CatMaterial& o) const { return bytes == o.bytes; }
};

class cCatFile : public cFileObject {
public:
    static constexpr uint32_t kHeaderBytes = 20;  // five words
    static constexpr uint32_t kHeaderWords = 5;
    static_assert(kHeaderWords * 4 == kHeaderBytes);
    static constexpr uint32_t kHeaderWord0 = 32;
    static constexpr uint32_t kHeaderWord1 = 20;

    uint32_t GetTypeId() const override { return kTypeCatFile; }
    // Copies the five header words from the first 20 bytes at source (when source holds
    // them), then stores the three values. Reads no rows.
    bool SetSource(const uint8_t* source, uint32_t offset, uint32_t size) override;

    // Reads the CAT data that occupies size bytes from base in stream. Nothing is read
    // outside [base, base + size) nor past the end of the file. NotThisFormat: the header
    // words are not 32 and 20 (no rows, no records). Damaged: the data lies outside the
    // file, the header is cut short, the option rows have no ending row inside the data (the
    // rows found are kept, no record is offered), or a read fails (what was read is kept).
    // Ok otherwise; a record cut by the end of the data is not offered. Read from a source,
    // the records cannot be written back (WriteMaterial writes nothing); read from a store,
    // they are written through it.
    tReadResult Load(cByteSource& source, uint32_t base, uint32_t size) { return Read(source, nullptr, base, size); }
    tReadResult Load(cByteStore& store, uint32_t base, uint32_t size) { return Read(store, &store, base, size); }

    // Overwrites material record k in the file with record: of its 80 bytes at
    // MaterialOffset(k) only the words in which it differs from the in-memory record k (the
    // record as read, or as the caller last stored it) are written, so a field edit leaves
    // the record's other fields as the file has them. Nothing is written when k is not below
    // the number of records or there is no store to write into. The in-memory records are
    // not changed.
    // Returns false when k is no record or not all of the words could be written.
    bool WriteMaterial(uint32_t k, const CatMaterial& record);
    // Where WriteMaterial(k, record) writes: the runs of words that differ, as file offset
    // and length, in ascending order; empty when none differs or k is no record.
    std::vector<std::pair<uint64_t, uint32_t>> ChangedRanges(uint32_t k, const CatMaterial& record) const;

    // File position of material record k.
    uint64_t MaterialOffset(uint32_t k) const;

    const std::array<uint32_t, kHeaderWords>& Header() const { return m_header; }
    uint32_t Base() const { return m_base; }
    const std::vector<CatOptionRow>& OptionRows() const { return m_rows; }
    const std::vector<CatMaterial>& Materials() const { return m_materials; }
    std::vector<CatMaterial>& Materials() { return m_materials; }
    // What the records were read from.
    cByteSource* Stream() const { return m_stream; }

private:
    std::array<uint32_t, kHeaderWords> m_header{};
    uint32_t m_base = 0;
    std::vector<CatOptionRow> m_rows;
    std::vector<CatMaterial> m_materials;
    cByteSource* m_stream = nullptr;  // borrowed
    cByteSink* m_edits = nullptr;     // borrowed: where records are written; null for a source

    tReadResult Read(cByteSource& stream, cByteSink* edits, uint32_t base, uint32_t size);
};

}  // namespace quillon
