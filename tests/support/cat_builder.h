// Builds CAT data in memory for tests, fuzz seeds and the demo set. Header-only (inline) so
// that the demo writer in app/ can use it without linking the test support library.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "cat/cat_file.h"
#include "core/le.h"

namespace quillon::fixture {

class cCatBuilder {
public:
    cCatBuilder() { m_header = {32, 20, 0, 0, 0}; }

    cCatBuilder& Header(uint32_t w0, uint32_t w1, uint32_t w2 = 0, uint32_t w3 = 0, uint32_t w4 = 0) {
        m_header = {w0, w1, w2, w3, w4};
        return *this;
    }
    cCatBuilder& Row(uint32_t id, uint32_t data) {
        m_rows.push_back({id, data});
        return *this;
    }
    cCatBuilder& Material(const CatMaterial& m) {
        m_materials.push_back(m);
        return *this;
    }
    // A material whose channels are seed + c / 100 (c = 0..15), power seed * 10.
    cCatBuilder& Material(uint32_t colour, uint32_t a, float seed) {
        std::array<float, 16> ch{};
        for (int c = 0; c < 16; ++c) ch[size_t(c)] = seed + float(c) / 100.0f;
        return Material(CatMaterial::Make(CatMaterial::kTag, colour, a, ch, seed * 10.0f));
    }
    // Leave out the ending row (damaged data).
    cCatBuilder& NoEndingRow() {
        m_ending = false;
        return *this;
    }
    // Bytes after the records (a block whose first word is not 3 ends the list).
    cCatBuilder& Trailer(std::vector<uint8_t> bytes) {
        m_trailer = std::move(bytes);
        return *this;
    }

    std::vector<uint8_t> Build() const {
        std::vector<uint8_t> out(20, 0);
        for (size_t i = 0; i < 5; ++i) le::Put32(&out[4 * i], m_header[i]);
        auto put = [&out](uint32_t v) {
            uint8_t b[4];
            le::Put32(b, v);
            out.insert(out.end(), b, b + 4);
        };
        for (const auto& r : m_rows) put(r.id), put(r.data);
        if (m_ending) put(0), put(0);
        for (const auto& m : m_materials) out.insert(out.end(), m.bytes.begin(), m.bytes.end());
        out.insert(out.end(), m_trailer.begin(), m_trailer.end());
        return out;
    }

private:
    std::array<uint32_t, 5> m_header{};
    std::vector<CatOptionRow> m_rows;
    std::vector<CatMaterial> m_materials;
    std::vector<uint8_t> m_trailer;
    bool m_ending = true;
};

}  // namespace quillon::fixture
