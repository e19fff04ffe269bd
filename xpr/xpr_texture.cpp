#include "xpr/xpr_texture.h"

#include <cstdio>
#include <cstring>

#include "core/atomic_file.h"
#include "core/binary_file.h"
#include "core/bounds.h"
#include "core/le.h"
#include "texture/xbox_format.h"

namespace quillon {

bool cXprTexture::ParseHeader(const uint8_t* xpr, uint32_t xprSize, uint32_t pos, uint32_t headerSize,
                              std::string& message, bool copyPixels) {
    message.clear();
    headerPos = pos;
    dataOffset = le::U32(xpr + pos + XprTextureHeader::kDataOffsetAt);
    word3 = le::U32(xpr + pos + XprTextureHeader::kWord3At);
    formatWord = le::U32(xpr + pos + XprTextureHeader::kFormatWordAt);
    word5 = le::U32(xpr + pos + XprTextureHeader::kWord5At);
    formatCode = FormatCodeOf(formatWord);

    char text[160];
    const tXboxFormat& fmt = FindXboxFormat(formatCode);
    if (fmt.name[0] == '\0') {
        std::snprintf(text, sizeof text, "Uhandled Texture type %d\n", int(formatCode));
        message = text;
        return false;
    }
    mipCount = MipCountOf(formatWord);
    const uint32_t we = WidthExponentOf(formatWord), he = HeightExponentOf(formatWord);
    if (!IsSupportedXboxFormat(formatCode)) {
        std::snprintf(text, sizeof text, "Uhandled texture type %d \"%s\"\n", int(formatCode), fmt.name);
        message = text;
        return false;
    }
    // Exponents run up to 15 (32768 pixels); a size of that kind is taken only when its
    // pixel data lies inside the XPR (below), so a made-up size cannot drive the copy.
    width = DimensionOf(we);
    height = DimensionOf(he);
    dataSize = uint32_t(PixelDataSize(formatCode, width, height));
    std::memcpy(fourCc, FourCcOfCode(formatCode), 5);

    // The pixels must lie wholly inside the XPR: they are copied here and later written
    // back in place, where bytes past the XPR belong to something else.
    const uint64_t start = uint64_t(headerSize) + dataOffset;
    if (!FitsIn(start, dataSize, xprSize)) {
        std::snprintf(text, sizeof text, "Texture data lies outside the xpr (offset %u, size %u)\n",
                      unsigned(dataOffset), unsigned(dataSize));
        message = text;
        return false;
    }
    if (copyPixels) {
        m_pixels.assign(xpr + start, xpr + start + dataSize);
        m_hasPixels = true;
    } else {
        DropPixels();
    }
    return true;
}

void cXprTexture::BuildHeader(uint8_t out[kXprTextureHeaderBytes]) const {
    le::Put32(out + XprTextureHeader::kDataOffsetAt, dataOffset);
    le::Put32(out + XprTextureHeader::kWord3At, word3);
    le::Put32(out + XprTextureHeader::kFormatWordAt, formatWord);
    le::Put32(out + XprTextureHeader::kWord5At, word5);
}

bool cXprTexture::HasSameShape(const cXprTexture& o) const {
    return SameTypeLetter(TypeLetter(), o.TypeLetter()) && height == o.height && width == o.width &&
           dataSize == o.dataSize;
}

DdsHeader cXprTexture::BuildDdsHeader() const {
    return DdsHeader::ForTexture(width, height, dataSize, mipCount, fourCc);
}

std::vector<uint8_t> cXprTexture::BuildDdsImage() const {
    if (!m_hasPixels) return {};
    const auto h = BuildDdsHeader().Build();
    std::vector<uint8_t> out;
    out.reserve(h.size() + m_pixels.size());
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), m_pixels.begin(), m_pixels.end());
    return out;
}

bool cXprTexture::WriteDds(cBinaryFile* stream, bool withHeader) const {
    if (!m_hasPixels) return false;
    if (stream && stream->IsOpen()) {
        if (withHeader) {
            const auto h = BuildDdsHeader().Build();
            stream->Write(h.data(), h.size());
        }
        if (!m_pixels.empty()) stream->Write(m_pixels.data(), m_pixels.size());
    }
    return true;
}

