// DDS files as textures travel in them: which header a texture of each format gets, and
// the reading of a file's header and pixel data from a byte source.
//
// The DXT formats are written with their FourCC and a linear size; the uncompressed ones
// with the pitch flag, the row pitch and the masks of their pixel format (texels in rows
// from the top). Reading takes the header as it stands: neither the "DDS " magic nor the
// record size 124 is checked.
#pragma once
#include <cstdint>
#include <vector>

#include "core/byte_source.h"
#include "core/read_result.h"
#include "texture/dds_header.h"

namespace quillon {

// The header of a texture: with texels, of the uncompressed format `code` (dataSize is
// pitch x height); otherwise with the FourCC text fourCc (dataSize the linear size).
DdsHeader DdsHeaderOf(bool texels, uint32_t code, uint32_t width, uint32_t height, uint32_t dataSize,
                      uint32_t mipCount, const char* fourCc);

// What a read of a DDS file found.
struct tDdsFile {
    DdsHeader header;
    // The format: for a FourCC file the code of its fourth character ('1' DXT1, '2' DXT2,
    // '4' or '5' DXT4, otherwise 0); for an uncompressed file of one of the table's pixel
    // formats the swizzled format with those masks (texels then set).
    uint32_t code = 0;
    bool texels = false;
    uint32_t dataSize = 0;  // the linear size, or pitch x height for texels
    std::vector<uint8_t> pixels;
    bool hasPixels = false;
};

enum class eDdsRead {
    Header,  // the header only
    Shape,   // the header, refused where Whole would refuse the file for its length
    Whole,   // header and pixel data
};

// Reads a DDS file. Damaged when it is shorter than its 128-byte header, or (Shape, Whole)
// shorter than header plus data size, or the pixel data cannot be read. With Shape and a
// budget, the pixel data is read too when there is no more of it than budget, which it is
// then taken from.
tReadResult ReadDdsFile(cByteSource& source, eDdsRead what, uint64_t* budget, tDdsFile& out);

}  // namespace quillon
