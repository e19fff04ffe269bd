// PNG files, read and written with libpng.
//
// Reading turns any colour type and bit depth into 8-bit RGBA: palettes and grey are
// expanded, a tRNS colour becomes alpha, a picture without alpha gets alpha 255 and 16-bit
// samples are scaled to 8 bits. No gamma or colour-profile conversion is made: the samples
// are taken as the file holds them. Text and profile chunks are skipped unread.
//
// The reader refuses, before it allocates anything for the picture: a file that does not
// begin with the PNG signature and a header chunk, a header whose width or height exceeds
// the limits given (the caller's texture, or 4096), a header with fields PNG does not
// allow. While decoding it refuses a damaged file (a failed checksum of a critical chunk,
// damaged compressed data, a missing chunk) and a file cut short, with libpng's reason.
//
// Writing produces 8-bit RGBA, no interlace, from the 0xAARRGGBB pixels of cDdsDecoder,
// the alpha kept.
//
// A build without libpng (the Windows cross build: Debian has no libpng for it) writes the
// same bytes through texture/png_zlib_writer.h and reads PNG files with stb_image, after the
// same header checks and the checksums of the critical chunks; the file is read whole into
// memory there, and 16-bit samples keep their high byte (libpng rounds, so such a sample may
// come out one lower). Without stb_image either, CanReadPng() is false and every read is
// refused (cause CannotOpen) with the reason.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/read_result.h"
#include "texture/rgba_image.h"

namespace quillon {

class cAtomicBatch;

struct tPngLimits {
    uint32_t maxWidth = 4096;
    uint32_t maxHeight = 4096;
};

struct tPngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 0;
    int colourType = 0;  // as in the header: 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
    bool interlaced = false;
};

// How a read went (result: its cause CannotOpen or CannotRead when the file cannot be
// opened or read, NotThisFormat without the PNG signature or a header chunk after it,
// TooLarge when the header's width or height is beyond the limits, Damaged when refused
// while decoding: cut short, checksum, compressed data, ...; its reason is why the file
// was refused, for the user), and what it took.
struct tPngRead {
    tReadResult result = tReadResult::Damaged({});
    tPngHeader header;  // filled once the header was read (also for TooLarge)
    tRgbaImage image;   // the picture when Ok and not headerOnly

    bool Ok() const { return result.IsOk(); }
};

bool CanReadPng();

// Decodes the PNG held in bytes. headerOnly: stops after the header chunk's checks (the
// picture stays empty).
tPngRead DecodePng(std::span<const uint8_t> bytes, tPngLimits limits = {}, bool headerOnly = false);
// The same for a file, read as libpng asks for it (the file is not held in memory whole).
tPngRead ReadPngFile(const std::string& path, tPngLimits limits = {}, bool headerOnly = false);

// Encodes width x height pixels 0xAARRGGBB (row by row from the top) as the bytes of a PNG
// file. Empty when width or height is 0 or above 2^31 - 1, or pixels holds fewer than
// width x height values.
std::vector<uint8_t> EncodePng(std::span<const uint32_t> argb, uint32_t width, uint32_t height);

// Writes the PNG to path (beside it first, then in its place; a file there stays whole when
// the write fails). False when there is nothing to encode or the file cannot be written
// completely. With batch, the file is handed to it when whole (see PutInPlace,
// core/atomic_file.h), and a link at path is replaced, not followed (LinksFor).
bool WritePng(const std::string& path, std::span<const uint32_t> argb, uint32_t width, uint32_t height,
              cAtomicBatch* batch = nullptr);
// The same file, written in full and not yet in place (the caller commits it or hands it to
// a batch); nullptr when there is nothing to encode or it cannot be created or written.
std::unique_ptr<cAtomicFile> WritePngFile(const std::string& path, std::span<const uint32_t> argb, uint32_t width,
                                          uint32_t height, cAtomicFile::eLinks links);

}  // namespace quillon
