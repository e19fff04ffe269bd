// cXprTexture: one texture of an XPR — the four words of its resource header, the values
// decoded from its format word and a private copy of its pixel data (top mip-map level).
// Also the texture's way to and from DDS files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/byte_source.h"
#include "core/file_object.h"
#include "core/read_result.h"
#include "texture/dds_file.h"
#include "texture/dds_header.h"

namespace quillon {

class cAtomicBatch;
class cBinaryFile;

inline constexpr uint32_t kDdsHeaderSize = DdsHeader::kBytes;

// The four words of a texture's resource header, counted from its data-offset word (the
// word after the resource kind).
struct XprTextureHeader {
    static constexpr size_t kDataOffsetAt = 0;  // from the start of the data area
    static constexpr size_t kWord3At = 4;
    static constexpr size_t kFormatWordAt = 8;
    static constexpr size_t kWord5At = 12;
    static constexpr size_t kBytes = 16;
    static_assert(kWord5At + 4 == kBytes);
};
inline constexpr uint32_t kXprTextureHeaderBytes = XprTextureHeader::kBytes;

class cXprTexture : public cFileObject {
public:
    uint32_t GetTypeId() const override { return kTypeXprTexture; }

    // Reads the texture header whose data-offset word lies at headerPos of the XPR bytes
    // (xpr, xprSize; 16 bytes there must exist) and copies the pixel data from the data area
    // that begins at headerSize (unless copyPixels is false: the texture is then accepted or
    // refused all the same, and holds no pixel data). Ok when the texture is taken; refused
    // with the reason (which the caller shows when unsupported textures are to be reported):
    // Unsupported for a format this program does not read (a palette, a cube map, a volume),
    // Damaged for rows wider than their pitch or pixel data outside the XPR.
    tReadResult ParseHeader(const uint8_t* xpr, uint32_t xprSize, uint32_t headerPos, uint32_t headerSize,
                            bool copyPixels = true);

    // Writes the four header words (data offset, word 3, format word, word 5) to out.
    void BuildHeader(uint8_t out[kXprTextureHeaderBytes]) const;

    // Same type letter ('5' counting as '4'), height, width and data size; for the
    // uncompressed formats the same DDS pixel format instead of the letter, and rows read
    // from a DDS file may lie at any pitch.
    bool HasSameShape(const cXprTexture& other) const;
    // A texture of one of the uncompressed formats (no FourCC): parsed in such a format,
    // or read from a DDS file of one of their pixel formats.
    bool IsUncompressed() const { return m_texels; }
    // Bytes from one row of the top level to the next (uncompressed formats).
    uint32_t RowPitch() const;
    // The pixel data as a DDS file holds it: uncompressed texels in rows from the top (a
    // swizzled texture's deswizzled), the others unchanged.
    std::vector<uint8_t> DdsPixels() const;
    // Levels from a DDS file (rows from the top, the top level's rowPitch bytes apart; 0 for
    // this texture's own pitch) in this texture's stored order: the top level's rows at this
    // texture's pitch, then swizzled for a swizzled texture; the DXT ones unchanged.
    std::vector<uint8_t> StoredFromDds(std::span<const uint8_t> rows, uint32_t rowPitch = 0) const;

    // The 128-byte DDS header of this texture: a FourCC for the DXT formats, the pixel
    // format's masks and the row pitch for the others.
    DdsHeader BuildDdsHeader() const;
    // Header followed by the pixel data; empty when the texture holds no pixel data.
    std::vector<uint8_t> BuildDdsImage() const;
    // Creates the file and writes header and pixel data; writes nothing without pixel data.
    // Returns whether the file was written completely. With batch, the file is handed to it
    // when whole (see PutInPlace, core/atomic_file.h). A link at path is followed for a file
    // written on its own and replaced for one of a batch (LinksFor) or when links says so.
    bool SaveDds(const std::string& path, cAtomicBatch* batch = nullptr,
                 cAtomicFile::eLinks links = cAtomicFile::eLinks::Follow) const;
    // The same file, written in full and not yet in place (the caller commits it or hands it
    // to a batch); nullptr when it cannot be created or there is no pixel data.
    std::unique_ptr<cAtomicFile> WriteDdsFile(const std::string& path, cAtomicFile::eLinks links) const;
    // Writes (header when withHeader, then) the pixel data to stream when it is given and
    // open: with the header as a DDS file holds it (DdsPixels), without as the texture
    // holds it. True when the texture holds pixel data.
    bool WriteDds(cBinaryFile* stream, bool withHeader) const;
    // Reads a DDS file. Damaged when it cannot be opened or read, and also (our rule, so
    // that no allocation follows a made-up size) when it is shorter than its 128-byte header,
    // or, unless headerOnly, shorter than header plus linear size. The texture is unchanged
    // then. Neither the "DDS " magic nor the record size 124 is checked.
    tReadResult LoadDds(const std::string& path, bool headerOnly);
    // The same from the DDS bytes of a byte source (from its first byte to its end).
    tReadResult LoadDds(cByteSource& source, bool headerOnly);
    // The header as LoadDds(path, true) reads it, refused also where LoadDds(path, false)
    // would refuse the file (shorter than header plus linear size): the texture that the
    // whole file gives, without its pixels. One open and one read of the header.
    tReadResult LoadDdsShape(const std::string& path);
    // The same, and the pixel data too (as LoadDds(path, false) reads it) when there is no
    // more of it than budget, which it is then taken from: one open for both. A read of the
    // pixels that fails leaves the texture as LoadDdsShape reads it, without pixels.
    tReadResult LoadDdsShape(const std::string& path, uint64_t& budget);

    // Fields.
    uint32_t headerPos = 0;   // position of the data-offset word, from the XPR's first byte
    uint32_t dataOffset = 0;  // from the start of the data area
    uint32_t word3 = 0;
    uint32_t formatWord = 0;
    uint32_t word5 = 0;
    uint32_t formatCode = 0;
    uint32_t dataSize = 0;
    char fourCc[5] = {0, 0, 0, 0, 0};
    uint32_t mipCount = 0;
    uint32_t width = 0;
    uint32_t height = 0;

    char TypeLetter() const { return fourCc[3]; }
    // The name the lists show: the FourCC of a DXT texture ("DXT1"), the format's name for
    // the others ("A4R4G4B4", "LIN_A8R8G8B8").
    std::string FormatName() const;
    bool HasPixels() const { return m_hasPixels; }
    const std::vector<uint8_t>& Pixels() const { return m_pixels; }
    void SetPixels(std::vector<uint8_t> pixels) {
        m_pixels = std::move(pixels);
        m_hasPixels = true;
    }
    // Forgets the pixel data and gives its memory back.
    void DropPixels() {
        m_pixels = {};
        m_hasPixels = false;
    }

private:
    tReadResult ReadDds(const std::string& path, eDdsRead what, uint64_t* budget = nullptr);
    tReadResult ReadDds(cByteSource& source, eDdsRead what, uint64_t* budget = nullptr);

    std::vector<uint8_t> m_pixels;
    bool m_hasPixels = false;
    // Uncompressed pixels read from a DDS file: rows from the top, as the file holds them.
    bool m_rowOrder = false;
    bool m_texels = false;  // an uncompressed format (formatCode names it)
};

}  // namespace quillon
