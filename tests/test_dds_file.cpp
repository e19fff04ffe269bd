/*
 * Holds the DDS side of a texture to exact bytes and exact refusals. A texture is packed into an
 * XPR in memory, parsed back, and turned into a DDS image by SaveDds or BuildDdsImage; LoadDds,
 * LoadDdsShape or the preview's decoder then reads that image, whole or damaged on purpose.
 * Reading must restore shape and pixels, while a refused read must leave the texture's pixels as
 * they were. Files live in a scratch directory that each test creates for itself.
 */
#include <gtest/gtest.h>

#include "core/le.h"
#include "texture/dds_decoder.h"
#include "texture/xbox_format.h"
#include "xpr/xpr_builder.h"
#include "xpr_test_util.h"

using namespace quillon;
using namespace quillon::test;

namespace {
// Returns a copy, since the parsed XPR that owns the texture ends with this function. The size is
// checked with EXPECT because ASSERT needs a void function; if the parse gave no texture, at(0)
// throws and ends the test.
cXprTexture Dxt1Texture(uint32_t w, uint32_t h, uint32_t mips) {
    tXprBuild b;
    b.textures.push_back({MakeFormatWord(kFmtDxt1, w, h, mips), DemoPixels(kFmtDxt1, w, h)});
    cParsedXpr p(BuildXpr(b));
    EXPECT_EQ(p.xpr.Textures().size(), 1u);
    return p.xpr.Textures().at(0);
}
}  // namespace

TEST(DdsFile, ExportedFileHasHeaderAndTopLevelOnly) {
    cXprTexture t = Dxt1Texture(128, 64, 8);
    cXprScratchDir dir;
    const std::string path = dir.File("t.dds");
    ASSERT_TRUE(t.SaveDds(path));
    auto bytes = ReadFile(path);
    // DXT1 takes 8 bytes per 4 x 4 block: 32 x 16 blocks make 4096 bytes, plus the 128 bytes of
    // magic and header. The texture names 8 mip levels, so a larger file would mean that lower
    // levels were written too. ASSERT guards the fixed offsets read below.
    ASSERT_EQ(bytes.size(), 4224u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "DDS ");
    EXPECT_EQ(le::U32(&bytes[4]), 124u);
    // Caps, height, width, pixel format and linear size. Height comes before width in a DDS
    // header, so the 64 stands at byte 12 and the 128 at byte 16.
    EXPECT_EQ(le::U32(&bytes[8]), 0x81007u);
    EXPECT_EQ(le::U32(&bytes[12]), 64u);
    EXPECT_EQ(le::U32(&bytes[16]), 128u);
    EXPECT_EQ(le::U32(&bytes[20]), 4096u);
    EXPECT_EQ(le::U32(&bytes[28]), 8u);
    EXPECT_EQ(le::U32(&bytes[76]), 32u);
    EXPECT_EQ(le::U32(&bytes[80]), 4u);
    EXPECT_EQ(std::string(bytes.begin() + 84, bytes.begin() + 88), "DXT1");
    EXPECT_EQ(le::U32(&bytes[108]), 0x1000u);
    EXPECT_TRUE(std::equal(bytes.begin() + 128, bytes.end(), t.Pixels().begin()));
    EXPECT_EQ(t.BuildDdsImage(), bytes);

    cXprTexture back;
    ASSERT_TRUE(back.LoadDds(path, false));
    EXPECT_EQ(back.width, 128u);
    EXPECT_EQ(back.height, 64u);
    EXPECT_EQ(back.dataSize, 4096u);
    EXPECT_EQ(back.formatCode, 0x0Cu);
    EXPECT_EQ(back.mipCount, 8u);  // an import refuses it: not below 2
    EXPECT_TRUE(back.HasSameShape(t));
    EXPECT_EQ(back.Pixels(), t.Pixels());
    // A DDS carries neither an XPR format word nor a place in an XPR, so both stay 0 after a load.
    EXPECT_EQ(back.formatWord, 0u);
    EXPECT_EQ(back.dataOffset, 0u);
}

TEST(DdsFile, Dxt5LoadsAsDxt4AndHeaderOnlyHoldsNoPixels) {
    tXprBuild b;
    b.textures.push_back({MakeFormatWord(kFmtDxt4, 16, 16), DemoPixels(kFmtDxt4, 16, 16)});
    cParsedXpr p(BuildXpr(b));
    const cXprTexture& t = p.xpr.Textures().at(0);
    auto image = t.BuildDdsImage();
    // Bytes 84 to 87 hold the FourCC. The pixel blocks stay as DXT4 wrote them, so only the name
    // differs.
    std::memcpy(&image[84], "DXT5", 4);
    cXprScratchDir dir;
    WriteFile(dir.File("five.dds"), image);
    cXprTexture five;
    ASSERT_TRUE(five.LoadDds(dir.File("five.dds"), false));
    EXPECT_EQ(five.formatCode, 0x0Fu);
    // The loaded texture keeps the file's own spelling while its format code is the one shared
    // with DXT4. The shape is compared both ways, so the answer may not depend on which side holds
    // the DXT5 name.
    EXPECT_STREQ(five.fourCc, "DXT5");
    EXPECT_TRUE(five.HasSameShape(t));
    EXPECT_TRUE(t.HasSameShape(five));

    cXprTexture head;
    ASSERT_TRUE(head.LoadDds(dir.File("five.dds"), true));
    EXPECT_FALSE(head.HasPixels());
    EXPECT_FALSE(head.SaveDds(dir.File("none.dds")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("none.dds")));
    // The same arguments succeed for the texture with pixels on the next line, so what is refused
    // here is the lack of pixels.
    EXPECT_FALSE(head.WriteDds(nullptr, true));
    EXPECT_TRUE(five.WriteDds(nullptr, true));
}

