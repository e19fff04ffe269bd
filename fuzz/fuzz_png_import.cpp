// Fuzz target: the PNG import. The bytes are read as a PNG against a texture's size, and a
// picture that is accepted is encoded with its mip-map levels into the format that the last
// byte picks, as the import does.
#include <cstddef>
#include <cstdint>

#include "texture/mip_levels.h"
#include "texture/png_file.h"
#include "texture/texture_encoder.h"
#include "texture/xbox_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillon;
    const std::span<const uint8_t> bytes(data, size);
    const tPngRead header = DecodePng(bytes, {64, 64}, true);
    const tPngRead png = DecodePng(bytes, {64, 64});
    if (png.Ok() != header.Ok() && png.result.cause != eCause::Damaged) __builtin_trap();
    if (!png.Ok()) return 0;
    const tRgbaImage& picture = png.image;
    if (picture.width != header.header.width || picture.height != header.header.height) __builtin_trap();
    if (picture.rgba.size() != size_t(picture.width) * picture.height * 4) __builtin_trap();

    const uint32_t codes[3] = {kFmtDxt1, kFmtDxt2, kFmtDxt4};
    const uint32_t code = codes[size ? data[size - 1] % 3 : 0];
    tRgbaImage level = picture;
    for (uint32_t n = 0; n < FullMipCount(picture.width, picture.height); ++n) {
        const std::vector<uint8_t> blocks = EncodeTextureBlocks(level, code, {1});
        const uint64_t expected =
            uint64_t((level.width + 3) / 4) * ((level.height + 3) / 4) * BlockBytesOf(code);
        if (blocks.size() != expected) __builtin_trap();
        if (!DecodeTextureLevel(code, blocks, level.width, level.height)) __builtin_trap();
        level = HalveImage(level);
    }
    return 0;
}
