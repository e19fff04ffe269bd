#include "support/patch_fixtures.h"

#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include "core/le.h"

namespace quillon::test {

cScratchDir::cScratchDir() {
    static std::mt19937_64 rng{std::random_device{}()};
    for (;;) {
        m_path = std::filesystem::temp_directory_path() / ("quillon-patch-" + std::to_string(rng()));
        if (std::filesystem::create_directory(m_path)) break;
    }
}

cScratchDir::~cScratchDir() {
    std::error_code ec;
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
    if (!in) throw std::runtime_error("cannot read " + path);
    return tBytes(std::istreambuf_iterator<char>(in), {});
}

tBytes PatternBytes(size_t count, uint32_t seed) {
    tBytes out(count);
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
uint32_t Align(uint32_t v) { return (v + 2047u) & ~2047u; }
}  // namespace

uint32_t PatchAfsOffset(const std::vector<tPatchObject>& objects, uint32_t firstOffset, size_t index) {
    uint32_t at = firstOffset;
    for (size_t i = 0; i < index; ++i) at = Align(at + uint32_t(objects[i].bytes.size()));
    return at;
}

tBytes BuildPatchAfs(const std::vector<tPatchObject>& objects, uint32_t firstOffset) {
    const uint32_t count = uint32_t(objects.size());
    if (firstOffset < 8 + 8 * count + 8) throw std::runtime_error("first offset inside the table");
    uint32_t dirOffset = PatchAfsOffset(objects, firstOffset, count);
    tBytes out(dirOffset + 48 * count, 0);
    std::memcpy(out.data(), "AFS", 4);
    le::Put32(&out[4], count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = PatchAfsOffset(objects, firstOffset, i);
        const auto& o = objects[i];
        le::Put32(&out[8 + 8 * i], at);
        le::Put32(&out[12 + 8 * i], uint32_t(o.bytes.size()));
        std::memcpy(&out[at], o.bytes.data(), o.bytes.size());
        uint8_t* d = &out[dirOffset + 48 * i];
        std::memcpy(d, o.name.data(), std::min<size_t>(o.name.size(), 32));
        le::Put32(d + 44, o.dirLength == UINT32_MAX ? uint32_t(o.bytes.size()) : o.dirLength);
    }
    le::Put32(&out[firstOffset - 8], dirOffset);
    return out;
}

}  // namespace quillon::test
