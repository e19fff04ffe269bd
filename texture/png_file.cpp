#include "texture/png_file.h"

#include "core/atomic_file.h"
#include "core/binary_file.h"
#include "core/byte_source.h"
#include "texture/png_zlib_writer.h"

#if QUILLON_HAVE_LIBPNG
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

namespace quillon {

namespace {

// The signature and the header chunk: length 13, "IHDR", 13 bytes of fields, checksum.
constexpr size_t kSignatureBytes = 8;
constexpr size_t kPrefixBytes = kSignatureBytes + 4 + 4 + 13 + 4;
constexpr size_t kWidthAt = 16, kHeightAt = 20, kBitDepthAt = 24, kColourTypeAt = 25, kInterlaceAt = 28;
// Chunks that libpng reads whole into memory (the palette, tRNS) stay below this.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t(4) << 20;

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// What the libpng callbacks and the decoding share. It lives in the caller's frame: the
// function that calls setjmp changes nothing of its own after it, so that nothing of it is
// left in an undefined state when libpng jumps back on an error.
struct tReadState {
    cByteSource* source = nullptr;
    uint64_t at = 0;  // where the next bytes of the source are read
    uint8_t prefix[kPrefixBytes] = {};
    size_t prefixPos = 0;
    bool cut = false;       // the source ended before libpng had what it asked for
    bool readError = false;
    char message[192] = {};
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool headerOnly = false;
    tPngRead* result = nullptr;
    std::vector<png_bytep> rows;
};

void OnError(png_structp png, png_const_charp text) {
    auto* s = static_cast<tReadState*>(png_get_error_ptr(png));
    std::snprintf(s->message, sizeof s->message, "%s", text ? text : "damaged");
    png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

// Up to n more bytes of the source; fewer only at its end or on a read error.
size_t ReadMore(tReadState& s, uint8_t* dst, size_t n) {
    const size_t got = s.source->ReadAt(s.at, dst, n);
    s.at += got;
    return got;
}

void OnRead(png_structp png, png_bytep data, size_t length) {
    auto* s = static_cast<tReadState*>(png_get_io_ptr(png));
    size_t got = 0;
    // The bytes read ahead for the header checks come first.
    if (s->prefixPos < kPrefixBytes) {
        got = std::min(length, kPrefixBytes - s->prefixPos);
        std::memcpy(data, s->prefix + s->prefixPos, got);
        s->prefixPos += got;
    }
    if (got < length) got += ReadMore(*s, data + got, length - got);
    if (got < length) {
        s->cut = !s->source->Failed();
        s->readError = s->source->Failed();
        png_error(png, s->readError ? "read error" : "cut short");
    }
}

// The libpng part. Returns false when libpng refused the file (the reason in s->message).
bool RunLibpng(tReadState* s) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_structp png = s->png;
    png_infop info = s->info;
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    if (s->headerOnly) return true;

    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    const bool transparencyChunk = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (transparencyChunk) png_set_tRNS_to_alpha(png);
    if (bitDepth == 16) png_set_scale_16(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (!(colourType & PNG_COLOR_MASK_ALPHA) && !transparencyChunk) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected sample layout");

    // The size was checked against the limits before libpng was started.
    tRgbaImage& image = s->result->image;
    image.width = width;
    image.height = height;
    image.rgba.resize(image.PixelCount() * 4);
    s->rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) s->rows[y] = image.rgba.data() + size_t(y) * width * 4;
    png_read_image(png, s->rows.data());
    png_read_end(png, nullptr);
    return true;
}

tPngRead Decode(cByteSource& source, tPngLimits limits, bool headerOnly) {
    tPngRead r;
    tReadState s;
    s.source = &source;
    s.headerOnly = headerOnly;
    s.result = &r;
    auto refuse = [&r](eCause cause, std::string why) {
        r.result = tReadResult::Failed(cause, std::move(why));
        r.image = {};
        return r;
    };

    // The signature and the header chunk are checked here, so that a file that is no PNG
    // or claims a size beyond the limits is refused before libpng allocates anything.
    size_t got = 0;
    while (got < kPrefixBytes) {
        const size_t n = ReadMore(s, s.prefix + got, kPrefixBytes - got);
        if (n == 0) break;
        got += n;
    }
    if (source.Failed()) return refuse(eCause::CannotRead, "the file cannot be read");
    if (got < kSignatureBytes || png_sig_cmp(s.prefix, 0, kSignatureBytes) != 0)
        return refuse(eCause::NotThisFormat, "not a PNG file");
    if (got < kPrefixBytes) return refuse(eCause::Damaged, "cut short in its header");
    if (Be32(s.prefix + 8) != 13 || std::memcmp(s.prefix + 12, "IHDR", 4) != 0)
        return refuse(eCause::NotThisFormat, "no PNG header chunk after the signature");
    r.header.width = Be32(s.prefix + kWidthAt);
    r.header.height = Be32(s.prefix + kHeightAt);
    r.header.bitDepth = s.prefix[kBitDepthAt];
    r.header.colourType = s.prefix[kColourTypeAt];
    r.header.interlaced = s.prefix[kInterlaceAt] != 0;
    if (r.header.width > limits.maxWidth || r.header.height > limits.maxHeight) {
        char text[160];
        std::snprintf(text, sizeof text, "its header gives %u x %u pixels, more than the %u x %u allowed",
                      unsigned(r.header.width), unsigned(r.header.height), unsigned(limits.maxWidth),
                      unsigned(limits.maxHeight));
        return refuse(eCause::TooLarge, text);
    }

    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
    if (!s.png) return refuse(eCause::Damaged, "out of memory");
    s.info = png_create_info_struct(s.png);
    if (!s.info) {
        png_destroy_read_struct(&s.png, nullptr, nullptr);
        return refuse(eCause::Damaged, "out of memory");
    }
    png_set_read_fn(s.png, &s, OnRead);
    png_set_user_limits(s.png, limits.maxWidth, limits.maxHeight);
    png_set_chunk_malloc_max(s.png, kMaxChunkBytes);
    // Every chunk but the header, palette, transparency, data and end is skipped unread:
    // the samples are taken as they stand, and text or profiles would only cost memory.
    png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);

