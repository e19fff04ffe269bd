/*
 * Lays out small AFS archives in memory and writes them to disk in one go, next to whole-file
 * helpers and a self-removing folder. WriteAfsFixture first fixes the position of each object and
 * of the directory, then sizes the zero-filled buffer and pokes the fields into it, so bytes it
 * does not touch stay 0. The offsets it returns are the ones in the table, which spares a test
 * from computing them again.
 */
#include "support/object_fixtures.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include "core/le.h"

namespace quillon::objtest {

namespace fs = std::filesystem;

std::vector<uint32_t> WriteAfsFixture(const fs::path& path, const std::vector<tFixtureObject>& objects,
                                      const tFixtureLayout& layout) {
    const uint32_t count = uint32_t(objects.size());
    const uint32_t dirBytes = layout.withDirectory ? count * 48 : 0;
    uint32_t first = layout.firstOffset;
    // A directory in front needs space for header, table, entries and the 8 pointer bytes, so the
    // first object moves up by whole align steps. With 50 objects that is 8 + 400 + 2400 + 8 =
    // 2816 bytes, and 0x800 becomes 0x1000.
    if (!layout.directoryAfterLast) {
        uint32_t need = 8 + count * 8 + dirBytes + 8;
        while (first < need) first += layout.align;
    }
    std::vector<uint32_t> offsets;
    uint32_t pos = first;
    for (const auto& o : objects) {
        offsets.push_back(pos);
        // With align 2048, 100 bytes get 2048 and 2049 bytes get 4096. An empty object still takes
        // one align unit, so no two objects share an offset by default.
        uint32_t room = o.room ? o.room : (uint32_t(o.data.size()) + layout.align - 1) / layout.align * layout.align;
        if (room == 0) room = layout.align;
        pos += room;
    }
    const uint32_t dirOffset = !layout.withDirectory ? 0 : layout.directoryAfterLast ? pos : 8 + count * 8;
    const uint32_t total = layout.directoryAfterLast ? pos + dirBytes : pos;
    std::vector<uint8_t> file(total, 0);
    std::memcpy(file.data(), "AFS\0", 4);
    le::Put32(&file[4], count);
    for (uint32_t i = 0; i < count; ++i) {
        le::Put32(&file[8 + i * 8], offsets[i]);
        le::Put32(&file[12 + i * 8], uint32_t(objects[i].data.size()));
        std::copy(objects[i].data.begin(), objects[i].data.end(), file.begin() + offsets[i]);
        if (!layout.withDirectory) continue;
        uint8_t* d = &file[dirOffset + i * 48];
        // At most 32 bytes of the name are kept. A shorter one is zero-padded by the buffer, while
        // one of 32 bytes or more has no terminator.
        std::memcpy(d, objects[i].name.data(), std::min<size_t>(32, objects[i].name.size()));
        le::Put16(d + 32, 2004);
        le::Put16(d + 34, 7);
        le::Put16(d + 36, uint16_t(i + 1));
        le::Put32(d + 44, uint32_t(objects[i].data.size()));
    }
    le::Put32(&file[first - 8], dirOffset);
    std::memcpy(&file[first - 4], layout.word, 4);
    WriteAll(path, file);
    return offsets;
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    // i * 7 alone repeats every 256 bytes, and the i >> 8 term makes neighbouring 256-byte blocks
    // differ: with seed 1, byte 0 is 31 and byte 256 is 32.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed * 31 + i * 7 + (i >> 8));
    return v;
}

// A file that cannot be opened gives an empty result, the same as an empty file.
std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write fixture " + path.string());
}

cTempDir::cTempDir() {
    static std::atomic<int> n{0};
    m_path = fs::temp_directory_path() /
             ("quillon-objects-" + std::to_string(getpid()) + "-" + std::to_string(n++));
    // Process ids are reused, so a folder left by a run that crashed may carry this name; it is
    // cleared first.
    fs::remove_all(m_path);
    fs::create_directories(m_path);
}

cTempDir::~cTempDir() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

}  // namespace quillon::objtest
