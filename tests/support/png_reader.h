// A tiny PNG reader for tests of the PNG writer: 8-bit RGBA, no interlace, filter 0 rows
// only (what the writer produces). Checks the signature, every chunk's CRC, that IHDR comes
// first and IEND last; returns the RGBA bytes, or an empty result with a reason.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quillon::test {

struct tPng {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    int idatChunks = 0;
    std::string error;  // empty when the file was read
};

inline tPng ReadPng(const std::vector<uint8_t>& f) {
    tPng png;
    auto be32 = [&](size_t o) {
        return uint32_t(f[o]) << 24 | uint32_t(f[o + 1]) << 16 | uint32_t(f[o + 2]) << 8 | uint32_t(f[o + 3]);
    };
    static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (f.size() < 8 || std::memcmp(f.data(), kSig, 8) != 0) return png.error = "signature", png;
    std::vector<uint8_t> z;
    size_t pos = 8;
    bool first = true, ended = false;
    while (!ended) {
        if (f.size() - pos < 12) return png.error = "truncated chunk", png;
        const uint32_t n = be32(pos);
        if (n > f.size() - pos - 12) return png.error = "chunk past the end", png;
        const std::string type(reinterpret_cast<const char*>(&f[pos + 4]), 4);
        if (uint32_t(crc32(0L, &f[pos + 4], uInt(n + 4))) != be32(pos + 8 + n)) return png.error = "CRC " + type, png;
        const uint8_t* d = &f[pos + 8];
        if (first != (type == "IHDR")) return png.error = "IHDR not first", png;
        if (type == "IHDR") {
            if (n != 13) return png.error = "IHDR size", png;
            png.width = be32(pos + 8);
            png.height = be32(pos + 12);
            if (d[8] != 8 || d[9] != 6 || d[10] || d[11] || d[12]) return png.error = "not 8-bit RGBA", png;
        } else if (type == "IDAT") {
            z.insert(z.end(), d, d + n);
            ++png.idatChunks;
        } else if (type == "IEND") {
            ended = true;
        }
        first = false;
        pos += 12 + n;
    }
    if (pos != f.size()) return png.error = "bytes after IEND", png;
    const size_t stride = 1 + size_t(png.width) * 4;
    std::vector<uint8_t> raw(stride * png.height + 1);
    uLongf rawLen = uLongf(raw.size());
    if (uncompress(raw.data(), &rawLen, z.data(), uLong(z.size())) != Z_OK) return png.error = "inflate", png;
    if (rawLen != stride * png.height) return png.error = "wrong data length", png;
    for (uint32_t y = 0; y < png.height; ++y) {
        if (raw[y * stride] != 0) return png.error = "filter not 0", png;
        png.rgba.insert(png.rgba.end(), raw.begin() + std::ptrdiff_t(y * stride + 1),
                        raw.begin() + std::ptrdiff_t((y + 1) * stride));
    }
    return png;
}

}  // namespace quillon::test