    bool ok = false;
    try {
        ok = RunLibpng(&s);
    } catch (const std::bad_alloc&) {
        std::snprintf(s.message, sizeof s.message, "out of memory");
    }
    png_destroy_read_struct(&s.png, &s.info, nullptr);
    if (!ok) {
        if (s.readError) return refuse(eCause::CannotRead, "the file cannot be read");
        if (s.cut) return refuse(eCause::Damaged, "the file is cut short");
        return refuse(eCause::Damaged, std::string("damaged: ") + s.message);
    }
    r.result = tReadResult::Ok();
    return r;
}

// ---- writing ----

struct tWriteState {
    cBinaryFile* file = nullptr;          // the file written, or
    std::vector<uint8_t>* bytes = nullptr;  // the bytes collected
    bool failed = false;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::span<const uint32_t> argb;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> row;
};

void OnWrite(png_structp png, png_bytep data, size_t length) {
    auto* s = static_cast<tWriteState*>(png_get_io_ptr(png));
    if (s->file) {
        if (s->file->Write(data, length) != length) s->failed = true;
    } else {
        s->bytes->insert(s->bytes->end(), data, data + length);
    }
    if (s->failed) png_error(png, "write failed");
}
void OnFlush(png_structp) {}
void OnWriteError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

bool RunLibpngWrite(tWriteState* s) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_set_IHDR(s->png, s->info, s->width, s->height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // No row filter and 1 MiB data chunks: the bytes that EncodePngWithZlib writes where
    // there is no libpng, so that every build writes the same file.
    png_set_filter(s->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_buffer_size(s->png, size_t(1) << 20);
    png_write_info(s->png, s->info);
    s->row.resize(size_t(s->width) * 4);
    for (uint32_t y = 0; y < s->height; ++y) {
        const uint32_t* src = s->argb.data() + size_t(y) * s->width;
        uint8_t* d = s->row.data();
        for (uint32_t x = 0; x < s->width; ++x, d += 4) {
            const uint32_t p = src[x];
            d[0] = uint8_t(p >> 16), d[1] = uint8_t(p >> 8), d[2] = uint8_t(p), d[3] = uint8_t(p >> 24);
        }
        png_write_row(s->png, s->row.data());
    }
    png_write_end(s->png, nullptr);
    return true;
}

bool Encode(tWriteState& s) {
    constexpr uint32_t kMaxSide = 0x7FFFFFFF;
    if (s.width == 0 || s.height == 0 || s.width > kMaxSide || s.height > kMaxSide) return false;
    if (uint64_t(s.width) * s.height > s.argb.size()) return false;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, OnWriteError, OnWarning);
    if (!s.png) return false;
    s.info = png_create_info_struct(s.png);
    if (!s.info) {
        png_destroy_write_struct(&s.png, nullptr);
        return false;
    }
    png_set_write_fn(s.png, &s, OnWrite, OnFlush);
    png_set_user_limits(s.png, kMaxSide, kMaxSide);
    bool ok = false;
    try {
        ok = RunLibpngWrite(&s);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    png_destroy_write_struct(&s.png, &s.info);
    return ok && !s.failed;
}

}  // namespace

bool CanReadPng() { return true; }

tPngRead DecodePng(std::span<const uint8_t> bytes, tPngLimits limits, bool headerOnly) {
    cByteView source(bytes);
    return Decode(source, limits, headerOnly);
}

tPngRead ReadPngFile(const std::string& path, tPngLimits limits, bool headerOnly) {
    cBinaryFile file(path, cBinaryFile::eMode::Read);
    if (!file.IsOpen()) {
        tPngRead r;
        r.result = tReadResult::Failed(eCause::CannotOpen, "the file cannot be opened");
        return r;
    }
    return Decode(file, limits, headerOnly);
}

std::vector<uint8_t> EncodePng(std::span<const uint32_t> argb, uint32_t width, uint32_t height) {
    std::vector<uint8_t> bytes;
    tWriteState s;
    s.bytes = &bytes;
    s.argb = argb;
    s.width = width;
    s.height = height;
    if (!Encode(s)) return {};
    return bytes;
}

std::unique_ptr<cAtomicFile> WritePngFile(const std::string& path, std::span<const uint32_t> argb, uint32_t width,
                                          uint32_t height, cAtomicFile::eLinks links) {
    if (width == 0 || height == 0 || uint64_t(width) * height > argb.size()) return nullptr;
    // Beside the target first, then in its place: a file there stays whole when this fails.
    auto file = std::make_unique<cAtomicFile>(path, false, links);
    if (!file->IsOpen()) return nullptr;
    tWriteState s;
    s.file = &file->File();
    s.argb = argb;
    s.width = width;
    s.height = height;
    if (!Encode(s)) return nullptr;
    return file;
}

}  // namespace quillon

