/*
 * Encodes 0xAARRGGBB pixels as a PNG by running zlib directly. Each row goes through one deflate
 * stream behind a filter byte, and the compressed result is gathered whole in memory before the
 * chunks are built. The uncompressed size drives both the window given to deflate and the later
 * rewrite of the stream's two header bytes. That rewrite has to come before the chunks are cut,
 * because their checksums cover those bytes.
 */
#include "texture/png_zlib_writer.h"

#include <zlib.h>

#include <algorithm>

namespace quillon {

namespace {
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kMaxSide = 0x7FFFFFFF;
constexpr size_t kChunkBytes = size_t(1) << 20;  // libpng's compression buffer as WritePng sets it

void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void Chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t n) {
    PutBE32(out, uint32_t(n));
    // Kept as an offset because the inserts may reallocate. The checksum covers type and data but
    // not the length field.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + n);
    PutBE32(out, uint32_t(crc32(0L, out.data() + start, uInt(n + 4))));
}

// libpng narrows the compression window for small pictures: while the data and zlib's 262
// bytes of look-ahead fit in half the window, the window is halved.
int WindowBits(uint64_t dataSize) {
    int bits = 15;
    if (dataSize <= 16384) {
        // Ten by ten pixels give 410 bytes: with 262 added, 672 fits half sizes down to 1024 but
        // not 512, which leaves 10 bits.
        unsigned half = 1u << (bits - 1);
        while (dataSize + 262 <= half) half >>= 1, --bits;
    }
    return bits;
}

// And it writes the smallest window size that covers the data into the stream's first byte.
void OptimiseCmf(uint8_t* data, uint64_t dataSize) {
    if (dataSize > 16384) return;
    unsigned cmf = data[0];
    if ((cmf & 0x0F) != 8 || (cmf & 0xF0) > 0x70) return;
    // info is the window's base-2 logarithm less 8, so half is half the window. For 410 bytes and
    // 10 bits, info drops from 2 to 1, a 512-byte window.
    unsigned info = cmf >> 4, half = 1u << (info + 7);
    if (dataSize > half) return;
    do {
        half >>= 1;
        --info;
    } while (info > 0 && dataSize <= half);
    cmf = (cmf & 0x0F) | (info << 4);
    data[0] = uint8_t(cmf);
    unsigned flags = data[1] & 0xE0;
    // The two bytes, read as one big-endian number, must be a multiple of 31, so the low five bits
    // are worked out again for the changed first byte.
    flags += 0x1F - ((cmf << 8) + flags) % 0x1F;
    data[1] = uint8_t(flags);
}
}  // namespace

std::vector<uint8_t> EncodePngWithZlib(std::span<const uint32_t> argb, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return {};
    if (uint64_t(width) * height > argb.size()) return {};
    const uint64_t dataSize = uint64_t(height) * (1 + uint64_t(width) * 4);

    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, WindowBits(dataSize), 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    std::vector<uint8_t> compressed;
    std::vector<uint8_t> row(1 + size_t(width) * 4);  // filter byte 0, then R, G, B, A
    uint8_t buf[65536];
    bool ok = true;
    auto pump = [&](int flush) {
        // A full buffer may mean more output is waiting, so deflate runs again until space is left
        // over; by then the row is consumed and its buffer can be refilled.
        do {
            zs.next_out = buf;
            zs.avail_out = sizeof buf;
            if (deflate(&zs, flush) == Z_STREAM_ERROR) {
                ok = false;
                return;
            }
            compressed.insert(compressed.end(), buf, buf + (sizeof buf - zs.avail_out));
        } while (zs.avail_out == 0);
    };
    for (uint32_t y = 0; y < height && ok; ++y) {
        const uint32_t* src = argb.data() + size_t(y) * width;
        uint8_t* d = row.data() + 1;
        for (uint32_t x = 0; x < width; ++x, d += 4) {
            const uint32_t p = src[x];
            d[0] = uint8_t(p >> 16), d[1] = uint8_t(p >> 8), d[2] = uint8_t(p), d[3] = uint8_t(p >> 24);
        }
        zs.next_in = row.data();
        zs.avail_in = uInt(row.size());
        pump(Z_NO_FLUSH);
    }
    if (ok) pump(Z_FINISH);
    deflateEnd(&zs);
    // OptimiseCmf reads and writes the first two bytes, so both must exist.
    if (!ok || compressed.size() < 2) return {};
    OptimiseCmf(compressed.data(), dataSize);

    std::vector<uint8_t> out(kSignature, kSignature + 8);
    const uint8_t ihdr[13] = {uint8_t(width >> 24),  uint8_t(width >> 16),  uint8_t(width >> 8),  uint8_t(width),
                              uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height),
                              8,   // bits per channel
                              6,   // colour type: RGBA
                              0,   // deflate
                              0,   // filter method 0
                              0};  // no interlace
    Chunk(out, "IHDR", ihdr, sizeof ihdr);
    for (size_t off = 0; off < compressed.size(); off += kChunkBytes)
        Chunk(out, "IDAT", compressed.data() + off, std::min(kChunkBytes, compressed.size() - off));
    Chunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace quillon
