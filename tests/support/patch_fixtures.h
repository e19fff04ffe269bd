// Small fixtures for the patch tests: a scratch folder, whole-file helpers and a tiny AFS
// writer whose objects can be placed at chosen offsets.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillon::test {

using tBytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with everything in it.
class cScratchDir {
public:
    cScratchDir();
    ~cScratchDir();
    cScratchDir(const cScratchDir&) = delete;
    cScratchDir& operator=(const cScratchDir&) = delete;
    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

void WriteBytes(const std::string& path, const tBytes& bytes);
tBytes ReadBytes(const std::string& path);
// count bytes following a simple pattern seeded by seed.
tBytes PatternBytes(size_t count, uint32_t seed);

struct tPatchObject {
    std::string name;
    tBytes bytes;
    uint32_t dirLength = UINT32_MAX;  // UINT32_MAX: the object's size
};

// An archive: header, table, directory pointer in the 8 bytes before object 0 (which starts
// at firstOffset), objects on 2048-byte boundaries, the directory after the last object.
tBytes BuildPatchAfs(const std::vector<tPatchObject>& objects, uint32_t firstOffset = 0x800);
// Offset of object i as BuildPatchAfs places it.
uint32_t PatchAfsOffset(const std::vector<tPatchObject>& objects, uint32_t firstOffset, size_t index);

}  // namespace quillon::test
