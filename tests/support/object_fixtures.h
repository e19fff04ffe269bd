// Small AFS archives for the object command tests, built byte by byte so each test shows
// the layout it depends on: objects at aligned offsets, the directory after the last
// object's padding (its room then includes the directory) or before the first object.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillon::objtest {

struct tFixtureObject {
    std::string name;
    std::vector<uint8_t> data;
    uint32_t room = 0;  // bytes reserved for the object; 0: its size rounded up to align
};

struct tFixtureLayout {
    uint32_t firstOffset = 0x800;  // where object 0 begins (the directory pointer 8 bytes before)
    uint32_t align = 0x800;
    bool directoryAfterLast = true;  // else right after the table, before object 0
    bool withDirectory = true;       // false: no directory, and the pointer before object 0 is 0
    uint8_t word[4] = {0xde, 0xad, 0xbe, 0xef};  // the word at firstOffset - 4
};

// Writes the archive; returns the offsets of the objects.
std::vector<uint32_t> WriteAfsFixture(const std::filesystem::path& path, const std::vector<tFixtureObject>& objects,
                                      const tFixtureLayout& layout = {});

// n bytes of a pattern that differs with seed.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed);
std::vector<uint8_t> ReadAll(const std::filesystem::path& path);
void WriteAll(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A fresh empty folder under the system's temporary folder, removed on destruction.
class cTempDir {
public:
    cTempDir();
    ~cTempDir();
    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

}  // namespace quillon::objtest
