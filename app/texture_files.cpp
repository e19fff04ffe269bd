/*
 * Moves textures between an XPR and PNG or DDS files. On the way out, a texture is decoded into a
 * PNG of its top level, or its bytes go behind a DDS header together with the further levels its
 * room holds. On the way in, ReadPngForTexture yields a picture of exactly the texture's size,
 * EncodeTextureLevels turns it into levels of the texture's format, and WriteTextureLevels puts
 * those that fit into the edits. LevelBytes is the shared measure for fitting, encoding, writing
 * and the DDS routines, so a change there moves them all.
 */
#include "app/texture_files.h"

#include <algorithm>
#include <cctype>
#include <new>

#include "app/text.h"
#include "core/atomic_file.h"
#include "core/binary_file.h"
#include "texture/dds_decoder.h"
#include "texture/mip_levels.h"
#include "texture/png_file.h"
#include "texture/texel_layout.h"
#include "texture/texture_encoder.h"
#include "texture/xbox_format.h"
#include "xpr/xpr_edits.h"
#include "xpr/xpr_file.h"

namespace quillon {

namespace {
// The largest side itself is allowed, as the test is for more than this. A picture of 4096 x 4096
// at 4 bytes a texel takes 67108864 bytes.
constexpr uint32_t kMaxPngSide = 4096;
// Header flag and caps of a DDS file whose mip-map count names levels that it holds.
constexpr uint32_t kFlagMipCount = 0x20000;
// Two bits in one value, 0x400000 and 0x8, set together when a file holds more than one level.
constexpr uint32_t kCapsComplexMipmap = 0x400008;
}  // namespace

bool IsPngName(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be
    // where char is signed.
    for (auto& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".png";
}

std::string PngNameOf(const std::string& ddsName) {
    // The compare is by exact case: "a.dds" gives "a.png", and a name with another ending keeps it
    // and gets ".png" behind it.
    if (ddsName.size() >= 4 && ddsName.compare(ddsName.size() - 4, 4, ".dds") == 0)
        return ddsName.substr(0, ddsName.size() - 4) + ".png";
    return ddsName + ".png";
}

uint32_t TextureLevelCount(const cXprTexture& texture) {
    // A stored count of 0 becomes 1, so callers can rely on a top level. The upper bound keeps a
    // count too large for the width and height from asking for levels that do not exist.
    return std::clamp<uint32_t>(texture.mipCount, 1, FullMipCount(texture.width, texture.height));
}

uint64_t LevelBytes(const cXprTexture& texture, uint32_t levels) {
    // Block-compressed formats have no row pitch, so 0 is passed for them. The offset at which
    // level number `levels` would start equals the size of all the levels before it, which is the
    // sum wanted here.
    const uint32_t pitch = texture.IsUncompressed() ? texture.RowPitch() : 0;
    return MipLevelOffset(texture.formatCode, texture.width, texture.height, levels, pitch);
}

uint32_t LevelsWithin(const cXprTexture& texture, uint32_t levels, uint64_t room) {
    // Starts at 1 without a test, so even a room of 0 gives 1. If the levels take 128, 32 and 8
    // bytes and room is 165, two levels (160 bytes) fit and the third (168) ends the loop.
    uint32_t n = 1;
    while (n < levels && LevelBytes(texture, n + 1) <= room) ++n;
    return n;
}

std::string LevelRangeText(uint32_t from, uint32_t to) {
    // The end is exclusive and has to be above from: 2 and 3 give "level 2", 2 and 6 give "levels
    // 2 to 5".
    return to - from == 1 ? Format("level %u", unsigned(from))
                          : Format("levels %u to %u", unsigned(from), unsigned(to - 1));
}

bool SaveTexturePng(const cXprTexture& texture, const std::string& path, std::string& why, cAtomicBatch* batch) {
    auto file = TexturePngFile(texture, path, why, LinksFor(batch));
    if (!file) return false;
    if (!PutInPlace(std::move(file), batch)) {
        why = "cannot be written";
        return false;
    }
    return true;
}

std::unique_ptr<cAtomicFile> TexturePngFile(const cXprTexture& texture, const std::string& path, std::string& why,
                                            cAtomicFile::eLinks links) {
    if (!texture.HasPixels()) {
        why = "no pixel data";
        return nullptr;
    }
    try {
        cDdsDecoder decoder;
        const tReadResult loaded = decoder.Load(texture.BuildDdsImage());
        // The order counts: Decode runs only after a successful Load. The decoder's own reason is
        // passed on when it has one, and the general text covers a failure in Decode or an empty
        // picture.
        if (!loaded || !decoder.Decode() || decoder.Width() == 0 || decoder.Height() == 0) {
            why = loaded.reason.empty() ? "cannot be decoded" : loaded.reason;
            return nullptr;
        }
        auto file = WritePngFile(path, decoder.Pixels(), decoder.Width(), decoder.Height(), links);
        if (!file) why = "cannot be written";
        return file;
    } catch (const std::bad_alloc&) {
        // Caught here so that a texture too large for memory is reported like any other failure,
        // with a reason and nullptr, and does not end the caller's run.
        why = "out of memory";
        return nullptr;
    }
}

bool ReadPngForTexture(const std::string& path, const cXprTexture& texture, tRgbaImage& picture, bool& wrongSize,
                       std::string& why) {
    wrongSize = false;
    // A texture above 4096 (which an XPR can describe, and the decoder refuses) would need a
    // picture of gigabytes: it is not taken from a PNG file.
    if (texture.width > kMaxPngSide || texture.height > kMaxPngSide) {
        why = Format("the texture is %u x %u, more than %u x %u", unsigned(texture.width), unsigned(texture.height),
                     unsigned(kMaxPngSide), unsigned(kMaxPngSide));
        return false;
    }
    // The texture's size goes in as the limit, so a larger picture comes back as TooLarge. A
    // smaller one is read normally and caught by the compare below. Both end as wrongSize, and the
    // message takes its numbers from the PNG header because a refused picture has no image to ask.
    tPngRead png = ReadPngFile(path, {texture.width, texture.height});
    if (png.result.cause == eCause::TooLarge ||
        (png.Ok() && (png.image.width != texture.width || png.image.height != texture.height))) {
        wrongSize = true;
        why = Format("%u x %u pixels, the texture is %u x %u", unsigned(png.header.width), unsigned(png.header.height),
                     unsigned(texture.width), unsigned(texture.height));
        return false;
    }
    if (!png.Ok()) {
        why = png.result.reason;
        return false;
    }
    // The caller's picture is touched only here, after every check, so a refusal leaves it as it
    // was.
    picture = std::move(png.image);
    return true;
}

std::vector<uint8_t> EncodeTextureLevels(const tRgbaImage& picture, const cXprTexture& texture, uint32_t levels,
                                         std::span<const uint8_t> current) {
    const uint32_t pitch = texture.IsUncompressed() ? texture.RowPitch() : 0;
    std::vector<uint8_t> out;
    out.reserve(size_t(LevelBytes(texture, levels)));
    // Uncompressed texels are encoded in rows over the current ones (so that texels which
    // already show the picture keep their bytes), then put in the texture's order.
    const std::vector<uint8_t> currentRows =
        texture.IsUncompressed() ? ReorderLevels(texture.formatCode, texture.width, texture.height, current, true)
                                 : std::vector<uint8_t>();
    // A working copy, since each further level is halved from the one before it and replaces it.
    // The caller's picture stays whole.
    tRgbaImage level = picture;
    uint64_t at = 0;
    for (uint32_t n = 0; n < levels; ++n) {
        if (n > 0) level = HalveImage(level);
        const uint64_t size = MipLevelBytes(texture.formatCode, texture.width, texture.height, n, pitch);
        std::vector<uint8_t> blocks;
        if (texture.IsUncompressed()) {
            // Zeros stand in when the current rows do not hold this level whole. Otherwise the
            // current bytes are laid down first, and the encoder works over them.
            blocks.assign(size_t(size), 0);
            if (at + size <= currentRows.size())
                std::copy_n(currentRows.begin() + std::ptrdiff_t(at), size_t(size), blocks.begin());
            const tXboxFormat& f = FindXboxFormat(texture.formatCode);
            // Only the top level can have padded rows; further levels are packed. With 32-bit
            // texels, a width of 100 and a pitch of 448, level 0 steps 448 bytes a row and level
            // 1, 50 texels wide, steps 200.
            EncodeTexelRows(f, level, n == 0 && pitch ? pitch : level.width * (f.bitsPerTexel / 8), blocks);
        } else {
            tEncodeOptions options;
            if (at + size <= current.size()) options.current = current.subspan(size_t(at), size_t(size));
            blocks = EncodeTextureBlocks(level, texture.formatCode, options);
            // One level that cannot be encoded empties the whole result, so a caller never gets a
            // list of levels cut short.
            if (blocks.empty()) return {};
            // The top level is the texture's data size (which for a side below 4 is less than a block).
            blocks.resize(size_t(size), 0);
        }
        out.insert(out.end(), blocks.begin(), blocks.end());
        at += size;
        // A level that comes out as it is leaves the levels made from it as they are.
        const std::span<const uint8_t> now = texture.IsUncompressed() ? std::span<const uint8_t>(currentRows) : current;
        // at already points behind this level, so the compare covers the bytes from at - size to
        // at. On a match the remaining levels are copied from the current bytes and the loop ends,
        // but only if those bytes reach the last level asked for; otherwise encoding goes on.
        if (n + 1 < levels && now.size() >= at &&
            std::equal(out.end() - std::ptrdiff_t(size), out.end(), now.begin() + std::ptrdiff_t(at - size))) {
            const uint64_t total = LevelBytes(texture, levels);
            if (now.size() >= total) {
                out.insert(out.end(), now.begin() + std::ptrdiff_t(at), now.begin() + std::ptrdiff_t(total));
                break;
            }
        }
    }
    // Up to here out and currentRows were both in row order, which the compare and the copy above
    // depend on. The change to the stored order therefore comes last, over all levels at once.
    if (texture.IsUncompressed()) out = texture.StoredFromDds(out);
    return out;
}

tLevelsWritten WriteTextureLevels(cXprEdits& edits, size_t index, const std::vector<uint8_t>& bytes, uint32_t levels) {
    const cXprFile& xpr = edits.Xpr();
    const cXprTexture& t = xpr.Textures()[index];
    tLevelsWritten r;
    r.wanted = levels;
    // Both the room in the XPR and the bytes handed in limit the count. The answer is at least 1,
    // so bytes must hold the whole top level, or the copy below would run past its end.
    r.written = LevelsWithin(t, levels, std::min<uint64_t>(xpr.TextureRoom(index), bytes.size()));
    const uint64_t n = LevelBytes(t, r.written);
    edits.ReplaceTextureLevels(index, std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(n)));
    return r;
}

tAlphaLoss PartialAlphaLoss(const tRgbaImage& picture, const cXprTexture& texture) {
    tAlphaLoss loss;
    if (texture.formatCode != kFmtDxt1) return loss;
    // Starts at 3 and steps by 4 to visit the alpha byte of each RGBA texel. Alphas of 0, 127, 128
    // and 255 count one transparent and one opaque, as the two ends lose nothing.
    for (size_t i = 3; i < picture.rgba.size(); i += 4) {
        const uint8_t a = picture.rgba[i];
        if (a == 0 || a == 255) continue;
        ++(a < 128 ? loss.transparent : loss.opaque);
    }
    return loss;
}

std::string AlphaLossText(int position, const std::string& xprName, const tAlphaLoss& loss) {
    return "texture " + std::to_string(position) + " of " + xprName + ": " + std::to_string(loss.transparent) +
           " texels made fully transparent, " + std::to_string(loss.opaque) + " fully opaque";
}

std::vector<uint8_t> DdsWithLevelsBytes(const cXprFile& xpr, size_t index) {
    const cXprTexture& t = xpr.Textures()[index];
    const uint32_t levels = LevelsWithin(t, TextureLevelCount(t), xpr.TextureRoom(index));
    const std::vector<uint8_t> bytes = t.IsUncompressed()
                                           ? ReorderLevels(t.formatCode, t.width, t.height,
                                                           xpr.ReadTextureBytes(index, LevelBytes(t, levels)), true)
                                           : xpr.ReadTextureBytes(index, LevelBytes(t, levels));
    DdsHeader header = t.BuildDdsHeader();
    // The header names the levels really stored, not the XPR's own count: with a count of 3 and
    // room for two, the file says 2 and holds 2. ReadDdsLevels relies on such a match between
    // count and bytes.
    header.mipCount = levels;
    if (levels > 1) {
        header.flags |= kFlagMipCount;
        header.caps |= kCapsComplexMipmap;
    }
    const auto head = header.Build();
    std::vector<uint8_t> file(head.size() + bytes.size());
    std::copy(head.begin(), head.end(), file.begin());
    std::copy(bytes.begin(), bytes.end(), file.begin() + std::ptrdiff_t(head.size()));
    return file;
}

bool ReadDdsLevels(const std::string& path, const cXprTexture& dds, std::vector<uint8_t>& bytes) {
    const uint32_t levels = std::max<uint32_t>(1, dds.mipCount);
    if (levels > FullMipCount(dds.width, dds.height)) return false;
    const uint64_t total = LevelBytes(dds, levels);
    cBinaryFile f;
    if (!f.Open(path, cBinaryFile::eMode::Read)) return false;
    const int64_t length = f.Length();
    // The header size is tested first because the subtraction is unsigned and would wrap for a
    // shorter file. Checking total before the buffer is made also means that a header naming huge
    // levels cannot cause an allocation larger than the file.
    if (length < 0 || uint64_t(length) < kDdsHeaderSize || total > uint64_t(length) - kDdsHeaderSize) return false;
    try {
        bytes.assign(size_t(total), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return f.Seek(kDdsHeaderSize) && f.Read(bytes.data(), bytes.size()) == bytes.size();
}

}  // namespace quillon