#else  // no libpng: PNG files are written with zlib alone, and read with stb_image where the build has it

#if QUILLON_HAVE_STB_IMAGE
#include <stb_image.h>
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstring>
#endif

namespace quillon {

#if QUILLON_HAVE_STB_IMAGE

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// The signature and the header chunk: length 13, "IHDR", 13 bytes of fields, checksum.
constexpr size_t kPrefixBytes = 8 + 4 + 4 + 13 + 4;
// Larger files are not taken into memory to be decoded.
constexpr uint64_t kMaxFileBytes = uint64_t(1) << 30;

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

tPngRead Refused(tPngRead& r, eCause cause, std::string why) {
    r.result = tReadResult::Failed(cause, std::move(why));
    r.image = {};
    return r;
}

// The header checks: the signature, the header chunk, its fields and the limits. Ok when the
// picture may be decoded.
tPngRead CheckHeader(std::span<const uint8_t> b, tPngLimits limits) {
    tPngRead r;
    if (b.size() < 8 || std::memcmp(b.data(), kSignature, 8) != 0) return Refused(r, eCause::NotThisFormat, "not a PNG file");
    if (b.size() < kPrefixBytes) return Refused(r, eCause::Damaged, "cut short in its header");
    if (Be32(b.data() + 8) != 13 || std::memcmp(b.data() + 12, "IHDR", 4) != 0)
        return Refused(r, eCause::NotThisFormat, "no PNG header chunk after the signature");
    const uint8_t* f = b.data() + 16;
    r.header.width = Be32(f);
    r.header.height = Be32(f + 4);
    r.header.bitDepth = f[8];
    r.header.colourType = f[9];
    r.header.interlaced = f[12] != 0;
    if (r.header.width > limits.maxWidth || r.header.height > limits.maxHeight) {
        char text[160];
        std::snprintf(text, sizeof text, "its header gives %u x %u pixels, more than the %u x %u allowed",
                      unsigned(r.header.width), unsigned(r.header.height), unsigned(limits.maxWidth),
                      unsigned(limits.maxHeight));
        return Refused(r, eCause::TooLarge, text);
    }
    // The combinations of colour type and bit depth PNG allows.
    const int depth = r.header.bitDepth;
    bool fits = false;
    switch (r.header.colourType) {
        case 0: fits = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
        case 3: fits = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
        case 2:
        case 4:
        case 6: fits = depth == 8 || depth == 16; break;
        default: break;
    }
    if (r.header.width == 0 || r.header.height == 0 || r.header.width > 0x7FFFFFFF || r.header.height > 0x7FFFFFFF ||
        !fits || f[10] != 0 || f[11] != 0 || f[12] > 1 || Be32(f + 13) != uint32_t(crc32(0, b.data() + 12, 17)))
        return Refused(r, eCause::Damaged, "damaged: IHDR: invalid header");
    r.result = tReadResult::Ok();
    return r;
}

tPngRead DecodeWhole(std::span<const uint8_t> b, tPngLimits limits, bool headerOnly) {
    tPngRead r = CheckHeader(b, limits);
    if (!r.Ok() || headerOnly) return r;
    // The checksums of the chunks the picture is made of, and its end: the decoder checks
    // neither. A damaged chunk that only adds to the picture (text, a profile) is passed over.
    size_t at = 8;
    bool ended = false;
    while (!ended) {
        if (b.size() - at < 12) return Refused(r, eCause::Damaged, "the file is cut short");
        const uint32_t length = Be32(b.data() + at);
        if (length > b.size() - at - 12) return Refused(r, eCause::Damaged, "the file is cut short");
        const uint8_t* type = b.data() + at + 4;
        const bool critical = (type[0] & 0x20) == 0;
        const uint32_t sum = Be32(type + 4 + length);
        if (critical && sum != uint32_t(crc32(0, type, uInt(4 + length)))) {
            char text[64];
            std::snprintf(text, sizeof text, "damaged: %.4s: CRC error", reinterpret_cast<const char*>(type));
            return Refused(r, eCause::Damaged, text);
        }
        ended = std::memcmp(type, "IEND", 4) == 0;
        at += 12 + size_t(length);
    }
    if (b.size() > size_t(INT_MAX)) return Refused(r, eCause::TooLarge, "the file is too large");
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(b.data(), int(b.size()), &w, &h, &channels, 4);
    if (!pixels) return Refused(r, eCause::Damaged, std::string("damaged: ") + stbi_failure_reason());
    if (uint32_t(w) != r.header.width || uint32_t(h) != r.header.height) {
        stbi_image_free(pixels);
        return Refused(r, eCause::Damaged, "damaged: unexpected picture size");
    }
    r.image.width = uint32_t(w);
    r.image.height = uint32_t(h);
    r.image.rgba.assign(pixels, pixels + r.image.PixelCount() * 4);
    stbi_image_free(pixels);
    return r;
}

}  // namespace

