/*
 * Turns the collected objects and layout into archive bytes by driving cAfsWriter in a fixed
 * order: Begin, one AddObject per object, then Finish with the directory entries gathered in the
 * same loop. The remaining functions move whole files between disk and memory, throwing when a
 * stream fails, and prepare temporary folders.
 */
#include "support/afs_builder.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace quillon::fixture {

std::vector<uint8_t> cAfsBuilder::Build() const {
    const uint32_t n = uint32_t(m_objects.size());
    const tAfsLayout& l = m_layout;
    tAfsWriteLayout layout;
    layout.firstOffset = l.firstOffset;
    layout.alignment = l.alignment;
    layout.endAlignment = l.endAlignment;
    // With firstOffset below the pointer's size there is no room ahead of object 0, so the choice
    // falls through to the after-table place or to no pointer.
    const bool before = l.withDirectory && l.pointerBeforeFirst && l.firstOffset >= AfsDirPointer::kBytes;
    const bool after = l.withDirectory && l.pointerAfterTable;
    layout.pointer = before ? eAfsPointer::BeforeFirst : after ? eAfsPointer::AfterTable : eAfsPointer::None;

    std::vector<uint8_t> out;
    cAfsWriter writer(out, n, layout);
    std::vector<AfsDirEntry> dir(n);
    bool ok = writer.Begin({'A', 'F', 'S', uint8_t(l.magic4)}) == cAfsWriter::eResult::Ok;
    for (uint32_t i = 0; ok && i < n; ++i) {
        const tAfsObject& o = m_objects[i];
        ok = writer.AddObject(o.bytes.data(), uint32_t(o.bytes.size())) == cAfsWriter::eResult::Ok;
        AfsDirEntry& e = dir[i];
        e.SetName(o.name);
        e.year = o.year, e.month = o.month, e.day = o.day, e.hour = o.hour, e.minute = o.minute, e.second = o.second;
        // A negative dirLength stands for the real size; 0 or more is stored as given, so a
        // directory can disagree with its object.
        e.length = o.dirLength < 0 ? uint32_t(o.bytes.size()) : uint32_t(o.dirLength);
    }
    const uint32_t dirBytes = l.withDirectory ? n * uint32_t(AfsDirEntry::kBytes) : 0;
    ok = ok && writer.Finish(l.withDirectory ? &dir : nullptr, dirBytes) == cAfsWriter::eResult::Ok;
    if (!ok) throw std::logic_error("the AFS layout does not hold the table and its pointer");
    // Some archives carry the pointer in both places; the writer writes one.
    if (before && after) {
        // Patched only after Finish, when out holds the whole table; for 6 objects the pointer
        // lands at 8 + 8 * 6 = 56.
        uint8_t* p = &out[size_t(tAfsWriteLayout::TableEnd(n))];
        le::Put32(p + AfsDirPointer::kOffsetAt, DirectoryOffset());
        le::Put32(p + AfsDirPointer::kWordAt, dirBytes);
    }
    return out;
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::filesystem::path TempDir(const std::string& tag) {
    auto dir = std::filesystem::temp_directory_path() /
               ("quillon_" + tag + "_" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id left; a second call with the same tag in one
    // process also empties the first folder.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace quillon::fixture
