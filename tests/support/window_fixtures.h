// Small fixtures for the window's tests, built in code: an AFS archive of named objects
// with their directory dates and lengths, and a temporary folder that cleans up after itself.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillon::test {

struct tWindowObject {
    std::string name;
    std::vector<uint8_t> bytes;
    std::array<uint16_t, 6> date{2004, 5, 13, 18, 56, 30};
    std::optional<uint32_t> length;  // the directory's length field; none: the size of bytes
};

// An archive: "AFS\0", count, table, the directory pointer after the table and before
// object 0, objects on 2048-byte boundaries, then the 48-byte directory records.
std::vector<uint8_t> BuildAfs(const std::vector<tWindowObject>& objects);
// Objects named names, each holding a few bytes.
std::vector<tWindowObject> NamedObjects(const std::vector<std::string>& names);

class cWindowTempDir {
public:
    cWindowTempDir();
    ~cWindowTempDir();
    cWindowTempDir(const cWindowTempDir&) = delete;
    cWindowTempDir& operator=(const cWindowTempDir&) = delete;
    const std::filesystem::path& Path() const { return m_path; }
    // Writes bytes to name inside the folder; returns the full path.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
    std::string WriteText(const std::string& name, const std::string& text) const;

private:
    std::filesystem::path m_path;
};

std::vector<uint8_t> WindowReadAll(const std::string& path);

}  // namespace quillon::test
