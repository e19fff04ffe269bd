// Builds AFS archives in memory for tests, fuzz seeds and the demo set.
// Header-only (inline) so that the demo writer in app/ can use it without linking the test
// support library; the file helpers for tests are in afs_builder.cpp.
#pragma once
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/le.h"

namespace quillon::fixture {

struct tAfsObject {
    std::string name;
    std::vector<uint8_t> bytes;
    uint16_t year = 2004, month = 3, day = 18, hour = 12, minute = 30, second = 0;
    // The directory's length field; by default the object's size.
    int64_t dirLength = -1;
};

// Where the pieces go. The defaults are the layout of the system's own rebuild: first object
// at 0x80000, objects on 2048-byte boundaries, the directory after the last object's padding,
// the file padded to 4096, the directory pointer in the 8 bytes before object 0.
struct tAfsLayout {
    uint32_t firstOffset = 0x80000;
    uint32_t alignment = 2048;
    uint32_t endAlignment = 4096;
    bool pointerBeforeFirst = true;  // directory pointer and size at firstOffset - 8
    bool pointerAfterTable = false;  // directory pointer and size at 8 + 8 * count
    char magic4 = 0;                 // fourth magic byte
    bool withDirectory = true;       // false: no directory and no pointer is written
};

// A layout for small files (fuzz seeds, quick tests): object 0 right after a short header.
inline tAfsLayout SmallAfsLayout(uint32_t firstOffset = 0x40) {
    tAfsLayout l;
    l.firstOffset = firstOffset;
    l.alignment = 16;
    l.endAlignment = 16;
    return l;
}

class cAfsBuilder {
public:
    explicit cAfsBuilder(tAfsLayout layout = {}) : m_layout(layout) {}

    cAfsBuilder& Add(const std::string& name, std::vector<uint8_t> bytes) {
        tAfsObject o;
        o.name = name;
        o.bytes = std::move(bytes);
        m_objects.push_back(std::move(o));
        return *this;
    }
    cAfsBuilder& Add(const std::string& name, const std::string& text) {
        return Add(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    cAfsBuilder& Add(tAfsObject o) {
        m_objects.push_back(std::move(o));
        return *this;
    }
    // Date of the object added last.
    cAfsBuilder& Date(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s) {
        tAfsObject& o = m_objects.back();
        o.year = y, o.month = mo, o.day = d, o.hour = h, o.minute = mi, o.second = s;
        return *this;
    }

    std::vector<tAfsObject>& Objects() { return m_objects; }
    tAfsLayout& Layout() { return m_layout; }

    // Offsets of the objects and of the directory in the file Build() makes.
    std::vector<uint32_t> Offsets() const {
        std::vector<uint32_t> out;
        uint64_t at = m_layout.firstOffset;
        for (const auto& o : m_objects) {
            out.push_back(uint32_t(at));
            at = Align(at + o.bytes.size(), m_layout.alignment);
        }
        return out;
    }
    uint32_t DirectoryOffset() const {
        uint64_t at = m_layout.firstOffset;
        for (const auto& o : m_objects) at = Align(at + o.bytes.size(), m_layout.alignment);
        return uint32_t(at);
    }

    std::vector<uint8_t> Build() const {
        const uint32_t n = uint32_t(m_objects.size());
        const std::vector<uint32_t> offsets = Offsets();
        const uint32_t dir = DirectoryOffset();
        const uint64_t dirBytes = m_layout.withDirectory ? uint64_t(n) * 48 : 0;
        std::vector<uint8_t> out(size_t(Align(dir + dirBytes, m_layout.endAlignment)), 0);
        out[0] = 'A', out[1] = 'F', out[2] = 'S', out[3] = uint8_t(m_layout.magic4);
        le::Put32(&out[4], n);
        for (uint32_t i = 0; i < n; ++i) {
            le::Put32(&out[8 + 8 * size_t(i)], offsets[i]);
            le::Put32(&out[12 + 8 * size_t(i)], uint32_t(m_objects[i].bytes.size()));
            std::copy(m_objects[i].bytes.begin(), m_objects[i].bytes.end(), out.begin() + offsets[i]);
        }
        if (!m_layout.withDirectory) return out;
        if (m_layout.pointerBeforeFirst && m_layout.firstOffset >= 8) {
            le::Put32(&out[m_layout.firstOffset - 8], dir);
            le::Put32(&out[m_layout.firstOffset - 4], uint32_t(dirBytes));
        }
        if (m_layout.pointerAfterTable) {
            le::Put32(&out[8 + 8 * size_t(n)], dir);
            le::Put32(&out[12 + 8 * size_t(n)], uint32_t(dirBytes));
        }
        for (uint32_t i = 0; i < n; ++i) {
            const tAfsObject& o = m_objects[i];
            uint8_t* e = &out[dir + 48 * size_t(i)];
            std::copy_n(o.name.begin(), std::min<size_t>(o.name.size(), 32), e);
            le::Put16(e + 32, o.year);
            le::Put16(e + 34, o.month);
            le::Put16(e + 36, o.day);
            le::Put16(e + 38, o.hour);
            le::Put16(e + 40, o.minute);
            le::Put16(e + 42, o.second);
            le::Put32(e + 44, o.dirLength < 0 ? uint32_t(o.bytes.size()) : uint32_t(o.dirLength));
        }
        return out;
    }

    static uint64_t Align(uint64_t v, uint32_t a) { return a <= 1 ? v : (v + a - 1) / a * a; }

private:
    tAfsLayout m_layout;
    std::vector<tAfsObject> m_objects;
};

// Overwrites table entry i of a built archive.
inline void SetTableEntry(std::vector<uint8_t>& afs, uint32_t i, uint32_t offset, uint32_t size) {
    le::Put32(&afs[8 + 8 * size_t(i)], offset);
    le::Put32(&afs[12 + 8 * size_t(i)], size);
}

// Test file helpers (afs_builder.cpp).
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// A fresh empty folder under the system's temporary folder, named after the running test.
std::filesystem::path TempDir(const std::string& tag);

}  // namespace quillon::fixture
