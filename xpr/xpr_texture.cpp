/*
 * Turns a texture's four header words and pixel bytes into fields, and those fields into header
 * words or a DDS file again. A texture is filled either by ParseHeader from XPR bytes or by
 * ReadDds from a DDS file; the output methods then work from the fields alone. Two flags steer
 * them: m_texels marks an uncompressed format, and m_rowOrder says that its pixels already lie in
 * DDS row order. DdsPixels goes from stored order to rows, and StoredFromDds goes the other way,
 * using this texture as the target layout.
 */
#include "xpr/xpr_texture.h"

#include <cstdio>
#include <cstring>

#include "core/atomic_file.h"
#include "core/binary_file.h"
#include "core/bounds.h"
#include "core/le.h"
#include "texture/dds_file.h"
#include "texture/texel_layout.h"
#include "texture/xbox_format.h"

namespace quillon {

tReadResult cXprTexture::ParseHeader(const uint8_t* xpr, uint32_t xprSize, uint32_t pos, uint32_t headerSize,
                                     bool copyPixels) {
    // Cleared first, so that an object earlier filled from a DDS file does not pass its row order
    // on to pixels in stored order. m_texels is set again only once the texture has been accepted.
    m_rowOrder = m_texels = false;
    headerPos = pos;
    dataOffset = le::U32(xpr + pos + XprTextureHeader::kDataOffsetAt);
    word3 = le::U32(xpr + pos + XprTextureHeader::kWord3At);
    formatWord = le::U32(xpr + pos + XprTextureHeader::kFormatWordAt);
    word5 = le::U32(xpr + pos + XprTextureHeader::kWord5At);
    formatCode = FormatCodeOf(formatWord);

    char text[160];
    const tXboxFormat& fmt = FindXboxFormat(formatCode);
    // An unknown code comes back as an entry with an empty name, not as a null pointer.
    if (fmt.name[0] == '\0') {
        std::snprintf(text, sizeof text, "Uhandled Texture type %d\n", int(formatCode));
        return tReadResult::Failed(eCause::Unsupported, text);
    }
    mipCount = MipCountOf(formatWord);
    const uint32_t we = WidthExponentOf(formatWord), he = HeightExponentOf(formatWord);
    // A palette texture, a cube map and a volume texture (of any format, the DXT ones too) are
    // refused with what they are: read as one flat texture they would show, and take back,
    // only a part of their texels. Spelled as it always was; what keeps the texture out
    // follows on a line of its own.
    const char* why = !IsReadableXboxFormat(formatCode) ? "Its colours lie in a palette, which is not read.\n"
                      : IsCubeMapWord(formatWord)     ? "It is a cube map (six faces), which is not read.\n"
                      : IsVolumeWord(formatWord)      ? "It is a volume texture (depth slices), which is not read.\n"
                                                      : nullptr;
    // The first reason that applies is the one given: a cube map with a palette is reported as a
    // palette texture.
    if (why) {
        std::snprintf(text, sizeof text, "Uhandled texture type %d \"%s\"\n", int(formatCode), fmt.name);
        return tReadResult::Failed(eCause::Unsupported, std::string(text) + why);
    }
    // Exponents run up to 15 (32768 pixels); a size of that kind is taken only when its
    // pixel data lies inside the XPR (below), so a made-up size cannot drive the copy.
    uint32_t pitch = 0;
    // A linear format takes its size and pitch from word5, so its width need not be a power of
    // two; the other formats use the exponents of the format word and leave pitch at 0.
    if (fmt.IsLinear()) {
        width = LinearWidthOf(word5);
        height = LinearHeightOf(word5);
        pitch = LinearPitchOf(word5);
        // A row must fit its pitch: 100 pixels of 32 bits need 400 bytes, so a pitch of 448 passes
        // and one of 384 is refused.
        if (uint64_t(width) * (fmt.bitsPerTexel / 8) > pitch) {
            std::snprintf(text, sizeof text, "Texture rows of %u pixels are wider than their pitch of %u bytes\n",
                          unsigned(width), unsigned(pitch));
            return tReadResult::Damaged(text);
        }
    } else {
        width = DimensionOf(we);
        height = DimensionOf(he);
    }
    const uint64_t size = PixelDataSize(formatCode, width, height, pitch);
    std::memset(fourCc, 0, sizeof fourCc);
    // The text may have at most four characters, so that the fifth byte stays zero as its end.
    // With the array cleared first, TypeLetter reads a zero where the text is shorter.
    std::memcpy(fourCc, FourCcOfCode(formatCode), std::strlen(FourCcOfCode(formatCode)));

    // The pixels must lie wholly inside the XPR: they are copied here and later written
    // back in place, where bytes past the XPR belong to something else.
    const uint64_t start = uint64_t(headerSize) + dataOffset;
    // The sum is taken in 64 bits: in 32 bits a header size of 0x800 and an offset of 0xFFFFFF00
    // would wrap to 0x700 and seem to lie inside the XPR.
    if (!FitsIn(start, size, xprSize)) {
        std::snprintf(text, sizeof text, "Texture data lies outside the xpr (offset %u, size %llu)\n",
                      unsigned(dataOffset), static_cast<unsigned long long>(size));
        return tReadResult::Damaged(text);
    }
    dataSize = uint32_t(size);
    m_texels = !fmt.IsBlock();
    if (copyPixels) {
        m_pixels.assign(xpr + start, xpr + start + dataSize);
        m_hasPixels = true;
    } else {
        // Pixels kept from an earlier use of this object would not belong to the new size and
        // format.
        DropPixels();
    }
    return tReadResult::Ok();
}

// The words go out as they were stored, not derived again from width, height or formatCode: a
// change to those fields alone does not reach the header.
void cXprTexture::BuildHeader(uint8_t out[kXprTextureHeaderBytes]) const {
    le::Put32(out + XprTextureHeader::kDataOffsetAt, dataOffset);
    le::Put32(out + XprTextureHeader::kWord3At, word3);
    le::Put32(out + XprTextureHeader::kFormatWordAt, formatWord);
    le::Put32(out + XprTextureHeader::kWord5At, word5);
}


// A DXT texture never matches an uncompressed one. For two uncompressed ones the data size may
// differ if either came from a DDS file: 4480 bytes (10 rows at pitch 448) match 4000 bytes (pitch
// 400) of the same width, height and pixel format.
bool cXprTexture::HasSameShape(const cXprTexture& o) const {
    const bool same = height == o.height && width == o.width && dataSize == o.dataSize;
    // Rows from a DDS file may lie any pitch apart: they are put at the texture's own pitch
    // when they are imported (StoredFromDds).
    if (IsUncompressed() || o.IsUncompressed())
        return height == o.height && width == o.width && (dataSize == o.dataSize || m_rowOrder || o.m_rowOrder) &&
               IsUncompressed() && o.IsUncompressed() &&
               FindXboxFormat(formatCode).SameDdsPixels(FindXboxFormat(o.formatCode));
    return SameTypeLetter(TypeLetter(), o.TypeLetter()) && same;
}

std::string cXprTexture::FormatName() const {
    if (!IsUncompressed()) return std::string(fourCc, strnlen(fourCc, 4));
    const std::string name = FindXboxFormat(formatCode).name;
    const std::string prefix = "D3DFMT_";
    return name.compare(0, prefix.size(), prefix) == 0 ? name.substr(prefix.size()) : name;
}

// No field keeps the pitch, so it is derived: 4480 bytes over 10 rows give 448. This holds only
// while dataSize covers the top level alone.
uint32_t cXprTexture::RowPitch() const { return height ? dataSize / height : 0; }

DdsHeader cXprTexture::BuildDdsHeader() const {
    return DdsHeaderOf(m_texels, formatCode, width, height, dataSize, mipCount, fourCc);
}

std::vector<uint8_t> cXprTexture::DdsPixels() const {
    if (!IsUncompressed() || m_rowOrder) return m_pixels;
    return ReorderLevels(formatCode, width, height, m_pixels, true);
}

std::vector<uint8_t> cXprTexture::StoredFromDds(std::span<const uint8_t> rows, uint32_t rowPitch) const {
    if (!IsUncompressed()) return {rows.begin(), rows.end()};
    const tXboxFormat& f = FindXboxFormat(formatCode);
    const uint32_t mine = RowPitch();
    const uint64_t rowBytes = uint64_t(width) * (f.bitsPerTexel / 8);
    std::vector<uint8_t> repitched;
    // Repitching needs a known, different pitch, both pitches at least one row of texels wide, and
    // all rows of the top level present; these conditions keep the copies below within both
    // buffers. Otherwise the rows go on as they came.
    if (rowPitch && rowPitch != mine && rowPitch >= rowBytes && mine >= rowBytes &&
        rows.size() >= uint64_t(rowPitch) * height) {
        // The top level's rows at this texture's pitch (the bytes between them zero), the
        // further levels after it as they are.
        repitched.assign(size_t(uint64_t(mine) * height), 0);
        // With 100 pixels of 32 bits, a DDS pitch of 400 and an own pitch of 448, row 3 is copied
        // from byte 1200 to byte 1344, and 48 zero bytes follow it.
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(repitched.data() + size_t(y) * mine, rows.data() + size_t(y) * rowPitch, size_t(rowBytes));
        repitched.insert(repitched.end(), rows.begin() + std::ptrdiff_t(uint64_t(rowPitch) * height), rows.end());
        // The span now points into repitched, which is why that vector is declared outside this
        // block: it must live until the return below. The further levels had to be appended before
        // this, while rows still showed the source.
        rows = repitched;
    }
    // A linear texture is stored in rows, so only the swizzled ones still need reordering.
    if (f.IsLinear()) return {rows.begin(), rows.end()};
    return ReorderLevels(formatCode, width, height, rows, false);
}

std::vector<uint8_t> cXprTexture::BuildDdsImage() const {
    if (!m_hasPixels) return {};
    const auto h = BuildDdsHeader().Build();
    std::vector<uint8_t> out;
    out.reserve(h.size() + m_pixels.size());
    out.insert(out.end(), h.begin(), h.end());
    if (IsUncompressed()) {
        const std::vector<uint8_t> rows = DdsPixels();
        out.insert(out.end(), rows.begin(), rows.end());
    } else {
        out.insert(out.end(), m_pixels.begin(), m_pixels.end());
    }
    return out;
}

// The result tells only whether there are pixels: a null or closed stream gets nothing written and
// still gives true.
bool cXprTexture::WriteDds(cBinaryFile* stream, bool withHeader) const {
    if (!m_hasPixels) return false;
    if (stream && stream->IsOpen()) {
        if (withHeader) {
            const auto h = BuildDdsHeader().Build();
            stream->Write(h.data(), h.size());
            if (IsUncompressed()) {
                const std::vector<uint8_t> rows = DdsPixels();
                if (!rows.empty()) stream->Write(rows.data(), rows.size());
                // Returns here because the rows are already written; going on would append the
                // pixels a second time in stored order.
                return true;
            }
        }
        if (!m_pixels.empty()) stream->Write(m_pixels.data(), m_pixels.size());
    }
    return true;
}

// With a batch, LinksFor decides and the links argument is ignored. Without a file nothing reaches
// PutInPlace, which otherwise takes over ownership.
bool cXprTexture::SaveDds(const std::string& path, cAtomicBatch* batch, cAtomicFile::eLinks links) const {
    auto f = WriteDdsFile(path, batch ? LinksFor(batch) : links);
    return f && PutInPlace(std::move(f), batch);
}

std::unique_ptr<cAtomicFile> cXprTexture::WriteDdsFile(const std::string& path, cAtomicFile::eLinks links) const {
    // Tested before the file is opened, so a texture without pixels creates nothing on disk.
    if (!m_hasPixels) return nullptr;
    auto f = std::make_unique<cAtomicFile>();
    if (!f->Open(path, false, links)) return nullptr;
    WriteDds(&f->File(), true);
    return f;
}

tReadResult cXprTexture::LoadDds(const std::string& path, bool headerOnly) {
    return ReadDds(path, headerOnly ? eDdsRead::Header : eDdsRead::Whole);
}

tReadResult cXprTexture::LoadDdsShape(const std::string& path) { return ReadDds(path, eDdsRead::Shape); }

// The budget is a running total that the caller can share between files: with 100000 left, a file
// with 60000 bytes of pixels is read whole and leaves 40000, and a second one of that size then
// gives its shape only.
tReadResult cXprTexture::LoadDdsShape(const std::string& path, uint64_t& budget) {
    return ReadDds(path, eDdsRead::Shape, &budget);
}

tReadResult cXprTexture::ReadDds(const std::string& path, eDdsRead what, uint64_t* budget) {
    cBinaryFile f;
    if (!f.Open(path, cBinaryFile::eMode::Read)) return tReadResult::Failed(eCause::CannotOpen, "cannot be opened");
    return ReadDds(f, what, budget);
}

tReadResult cXprTexture::LoadDds(cByteSource& f, bool headerOnly) {
    return ReadDds(f, headerOnly ? eDdsRead::Header : eDdsRead::Whole);
}

tReadResult cXprTexture::ReadDds(cByteSource& f, eDdsRead what, uint64_t* budget) {
    // Reading goes into a local object and the fields are set only after it succeeds, so a failed
    // read leaves this texture as it was.
    tDdsFile dds;
    const tReadResult read = ReadDdsFile(f, what, budget, dds);
    if (!read) return read;
    SetSource(nullptr, 0, 0);
    headerPos = 0;
    DropPixels();
    // A DDS file has no XPR header words. They are zeroed rather than left from an earlier parse,
    // so BuildHeader on such a texture gives four zero words.
    dataOffset = word3 = formatWord = word5 = 0;
    height = dds.header.height;
    width = dds.header.width;
    dataSize = dds.dataSize;
    mipCount = dds.header.mipCount;
    formatCode = dds.code;
    // Uncompressed pixels from a DDS file are already in rows, so both flags are set together and
    // DdsPixels returns them without reordering; for the FourCC formats both are false.
    m_rowOrder = m_texels = dds.texels;
    // An uncompressed texture has no FourCC text (its pixel format is in formatCode).
    std::memset(fourCc, 0, sizeof fourCc);
    if (!dds.texels) std::memcpy(fourCc, dds.header.fourCc.data(), 4);
    // When only the header or shape was read, the texture stays without pixels, and HasPixels
    // tells the caller so.
    if (dds.hasPixels) SetPixels(std::move(dds.pixels));
    return tReadResult::Ok();
}

}  // namespace quillon