bool cXprTexture::SaveDds(const std::string& path, cAtomicBatch* batch, cAtomicFile::eLinks links) const {
    if (!m_hasPixels) return false;
    auto f = std::make_unique<cAtomicFile>();
    if (!f->Open(path, false, batch ? LinksFor(batch) : links)) return false;
    WriteDds(&f->File(), true);
    return PutInPlace(std::move(f), batch);
}

tReadResult cXprTexture::LoadDds(const std::string& path, bool headerOnly) {
    return ReadDds(path, headerOnly ? eDdsRead::Header : eDdsRead::Whole);
}

tReadResult cXprTexture::LoadDdsShape(const std::string& path) { return ReadDds(path, eDdsRead::Shape); }

tReadResult cXprTexture::LoadDdsShape(const std::string& path, uint64_t& budget) {
    return ReadDds(path, eDdsRead::Shape, &budget);
}

tReadResult cXprTexture::ReadDds(const std::string& path, eDdsRead what, uint64_t* budget) {
    cBinaryFile f;
    if (!f.Open(path, cBinaryFile::eMode::Read)) return tReadResult::Damaged("cannot be opened");
    return ReadDds(f, what, budget);
}

tReadResult cXprTexture::LoadDds(cByteSource& f, bool headerOnly) {
    return ReadDds(f, headerOnly ? eDdsRead::Header : eDdsRead::Whole);
}

tReadResult cXprTexture::ReadDds(cByteSource& f, eDdsRead what, uint64_t* budget) {
    const bool headerOnly = what != eDdsRead::Whole;
    // Pixels kept within a budget: their read itself tells whether the file holds them, so
    // the length is asked only when that read is not made or fails.
    const bool mayKeep = what == eDdsRead::Shape && budget;
    int64_t length = mayKeep ? 0 : f.Length();
    uint8_t h[kDdsHeaderSize];
    if ((!mayKeep && length < int64_t(kDdsHeaderSize)) || f.ReadAt(0, h, kDdsHeaderSize) != kDdsHeaderSize)
        return tReadResult::Damaged("shorter than a DDS header");
    // The header is taken as it stands: neither the "DDS " magic nor the record size 124 is
    // checked. The import has always taken such files (the preview's decoder refuses one
    // without the magic), and it still does.
    const DdsHeader header = DdsHeader::Parse(std::span<const uint8_t, kDdsHeaderSize>(h));
    const uint32_t linear = header.linearSize;
    std::vector<uint8_t> pixels;
    bool kept = false;
    if (mayKeep && linear <= *budget) {
        pixels.resize(linear);
        kept = !linear || f.ReadAt(kDdsHeaderSize, pixels.data(), linear) == linear;
        // Short without a failure: the file ends before its pixel data does.
        if (!kept && !f.Failed()) return tReadResult::Damaged("pixel data shorter than the header says");
    }
    if (what != eDdsRead::Header && !kept) {
        if (mayKeep) length = f.Length();
        if (length < int64_t(kDdsHeaderSize) || uint64_t(linear) > uint64_t(length) - kDdsHeaderSize)
            return tReadResult::Damaged("pixel data shorter than the header says");
    }
    if (!headerOnly) {
        pixels.resize(linear);
        if (linear && f.ReadAt(kDdsHeaderSize, pixels.data(), linear) != linear)
            return tReadResult::Damaged("the pixel data cannot be read");
    }

    SetSource(nullptr, 0, 0);
    headerPos = 0;
    DropPixels();
    dataOffset = word3 = formatWord = word5 = 0;
    height = header.height;
    width = header.width;
    dataSize = linear;
    mipCount = header.mipCount;
    std::memcpy(fourCc, header.fourCc.data(), 4);
    fourCc[4] = '\0';
    formatCode = CodeFromTypeLetter(fourCc[3]);
    if (!headerOnly) {
        SetPixels(std::move(pixels));
    } else if (kept) {
        *budget -= linear;
        SetPixels(std::move(pixels));
    }
    return tReadResult::Ok();
}

}  // namespace quillon
