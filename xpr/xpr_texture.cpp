#include "xpr/xpr_texture.h"

#include <cstdio>
#include <cstring>

#include "core/atomic_file.h"
#include "core/binary_file.h"
#include "core/bounds.h"
#include "core/le.h"
#include "texture/texel_layout.h"
#include "texture/xbox_format.h"

namespace quillon {

bool cXprTexture::ParseHeader(const uint8_t* xpr, uint32_t xprSize, uint32_t pos, uint32_t headerSize,
                              std::string& message, bool copyPixels) {
    message.clear();
    m_rowOrder = false;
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
        // Spelled as it always was; what keeps the texture out follows on a line of its own.
        std::snprintf(text, sizeof text, "Uhandled texture type %d \"%s\"\n", int(formatCode), fmt.name);
        const char* why = !IsReadableXboxFormat(formatCode) ? "Its colours lie in a palette, which is not read.\n"
                          : IsCubeMapWord(formatWord)     ? "It is a cube map (six faces), which is not read.\n"
                          : IsVolumeWord(formatWord)      ? "It is a volume texture (depth slices), which is not read.\n"
                                                          : nullptr;
        if (why) {
            message = std::string(text) + why;
            return false;
        }
    }
    // Exponents run up to 15 (32768 pixels); a size of that kind is taken only when its
    // pixel data lies inside the XPR (below), so a made-up size cannot drive the copy.
    uint32_t pitch = 0;
    if (fmt.IsLinear()) {
        width = LinearWidthOf(word5);
        height = LinearHeightOf(word5);
        pitch = LinearPitchOf(word5);
        if (uint64_t(width) * (fmt.bitsPerTexel / 8) > pitch) {
            std::snprintf(text, sizeof text, "Texture rows of %u pixels are wider than their pitch of %u bytes\n",
                          unsigned(width), unsigned(pitch));
            message = text;
            return false;
        }
    } else {
        width = DimensionOf(we);
        height = DimensionOf(he);
    }
    const uint64_t size = PixelDataSize(formatCode, width, height, pitch);
    std::memset(fourCc, 0, sizeof fourCc);
    std::memcpy(fourCc, FourCcOfCode(formatCode), std::strlen(FourCcOfCode(formatCode)));

    // The pixels must lie wholly inside the XPR: they are copied here and later written
    // back in place, where bytes past the XPR belong to something else.
    const uint64_t start = uint64_t(headerSize) + dataOffset;
    if (!FitsIn(start, size, xprSize)) {
        std::snprintf(text, sizeof text, "Texture data lies outside the xpr (offset %u, size %llu)\n",
                      unsigned(dataOffset), static_cast<unsigned long long>(size));
        message = text;
        return false;
    }
    dataSize = uint32_t(size);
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

bool cXprTexture::IsUncompressed() const {
    return fourCc[0] == '\0' && IsReadableXboxFormat(formatCode) && !IsSupportedXboxFormat(formatCode);
}

bool cXprTexture::HasSameShape(const cXprTexture& o) const {
    const bool same = height == o.height && width == o.width && dataSize == o.dataSize;
    if (IsUncompressed() || o.IsUncompressed())
        return same && IsUncompressed() && o.IsUncompressed() &&
               FindXboxFormat(formatCode).SameDdsPixels(FindXboxFormat(o.formatCode));
    return SameTypeLetter(TypeLetter(), o.TypeLetter()) && same;
}

std::string cXprTexture::FormatName() const {
    if (!IsUncompressed()) return std::string(fourCc, strnlen(fourCc, 4));
    const std::string name = FindXboxFormat(formatCode).name;
    const std::string prefix = "D3DFMT_";
    return name.compare(0, prefix.size(), prefix) == 0 ? name.substr(prefix.size()) : name;
}

uint32_t cXprTexture::RowPitch() const { return height ? dataSize / height : 0; }

DdsHeader cXprTexture::BuildDdsHeader() const {
    if (!IsUncompressed()) return DdsHeader::ForTexture(width, height, dataSize, mipCount, fourCc);
    const tXboxFormat& f = FindXboxFormat(formatCode);
    return DdsHeader::ForUncompressed(width, height, RowPitch(), mipCount, f.ddsFlags, f.bitsPerTexel,
                                      {f.rMask, f.gMask, f.bMask, f.aMask});
}

std::vector<uint8_t> cXprTexture::DdsPixels() const {
    if (!IsUncompressed() || m_rowOrder) return m_pixels;
    return ReorderLevels(formatCode, width, height, m_pixels, true);
}

std::vector<uint8_t> cXprTexture::StoredFromDds(std::span<const uint8_t> rows) const {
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

bool cXprTexture::WriteDds(cBinaryFile* stream, bool withHeader) const {
    if (!m_hasPixels) return false;
    if (stream && stream->IsOpen()) {
        if (withHeader) {
            const auto h = BuildDdsHeader().Build();
            stream->Write(h.data(), h.size());
            if (IsUncompressed()) {
                const std::vector<uint8_t> rows = DdsPixels();
                if (!rows.empty()) stream->Write(rows.data(), rows.size());
                return true;
            }
        }
        if (!m_pixels.empty()) stream->Write(m_pixels.data(), m_pixels.size());
    }
    return true;
}

bool cXprTexture::SaveDds(const std::string& path, cAtomicBatch* batch) const {
    if (!m_hasPixels) return false;
    auto f = std::make_unique<cAtomicFile>();
    if (!f->Open(path)) return false;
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
    // An uncompressed file of one of the table's formats holds height rows a pitch apart;
    // its pixels are taken as they lie, pitch included.
    const uint32_t texelCode = CodeOfDdsPixels(header.pixelFormatFlags, header.rgbBitCount, header.masks[0],
                                               header.masks[1], header.masks[2], header.masks[3]);
    uint32_t linear = header.linearSize;
    if (texelCode != kNoXboxFormat) {
        const uint64_t rowBytes = uint64_t(header.width) * (header.rgbBitCount / 8);
        const uint64_t pitch = (header.flags & DdsHeader::kFlagPitch) ? header.linearSize : rowBytes;
        if (pitch < rowBytes || pitch * header.height > 0xFFFFFFFFull)
            return tReadResult::Damaged("rows wider than their pitch, or larger than 4 GiB");
        linear = uint32_t(pitch * header.height);
    }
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
    m_rowOrder = texelCode != kNoXboxFormat;
    if (m_rowOrder) {
        std::memset(fourCc, 0, sizeof fourCc);
        formatCode = texelCode;
    }
    if (!headerOnly) {
        SetPixels(std::move(pixels));
    } else if (kept) {
        *budget -= linear;
        SetPixels(std::move(pixels));
    }
    return tReadResult::Ok();
}

}  // namespace quillon