TEST(DdsFile, ShortOrLyingFilesAreRefusedWithoutChange) {
    cXprScratchDir dir;
    cXprTexture t = Dxt1Texture(8, 8, 1);
    const cXprTexture before = t;
    auto image = t.BuildDdsImage();
    struct tCase {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> lying = image;
    le::Put32(&lying[20], 0xFFFFFFF0u);  // linear size far beyond the file
    std::vector<tCase> cases = {
        {"missing", {}},
        {"shorter than the header", std::vector<uint8_t>(image.begin(), image.begin() + 100)},
        {"one byte of pixels short", std::vector<uint8_t>(image.begin(), image.end() - 1)},
        {"huge linear size", lying},
    };
    for (const auto& c : cases) {
        const std::string path = dir.File("c.dds");
        // The cases share one file name, so the file of the case before must go or "missing" would
        // find it.
        std::filesystem::remove(path);
        if (std::string(c.what) != "missing") WriteFile(path, c.bytes);
        EXPECT_FALSE(t.LoadDds(path, false)) << c.what;
        EXPECT_EQ(t.Pixels(), before.Pixels()) << c.what;
        EXPECT_EQ(t.formatWord, before.formatWord) << c.what;
        // The shape is refused where the whole file is, whether its pixels may be kept or not.
        EXPECT_FALSE(t.LoadDdsShape(path)) << c.what;
        // One budget is too small for the pixels and one is ample: the refusal must be the same
        // for both, and a refused file must not be charged to the budget.
        for (uint64_t budget : {uint64_t(0), uint64_t(1) << 40}) {
            const uint64_t given = budget;
            EXPECT_FALSE(t.LoadDdsShape(path, budget)) << c.what;
            EXPECT_EQ(budget, given) << c.what;
        }
        EXPECT_EQ(t.Pixels(), before.Pixels()) << c.what;
    }
    // A whole file: its pixels are kept when the budget holds them, and taken from it.
    {
        const std::string path = dir.File("whole.dds");
        WriteFile(path, image);
        // An 8 x 8 DXT1 texture has 32 bytes. A budget of 32 keeps the pixels and drops to 0; a
        // budget of 31 still yields the shape, but no pixels, and stays 31.
        for (const uint64_t given : {uint64_t(before.dataSize), uint64_t(before.dataSize) - 1}) {
            uint64_t budget = given;
            cXprTexture k;
            ASSERT_TRUE(k.LoadDdsShape(path, budget));
            EXPECT_TRUE(k.HasSameShape(before));
            const bool fits = given >= before.dataSize;
            EXPECT_EQ(k.HasPixels(), fits);
            EXPECT_EQ(budget, fits ? given - before.dataSize : given);
            if (fits) {
                EXPECT_EQ(k.Pixels(), before.Pixels());
            }
        }
    }
    // The header alone may still be read from a file whose pixels are short.
    WriteFile(dir.File("h.dds"), lying);
    EXPECT_TRUE(t.LoadDds(dir.File("h.dds"), true));
    // The size is taken over from the header unchecked against the file, and the pixels that t
    // still held are dropped.
    EXPECT_EQ(t.dataSize, 0xFFFFFFF0u);
    EXPECT_FALSE(t.HasPixels());

    // The same bytes in memory read as the file does.
    for (const auto& c : cases) {
        // For "missing" this is an empty source, as there is no file to be absent.
        cMemorySource bytes(c.bytes);
        cXprTexture m = before;
        EXPECT_FALSE(m.LoadDds(bytes, false)) << c.what;
        EXPECT_EQ(m.Pixels(), before.Pixels()) << c.what;
    }
    cMemorySource whole(image);
    cXprTexture m;
    ASSERT_TRUE(m.LoadDds(whole, false));
    EXPECT_EQ(m.Pixels(), before.Pixels());
    EXPECT_TRUE(m.HasSameShape(before));
}

// The import takes a header as it stands; the preview's decoder refuses one without the
// "DDS " magic, and neither checks the record size 124.
TEST(DdsFile, ImportTakesHeadersTheDecoderRefuses) {
    cXprScratchDir dir;
    const cXprTexture t = Dxt1Texture(8, 8, 1);
    struct tCase {
        const char* what;
        size_t at;
        uint32_t value;
        bool decoderTakes;
    };
    const tCase cases[] = {
        {"no magic", 0, 0, false},
        {"record size 0", 4, 0, true},
        {"record size 128", 4, 128, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = t.BuildDdsImage();
        // Overwrites four bytes of a good image, so each case differs from it in one field.
        le::Put32(&image[c.at], c.value);
        WriteFile(dir.File("odd.dds"), image);
        cXprTexture back;
        ASSERT_TRUE(back.LoadDds(dir.File("odd.dds"), false));
        EXPECT_TRUE(back.HasSameShape(t));
        EXPECT_EQ(back.Pixels(), t.Pixels());
        cDdsDecoder decoder;
        const tReadResult r = decoder.Load(image);
        EXPECT_EQ(r.IsOk(), c.decoderTakes) << r.reason;
    }
}