bool CanReadPng() { return true; }

tPngRead DecodePng(std::span<const uint8_t> bytes, tPngLimits limits, bool headerOnly) {
    return DecodeWhole(bytes, limits, headerOnly);
}

tPngRead ReadPngFile(const std::string& path, tPngLimits limits, bool headerOnly) {
    tPngRead r;
    cBinaryFile file(path, cBinaryFile::eMode::Read);
    if (!file.IsOpen()) return Refused(r, eCause::CannotOpen, "the file cannot be opened");
    const int64_t length = file.Length();
    if (length < 0) return Refused(r, eCause::CannotRead, "the file cannot be read");
    // The header first: a picture beyond the limits is refused before the file is read.
    std::vector<uint8_t> bytes(size_t(std::min<int64_t>(length, int64_t(kPrefixBytes))));
    if (file.Read(bytes.data(), bytes.size()) != bytes.size())
        return Refused(r, eCause::CannotRead, "the file cannot be read");
    r = CheckHeader(bytes, limits);
    if (!r.Ok() || headerOnly) return r;
    if (uint64_t(length) > kMaxFileBytes) return Refused(r, eCause::TooLarge, "the file is too large");
    bytes.resize(size_t(length));
    const size_t rest = bytes.size() - kPrefixBytes;
    if (file.Read(bytes.data() + kPrefixBytes, rest) != rest)
        return Refused(r, eCause::CannotRead, "the file cannot be read");
    return DecodeWhole(bytes, limits, false);
}

#else

bool CanReadPng() { return false; }

tPngRead DecodePng(std::span<const uint8_t>, tPngLimits, bool) {
    tPngRead r;
    r.result = tReadResult::Failed(eCause::CannotOpen, "this build of Quillon cannot read PNG files");
    return r;
}

tPngRead ReadPngFile(const std::string&, tPngLimits limits, bool headerOnly) {
    return DecodePng({}, limits, headerOnly);
}

#endif

std::vector<uint8_t> EncodePng(std::span<const uint32_t> argb, uint32_t width, uint32_t height) {
    return EncodePngWithZlib(argb, width, height);
}

std::unique_ptr<cAtomicFile> WritePngFile(const std::string& path, std::span<const uint32_t> argb, uint32_t width,
                                          uint32_t height, cAtomicFile::eLinks links) {
    const std::vector<uint8_t> bytes = EncodePngWithZlib(argb, width, height);
    if (bytes.empty()) return nullptr;
    auto file = std::make_unique<cAtomicFile>(path, false, links);
    if (!file->IsOpen()) return nullptr;
    if (file->File().Write(bytes.data(), bytes.size()) != bytes.size()) return nullptr;
    return file;
}

}  // namespace quillon
#endif

namespace quillon {

bool WritePng(const std::string& path, std::span<const uint32_t> argb, uint32_t width, uint32_t height,
              cAtomicBatch* batch) {
    auto file = WritePngFile(path, argb, width, height, LinksFor(batch));
    return file && PutInPlace(std::move(file), batch);
}

}  // namespace quillon
