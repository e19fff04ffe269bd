/*
 * Builds AFS images for window tests and keeps them in a temporary folder that lives as long as
 * its cWindowTempDir. BuildAfs works in two passes: it first fixes the offsets, which give the
 * size of the whole image, then fills a buffer that no longer grows. The bytes go to disk through
 * Write, which returns the path to open, and WindowReadAll fetches them back for comparison.
 */
#include "support/window_fixtures.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>

#include "core/le.h"

namespace quillon::test {

namespace {
size_t Align(size_t n) { return (n + 2047) / 2048 * 2048; }
}  // namespace

std::vector<uint8_t> BuildAfs(const std::vector<tWindowObject>& objects) {
    const uint32_t count = uint32_t(objects.size());
    std::vector<uint32_t> offsets(count);
    size_t pos = Align(8 + 8 * size_t(count) + 8);
    for (uint32_t i = 0; i < count; ++i) {
        offsets[i] = uint32_t(pos);
        pos = Align(pos + objects[i].bytes.size());
        // Aligning adds nothing for an empty object, so it is given a sector of its own. One at
        // 2048 thus pushes the next to 4096 instead of sharing its offset.
        if (objects[i].bytes.empty()) pos += 2048;
    }
    const size_t dirOffset = pos;
    std::vector<uint8_t> out(Align(dirOffset + 48 * size_t(count)), 0);
    // The literal's own terminating zero is the fourth byte copied.
    std::memcpy(out.data(), "AFS", 4);
    le::Put32(&out[4], count);
    for (uint32_t i = 0; i < count; ++i) {
        le::Put32(&out[8 + 8 * size_t(i)], offsets[i]);
        le::Put32(&out[12 + 8 * size_t(i)], uint32_t(objects[i].bytes.size()));
        std::memcpy(&out[offsets[i]], objects[i].bytes.data(), objects[i].bytes.size());
    }
    const size_t ptr = 8 + 8 * size_t(count);
    le::Put32(&out[ptr], uint32_t(dirOffset));
    le::Put32(&out[ptr + 4], 48 * count);
    // Repeats the pointer right before object 0, which an empty archive does not have. With 254
    // objects both places are the same, offset 2040.
    if (count > 0) {
        le::Put32(&out[offsets[0] - 8], uint32_t(dirOffset));
        le::Put32(&out[offsets[0] - 4], 48 * count);
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* rec = &out[dirOffset + 48 * size_t(i)];
        std::memcpy(rec, objects[i].name.data(), std::min<size_t>(32, objects[i].name.size()));
        for (int k = 0; k < 6; ++k) le::Put16(rec + 32 + 2 * k, objects[i].date[size_t(k)]);
        // A given length goes into the directory only; the table keeps the real size, so a test
        // can make the two disagree.
        le::Put32(rec + 44, objects[i].length.value_or(uint32_t(objects[i].bytes.size())));
    }
    return out;
}

std::vector<tWindowObject> NamedObjects(const std::vector<std::string>& names) {
    std::vector<tWindowObject> out;
    for (const std::string& n : names) {
        tWindowObject o;
        o.name = n;
        // The content is the name itself, so a test can tell which object it reads; an empty name
        // gives an empty object.
        o.bytes.assign(n.begin(), n.end());
        out.push_back(o);
    }
    return out;
}

cWindowTempDir::cWindowTempDir() {
    static std::atomic<int> serial{0};
    std::random_device rd;
    // The random part separates test processes, the serial number the folders within one.
    m_path = std::filesystem::temp_directory_path() /
             ("quillon-ui-" + std::to_string(rd()) + "-" + std::to_string(serial++));
    std::filesystem::create_directories(m_path);
}

cWindowTempDir::~cWindowTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string cWindowTempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::filesystem::path p = m_path / name;
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p.string();
}

std::string cWindowTempDir::WriteText(const std::string& name, const std::string& text) const {
    return Write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> WindowReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quillon::test
