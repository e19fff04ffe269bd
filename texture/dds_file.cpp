#include "texture/dds_file.h"

#include "texture/xbox_format.h"

namespace quillon {

DdsHeader DdsHeaderOf(bool texels, uint32_t code, uint32_t width, uint32_t height, uint32_t dataSize,
                      uint32_t mipCount, const char* fourCc) {
    const tXboxFormat& f = FindXboxFormat(code);
    if (!texels || f.bitsPerTexel == 0) return DdsHeader::ForTexture(width, height, dataSize, mipCount, fourCc);
    return DdsHeader::ForUncompressed(width, height, height ? dataSize / height : 0, mipCount, f.ddsFlags,
                                      f.bitsPerTexel, {f.rMask, f.gMask, f.bMask, f.aMask});
}

tReadResult ReadDdsFile(cByteSource& f, eDdsRead what, uint64_t* budget, tDdsFile& out) {
    constexpr uint32_t kHeader = DdsHeader::kBytes;
    const bool headerOnly = what != eDdsRead::Whole;
    // Pixels kept within a budget: their read itself tells whether the file holds them, so
    // the length is asked only when that read is not made or fails.
    const bool mayKeep = what == eDdsRead::Shape && budget;
    int64_t length = mayKeep ? 0 : f.Length();
    uint8_t h[kHeader];
    if ((!mayKeep && length < int64_t(kHeader)) || f.ReadAt(0, h, kHeader) != kHeader)
        return tReadResult::Damaged("shorter than a DDS header");
    const DdsHeader header = DdsHeader::Parse(std::span<const uint8_t, kHeader>(h));
    // An uncompressed file of one of the table's formats holds height rows a pitch apart;
    // its pixels are taken as they lie, pitch included.
    const uint32_t texelCode = CodeOfDdsPixels(header.pixelFormatFlags, header.rgbBitCount, header.masks[0],
                                               header.masks[1], header.masks[2], header.masks[3]);
    uint32_t size = header.linearSize;
    if (texelCode != kNoXboxFormat) {
        const uint64_t rowBytes = uint64_t(header.width) * (header.rgbBitCount / 8);
        const uint64_t pitch = (header.flags & DdsHeader::kFlagPitch) ? header.linearSize : rowBytes;
        if (pitch < rowBytes || pitch * header.height > 0xFFFFFFFFull)
            return tReadResult::Damaged("rows wider than their pitch, or larger than 4 GiB");
        size = uint32_t(pitch * header.height);
    }
    std::vector<uint8_t> pixels;
    bool kept = false;
    if (mayKeep && size <= *budget) {
        pixels.resize(size);
        kept = !size || f.ReadAt(kHeader, pixels.data(), size) == size;
        // Short without a failure: the file ends before its pixel data does.
        if (!kept && !f.Failed()) return tReadResult::Damaged("pixel data shorter than the header says");
    }
    if (what != eDdsRead::Header && !kept) {
        if (mayKeep) length = f.Length();
        if (length < int64_t(kHeader) || uint64_t(size) > uint64_t(length) - kHeader)
            return tReadResult::Damaged("pixel data shorter than the header says");
    }
    if (!headerOnly) {
        pixels.resize(size);
        if (size && f.ReadAt(kHeader, pixels.data(), size) != size)
            return tReadResult::Damaged("the pixel data cannot be read");
    }

    out = tDdsFile{};
    out.header = header;
    out.texels = texelCode != kNoXboxFormat;
    out.code = out.texels ? texelCode : CodeFromTypeLetter(char(header.fourCc[3]));
    out.dataSize = size;
    if (!headerOnly || kept) {
        if (kept) *budget -= size;
        out.pixels = std::move(pixels);
        out.hasPixels = true;
    }
    return tReadResult::Ok();
}

}  // namespace quillon
