// Builds AFS archives in memory for tests. The bytes come from cAfsWriter (core/afs_writer.h),
// the writer of the rebuild and the demo set; the builder only adds what the writer has no
// reason to write (a second directory pointer) for the layouts some tests ask for.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/afs_writer.h"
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
// the file padded to 4096, the directory pointer in the 8 bytes before object 0. A layout
// whose table reaches into object 0 or into a pointer is refused (std::logic_error).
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

    // The archive; after the pointer its second word holds the directory's size.
    std::vector<uint8_t> Build() const;

    static uint64_t Align(uint64_t v, uint32_t a) { return tAfsWriteLayout::Align(v, a); }

private:
    tAfsLayout m_layout;
    std::vector<tAfsObject> m_objects;
};

// Overwrites table entry i of a built archive.
inline void SetTableEntry(std::vector<uint8_t>& afs, uint32_t i, uint32_t offset, uint32_t size) {
    uint8_t* entry = &afs[AfsHeader::kBytes + AfsTableEntry::kBytes * size_t(i)];
    le::Put32(entry + AfsTableEntry::kOffsetAt, offset);
    le::Put32(entry + AfsTableEntry::kSizeAt, size);
}

// Test file helpers (afs_builder.cpp).
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// A fresh empty folder under the system's temporary folder, named after the running test.
std::filesystem::path TempDir(const std::string& tag);

}  // namespace quillon::fixture
