/*
 * Builds a PNG file in memory and then puts it on disk. EncodePng turns each row of pixels into R,
 * G, B, A bytes, feeds the rows to one zlib stream, and wraps the compressed result in chunks
 * between the header and the end mark. An empty vector is its failure signal, and WritePng tests
 * for it before it opens the target.
 */
#include "app/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/atomic_file.h"
#include "core/le.h"

namespace quillon {

namespace {
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kMaxSide = 0x7FFFFFFF;
constexpr size_t kMaxChunk = size_t(1) << 20;  // IDAT chunks of at most 1 MiB

void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// The length field counts the data alone, while the CRC covers type and data, hence start is taken
// after the length. IEND has n = 0, so its CRC runs over the 4 type bytes.
void Chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t n) {
    PutBE32(out, uint32_t(n));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + n);
    const uLong crc = crc32(0L, out.data() + start, uInt(n + 4));
    PutBE32(out, uint32_t(crc));
}
}  // namespace

std::vector<uint8_t> EncodePng(std::span<const uint32_t> argb, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return {};
    // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the test.
    if (uint64_t(width) * height > argb.size()) return {};

    z_stream zs{};
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) return {};
    std::vector<uint8_t> compressed;
    std::vector<uint8_t> row(1 + size_t(width) * 4);  // filter byte 0, then R, G, B, A
    uint8_t buf[65536];
    bool ok = true;
    auto pump = [&](int flush) {
        do {
            zs.next_out = buf;
            zs.avail_out = sizeof buf;
            const int rc = deflate(&zs, flush);
            // Z_BUF_ERROR is let through: it only says there was nothing left to do, as when the
            // last round filled buf exactly.
            if (rc == Z_STREAM_ERROR) {
                ok = false;
                return;
            }
            // A full buf may mean more output is waiting, so the loop goes on until deflate leaves
            // room. By then it has also taken the whole row, which lets the next row overwrite it.
            compressed.insert(compressed.end(), buf, buf + (sizeof buf - zs.avail_out));
        } while (zs.avail_out == 0);
    };
    for (uint32_t y = 0; y < height && ok; ++y) {
        const uint32_t* src = argb.data() + size_t(y) * width;
        uint8_t* d = row.data() + 1;
        for (uint32_t x = 0; x < width; ++x, d += 4) {
            const uint32_t p = src[x];
            d[0] = uint8_t(p >> 16);
            d[1] = uint8_t(p >> 8);
            d[2] = uint8_t(p);
            d[3] = uint8_t(p >> 24);
        }
        zs.next_in = row.data();
        zs.avail_in = uInt(row.size());
        pump(Z_NO_FLUSH);
    }
    // No input is left here; this flushes what zlib still holds and ends the stream.
    if (ok) pump(Z_FINISH);
    deflateEnd(&zs);
    if (!ok) return {};

    std::vector<uint8_t> out(kSignature, kSignature + 8);
    uint8_t ihdr[13];
    ihdr[0] = uint8_t(width >> 24), ihdr[1] = uint8_t(width >> 16), ihdr[2] = uint8_t(width >> 8), ihdr[3] = uint8_t(width);
    ihdr[4] = uint8_t(height >> 24), ihdr[5] = uint8_t(height >> 16), ihdr[6] = uint8_t(height >> 8),
    ihdr[7] = uint8_t(height);
    ihdr[8] = 8;   // bits per channel
    ihdr[9] = 6;   // colour type: RGBA
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // filter method 0
    ihdr[12] = 0;  // no interlace
    Chunk(out, "IHDR", ihdr, sizeof ihdr);
    // 2.5 MiB of compressed data becomes chunks of 1, 1 and 0.5 MiB, which readers join into one
    // stream.
    for (size_t off = 0; off < compressed.size(); off += kMaxChunk)
        Chunk(out, "IDAT", compressed.data() + off, std::min(kMaxChunk, compressed.size() - off));
    Chunk(out, "IEND", nullptr, 0);
    return out;
}

bool WritePng(const std::string& path, std::span<const uint32_t> argb, uint32_t width, uint32_t height) {
    const std::vector<uint8_t> bytes = EncodePng(argb, width, height);
    if (bytes.empty()) return false;
    cAtomicFile f(path);
    if (!f.IsOpen()) return false;
    const bool wrote = f.File().Write(bytes.data(), bytes.size()) == bytes.size();
    return wrote && f.Commit();
}

}  // namespace quillon
