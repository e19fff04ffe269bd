/*
 * Builds AFS archives through the program's own cAfsWriter and gives the patch tests a scratch
 * folder and whole-file helpers. BuildPatchAfs drives the writer in a fixed order, Begin, one
 * AddObject per object, then Finish with the directory collected on the way, and throws at the
 * first step that is refused. PatchAfsOffset works out the same positions from the object sizes
 * alone, without building anything, so its rounding has to agree with the writer's.
 */
#include "support/patch_fixtures.h"

#include <fstream>
#include <random>
#include <stdexcept>

#include "core/afs_writer.h"

// Each fixture set has its own inline namespace: the sets share type names (tFixtureObject,
// cTempDir) with different members, and all of them are linked into the same test programs.
namespace quillon::test {
inline namespace patch_fixtures {

cScratchDir::cScratchDir() {
    static std::mt19937_64 rng{std::random_device{}()};
    for (;;) {
        m_path = std::filesystem::temp_directory_path() / ("quillon-patch-" + std::to_string(rng()));
        // create_directory returns false when the folder exists, and then another random name is
        // tried. Other errors throw, so the loop does not spin on a missing temporary folder.
        if (std::filesystem::create_directory(m_path)) break;
    }
}

cScratchDir::~cScratchDir() {
    std::error_code ec;
    // A test may have taken permissions away, which would stop the removal. The root is unlocked
    // before it is listed, and each subfolder in the loop body, before the iterator steps into it.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    for (auto& e : std::filesystem::recursive_directory_iterator(m_path, ec))
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
    std::filesystem::remove_all(m_path, ec);
}

void WriteBytes(const std::string& path, const tBytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

tBytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file throws here, so it cannot pass for an empty one.
    if (!in) throw std::runtime_error("cannot read " + path);
    return tBytes(std::istreambuf_iterator<char>(in), {});
}

tBytes PatternBytes(size_t count, uint32_t seed) {
    tBytes out(count);
    // The + 1 gives seed 0 a state of 1; from state 0 the shifts and xors would yield only zeros.
    // Seed 0 then steps to 0x42021, so its first byte is 0x21.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return out;
}

namespace {
// Rounds up to a multiple of 2048: 0 stays 0, 1 becomes 2048 and 2048 stays.
uint32_t Align(uint32_t v) { return (v + 2047u) & ~2047u; }
}  // namespace

// Sizes 100 and 3000 from 0x800 give 2048, 4096 and 8192 for index 0, 1 and 2. An index equal to
// the number of objects is valid and gives the aligned end of the last one. firstOffset itself is
// not rounded.
uint32_t PatchAfsOffset(const std::vector<tPatchObject>& objects, uint32_t firstOffset, size_t index) {
    uint32_t at = firstOffset;
    for (size_t i = 0; i < index; ++i) at = Align(at + uint32_t(objects[i].bytes.size()));
    return at;
}

tBytes BuildPatchAfs(const std::vector<tPatchObject>& objects, uint32_t firstOffset) {
    const uint32_t count = uint32_t(objects.size());
    tAfsWriteLayout layout;
    layout.firstOffset = firstOffset;
    layout.endAlignment = 1;  // the file ends with the directory
    tBytes out;
    cAfsWriter writer(out, count, layout);
    if (writer.Begin({'A', 'F', 'S', 0}) != cAfsWriter::eResult::Ok)
        throw std::runtime_error("first offset inside the table");
    std::vector<AfsDirEntry> dir(count);
    for (uint32_t i = 0; i < count; ++i) {
        const auto& o = objects[i];
        if (writer.AddObject(o.bytes.data(), uint32_t(o.bytes.size())) != cAfsWriter::eResult::Ok)
            throw std::runtime_error("cannot build the archive");
        dir[i].SetName(o.name);
        // dirLength lets a test store a directory length that disagrees with the object's real
        // size.
        dir[i].length = o.dirLength == UINT32_MAX ? uint32_t(o.bytes.size()) : o.dirLength;
    }
    if (writer.Finish(&dir, 0) != cAfsWriter::eResult::Ok) throw std::runtime_error("cannot build the archive");
    return out;
}

}  // namespace patch_fixtures
}  // namespace quillon::test
