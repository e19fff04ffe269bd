// The uncompressed texture formats: their texels decoded against hand-made words, the
// swizzled order, refusals, and the unchanged round trip through DDS and PNG files of every
// format, size and level count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <random>

#include "app/texture_commands.h"
#include "app/texture_files.h"
#include "app/xpr_tune_tool.h"
#include "core/le.h"
#include "support/samples.h"
#include "support/texcmd_fixtures.h"
#include "texture/dds_decoder.h"
#include "texture/dds_header.h"
#include "texture/mip_levels.h"
#include "texture/png_file.h"
#include "texture/texel_layout.h"
#include "texture/xbox_format.h"
#include "xpr/xpr_builder.h"
#include "xpr/xpr_file.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

// Format word of a linear texture (exponents 0) and its fifth word.
uint32_t LinearWord(uint32_t code) { return 0x00010029u | code << 8; }
uint32_t LinearWord5(uint32_t width, uint32_t height, uint32_t pitch) {
    return (width - 1) | (height - 1) << 12 | (pitch / 64 - 1) << 24;
}

cXprFile ParseOne(const std::vector<uint8_t>& xpr) {
    cXprFile x;
    x.ParseBytes(xpr.data(), uint32_t(xpr.size()), true, true);
    return x;
}

// What the preview shows of texture 0: its DDS image through the decoder.
std::vector<uint32_t> Shown(const cXprTexture& t) {
    cDdsDecoder d;
    EXPECT_TRUE(d.Load(t.BuildDdsImage()).IsOk());
    EXPECT_TRUE(d.Decode());
    return {d.Pixels().begin(), d.Pixels().end()};
}

// Each format's texel words, written by hand, and the pixels they stand for. A 4 x 2
// swizzled texture stores (0,0) (1,0) (0,1) (1,1) (2,0) (3,0) (2,1) (3,1): the words below
// are given in that order, with the pixel of each stored position.
struct tTexelCase {
    uint32_t code;
    uint32_t word;
    uint32_t argb;
};
const tTexelCase kTexels[] = {
    {0x06, 0x12345678, 0x12345678}, {0x07, 0x12345678, 0xFF345678}, {0x05, 0xF81F, 0xFFFF00FF},
    {0x05, 0x07E0, 0xFF00FF00},     {0x02, 0x8001, 0xFF000008},     {0x02, 0x7C00, 0x00FF0000},
    {0x03, 0x0421, 0xFF080808},     {0x04, 0x1F80, 0x11FF8800},     {0x00, 0x40, 0xFF404040},
    {0x01, 0x40, 0x40404040},       {0x19, 0x40, 0x40000000},       {0x1A, 0x4080, 0x40808080},
};

TEST(TexelFormats, SwizzledTexturesDecodeFromHandMadeTexels) {
    for (const tTexelCase& c : kTexels) {
        const tXboxFormat& f = FindXboxFormat(c.code);
        SCOPED_TRACE(f.name);
        const uint32_t bytes = f.bitsPerTexel / 8;
        // Stored position i holds word + i (a different texel each, so the order shows);
        // position 0 holds the hand-made word.
        std::vector<uint8_t> stored(8 * bytes);
        for (uint32_t i = 0; i < 8; ++i)
            for (uint32_t k = 0; k < bytes; ++k) stored[i * bytes + k] = uint8_t((c.word + i) >> (8 * k));
        tXprBuild b;
        b.textures.push_back({MakeFormatWord(c.code, 4, 2), stored});
        const cXprFile x = ParseOne(BuildXpr(b));
        ASSERT_EQ(x.Textures().size(), 1u);
        const std::vector<uint32_t> shown = Shown(x.Textures()[0]);
        ASSERT_EQ(shown.size(), 8u);
        EXPECT_EQ(shown[0], c.argb);
        // Row order of the stored positions 0..7.
        const uint32_t rowOf[8] = {0, 1, 4, 5, 2, 3, 6, 7};
        for (uint32_t i = 0; i < 8; ++i) {
            uint32_t word = 0;
            for (uint32_t k = 0; k < bytes; ++k) word |= uint32_t(stored[i * bytes + k]) << (8 * k);
            EXPECT_EQ(shown[rowOf[i]], DecodeTexel(f, word)) << i;
        }
    }
}

TEST(TexelFormats, SwizzledIndexInterleavesTheSmallerSidesBits) {
    // 4 x 2: one pair, then x's high bit; 2 x 4: one pair, then y's high bit.
    EXPECT_EQ(SwizzledIndex(2, 0, 4, 2), 4u);
    EXPECT_EQ(SwizzledIndex(3, 1, 4, 2), 7u);
    EXPECT_EQ(SwizzledIndex(0, 2, 2, 4), 4u);
    EXPECT_EQ(SwizzledIndex(1, 3, 2, 4), 7u);
    // 8 x 8: x on the even bits, y on the odd ones.
    EXPECT_EQ(SwizzledIndex(7, 0, 8, 8), 0x15u);
    EXPECT_EQ(SwizzledIndex(0, 7, 8, 8), 0x2Au);
    EXPECT_EQ(SwizzledIndex(5, 3, 8, 8), 0x1Bu);
}

TEST(TexelFormats, ChannelsWidenByReplicationAndNarrowBack) {
    EXPECT_EQ(WidenChannel(31, 5), 255u);
    EXPECT_EQ(WidenChannel(16, 5), 132u);
    EXPECT_EQ(WidenChannel(63, 6), 255u);
    EXPECT_EQ(WidenChannel(1, 1), 255u);
    EXPECT_EQ(WidenChannel(9, 4), 153u);
    for (uint32_t bits = 1; bits <= 8; ++bits)
        for (uint32_t v = 0; v < (1u << bits); ++v) EXPECT_EQ(NarrowChannel(WidenChannel(v, bits), bits), v) << bits;
    // Rounded, not cut: 7 / 255 of a 5-bit step is nearer 1 than 0.
    EXPECT_EQ(NarrowChannel(7, 5), 1u);
    EXPECT_EQ(NarrowChannel(3, 5), 0u);
}

TEST(TexelFormats, LinearTexturesTakeTheirSizeAndPitchFromWord5) {
    // 3 x 2 LIN_A8R8G8B8, rows 64 bytes apart: the texels of row 1 begin at byte 64.
    std::vector<uint8_t> stored(128, 0xEE);
    le::Put32(&stored[0], 0xFF102030);
    le::Put32(&stored[64 + 8], 0x80405060);
    tXprBuild b;
    b.textures.push_back({LinearWord(0x12), stored, 0, LinearWord5(3, 2, 64)});
    const cXprFile x = ParseOne(BuildXpr(b));
    ASSERT_EQ(x.Textures().size(), 1u);
    const cXprTexture& t = x.Textures()[0];
    EXPECT_EQ(t.width, 3u);
    EXPECT_EQ(t.height, 2u);
    EXPECT_EQ(t.dataSize, 128u);
    EXPECT_EQ(t.FormatName(), "LIN_A8R8G8B8");
    const std::vector<uint32_t> shown = Shown(t);
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown[0], 0xFF102030u);
    EXPECT_EQ(shown[5], 0x80405060u);
    EXPECT_EQ(shown[1], 0xEEEEEEEEu);

    // Every linear format reads its texels as its swizzled twin does.
    for (const tTexelCase& c : kTexels) {
        const tXboxFormat& swizzled = FindXboxFormat(c.code);
        const tXboxFormat* lin = XboxFormatTable();
        while (lin->name[0] && !(lin->IsLinear() && lin->SameDdsPixels(swizzled))) ++lin;
        ASSERT_TRUE(lin->name[0]) << swizzled.name;
        std::vector<uint8_t> row(64, 0);
        for (uint32_t k = 0; k < swizzled.bitsPerTexel / 8; ++k) row[k] = uint8_t(c.word >> (8 * k));
        tXprBuild one;
        one.textures.push_back({LinearWord(lin->code), row, 0, LinearWord5(1, 1, 64)});
        const cXprFile x1 = ParseOne(BuildXpr(one));
        ASSERT_EQ(x1.Textures().size(), 1u) << lin->name;
        EXPECT_EQ(Shown(x1.Textures()[0]), std::vector<uint32_t>{c.argb}) << lin->name;
    }
}

TEST(TexelFormats, PaletteCubeAndVolumeTexturesAreRefusedWithTheirKind) {
    struct tCase {
        uint32_t word;
        const char* text;
        eCause cause = eCause::Unsupported;
    };
    const tCase cases[] = {
        {MakeFormatWord(0x0B, 4, 4), "Uhandled texture type 11 \"D3DFMT_P8\"\nIts colours lie in a palette, which is not read.\n"},
        {MakeFormatWord(0x06, 4, 4) | 0x04,
         "Uhandled texture type 6 \"D3DFMT_A8R8G8B8\"\nIt is a cube map (six faces), which is not read.\n"},
        {(MakeFormatWord(0x04, 4, 4) & ~0xF0u) | 0x30,
         "Uhandled texture type 4 \"D3DFMT_A4R4G4B4\"\nIt is a volume texture (depth slices), which is not read.\n"},
        {MakeFormatWord(0x12, 4, 4), "Texture rows of 4096 pixels are wider than their pitch of 64 bytes\n",
         eCause::Damaged},
        // Pixel data that would run past the XPR.
        {MakeFormatWord(0x0C, 128, 128), "Texture data lies outside the xpr (offset 0, size 8192)\n", eCause::Damaged},
        // A DXT cube map is no flat texture either.
        {MakeFormatWord(0x0C, 4, 4) | 0x04, "Uhandled texture type 12 \"D3DFMT_DXT1\"\nIt is a cube map (six faces), which is not read.\n"},
    };
    for (const tCase& c : cases) {
        tXprBuild b;
        // The linear one: 4096 x 256 texels in rows of 64 bytes.
        const uint32_t word5 = FormatCodeOf(c.word) == 0x12 ? 0x000FFFFFu : 0;
        b.textures.push_back({c.word, std::vector<uint8_t>(64 * 6, 1), 0, word5});
        const std::vector<uint8_t> bytes = BuildXpr(b);
        const cXprFile x = ParseOne(bytes);
        EXPECT_TRUE(x.Textures().empty()) << c.text;
        ASSERT_EQ(x.Messages().size(), 1u);
        EXPECT_EQ(x.Messages()[0].text, c.text);
        // The header's own answer: the kind of refusal beside the same words (the only
        // resource header: its data-offset word after the XPR header and the kind word).
        cXprTexture t;
        const tReadResult r = t.ParseHeader(bytes.data(), uint32_t(bytes.size()), XprHeader::kBytes + 4,
                                            le::U32(bytes.data() + XprHeader::kHeaderSizeAt));
        EXPECT_EQ(r.cause, c.cause) << c.text;
        EXPECT_EQ(r.reason, c.text);
    }
}

// A DDS file fits an uncompressed texture only with the same pixel format (a swizzled
// format and its linear twin share one), size and data size.
TEST(TexelFormats, DdsShapesMatchByPixelFormat) {
    auto parsed = [](uint32_t word, uint32_t bytes, uint32_t word5 = 0) {
        tXprBuild b;
        b.textures.push_back({word, std::vector<uint8_t>(bytes, 3), 0, word5});
        cXprFile x = ParseOne(BuildXpr(b));
        EXPECT_EQ(x.Textures().size(), 1u);
        return x.Textures().empty() ? cXprTexture() : x.Textures()[0];
    };
    auto loaded = [](const std::vector<uint8_t>& dds) {
        cXprTexture t;
        cMemorySource source(dds);
        EXPECT_TRUE(t.LoadDds(source, false).IsOk());
        return t;
    };
    const cXprTexture argb = parsed(MakeFormatWord(0x06, 16, 4), 256);
    const cXprTexture linArgb = parsed(LinearWord(0x12), 256, LinearWord5(16, 4, 64));
    const cXprTexture l8 = parsed(MakeFormatWord(0x00, 8, 8), 64);
    const cXprTexture a1 = parsed(MakeFormatWord(0x02, 8, 4), 64);
    const cXprTexture a4 = parsed(MakeFormatWord(0x04, 8, 4), 64);
    const cXprTexture argbDds = loaded(argb.BuildDdsImage());
    EXPECT_TRUE(argbDds.HasSameShape(argb));
    EXPECT_TRUE(argbDds.HasSameShape(linArgb));
    EXPECT_TRUE(loaded(a4.BuildDdsImage()).HasSameShape(a4));
    EXPECT_FALSE(loaded(a4.BuildDdsImage()).HasSameShape(a1));
    // 8-bit R3G3B2, a pixel format outside the table, is not luminance.
    std::vector<uint8_t> r3g3b2 = l8.BuildDdsImage();
    le::Put32(&r3g3b2[80], kDdsRgb);
    le::Put32(&r3g3b2[92], 0xE0), le::Put32(&r3g3b2[96], 0x1C), le::Put32(&r3g3b2[100], 0x03);
    EXPECT_FALSE(loaded(r3g3b2).HasSameShape(l8));
    // Nor is a DXT file of the same data size.
    tXprBuild b;
    b.textures.push_back({MakeFormatWord(kFmtDxt2, 8, 8), std::vector<uint8_t>(64, 3)});
    const cXprTexture dxt2 = ParseOne(BuildXpr(b)).Textures()[0];
    EXPECT_FALSE(loaded(dxt2.BuildDdsImage()).HasSameShape(l8));
    EXPECT_FALSE(loaded(l8.BuildDdsImage()).HasSameShape(dxt2));
}

// ---- round trip through files

struct tRoundCase {
    uint32_t code;
    uint32_t width, height, mips;
};

struct cTexelRoundTrip : ::testing::Test {
    cCmdFixture fx;
    void Export(const std::string& folder, bool png, bool mipmaps) {
        fx.desktop.ddsTypes.push_back(tDdsTypeAnswer{0, false, png, mipmaps});
        fx.desktop.folders.push_back(folder);
        auto ctx = fx.Context(kKindXprRoot, fx.Path());
        ExportAllTextures(ctx);
    }
    void Import(const std::string& folder, bool mipmaps) {
        fx.desktop.ddsTypes.push_back(tDdsTypeAnswer{0, true, false, mipmaps});
        fx.desktop.folders.push_back(folder);
        auto ctx = fx.Context(kKindXprRoot);
        ImportTextures(ctx);
    }
};

// Every readable format, square and oblong, with and without levels; texels and blocks of
// random bytes, so that the unused bits of the X formats hold anything and the DXT blocks
// use both colour modes.
TEST_F(cTexelRoundTrip, EveryFormatComesBackUnchangedFromDdsAndPng) {
    std::vector<tRoundCase> cases;
    for (const tXboxFormat* f = XboxFormatTable(); f->name[0]; ++f) {
        if (f->layout == eTexelLayout::Swizzled || f->IsBlock()) {
            cases.push_back({f->code, 8, 8, 1});
            cases.push_back({f->code, 16, 4, 5});
        } else if (f->layout == eTexelLayout::Linear) {
            cases.push_back({f->code, 21, 5, 1});
        }
    }
    std::mt19937 random(7);
    for (const tRoundCase& c : cases) {
        const tXboxFormat& f = FindXboxFormat(c.code);
        SCOPED_TRACE(std::string(f.name) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        tXprBuild b;
        uint32_t word = 0, word5 = 0;
        uint64_t size = 0;
        if (f.IsLinear()) {
            const uint32_t pitch = (c.width * f.bitsPerTexel / 8 + 63) / 64 * 64;
            word = LinearWord(c.code);
            word5 = LinearWord5(c.width, c.height, pitch);
            size = uint64_t(pitch) * c.height;
        } else {
            word = MakeFormatWord(c.code, c.width, c.height, c.mips);
            size = MipLevelOffset(c.code, c.width, c.height, c.mips);
        }
        std::vector<uint8_t> pixels(static_cast<size_t>(size));
        for (auto& p : pixels) p = uint8_t(random());
        b.textures.push_back({word, pixels, 0, word5});
        const std::vector<uint8_t> original = BuildXpr(b);
        for (bool png : {false, true}) {
            fx.Open("t.xpr", original);
            const std::string out = fx.Folder(png ? "png" : "dds");
            fs::remove_all(out);
            fs::create_directories(out);
            Export(out, png, true);
            ASSERT_EQ(FolderNames(out).size(), 1u) << fx.desktop.Log().back();
            Import(out, true);
            EXPECT_EQ(fx.desktop.Log().back(), "Success: 1 dds files imported");
            EXPECT_EQ(fx.Bytes(), original) << (png ? "png" : "dds");
        }
    }
}

// The real A4R4G4B4 font opens, shows its glyphs, and goes out as PNG and back unchanged.
TEST_F(cTexelRoundTrip, RealFontSampleGoesOutAsPngAndBackUnchanged) {
    QUILLON_NEED_SAMPLES();
    const auto font = ReadAll(std::string(QUILLON_SAMPLES_DIR) + "/xpr/debugfont_a4r4g4b4.xpr");
    ASSERT_FALSE(font.empty());
    const cXprFile x = ParseOne(font);
    ASSERT_EQ(x.Textures().size(), 1u);
    const std::vector<uint32_t> shown = Shown(x.Textures()[0]);
    ASSERT_EQ(shown.size(), 128u * 256);
    EXPECT_GT(std::count_if(shown.begin(), shown.end(), [](uint32_t p) { return p >> 24 != 0; }), 1000);
    fx.Open("debugfont_a4r4g4b4.xpr", font);
    const std::string out = fx.Folder("png");
    Export(out, true, false);
    ASSERT_EQ(FolderNames(out), std::vector<std::string>{"debugfont_a4r4g4b4.00.png"});
    Import(out, false);
    EXPECT_EQ(fx.desktop.Log().back(), "Success: 1 dds files imported");
    EXPECT_EQ(fx.Bytes(), font);
}

// XPR Tune shows the format's name, goes out to DDS and PNG and back unchanged, and changes
// neither size nor type of an uncompressed texture (its data size would change).
TEST_F(cTexelRoundTrip, XprTuneKeepsAnUncompressedTexturesShape) {
    tXprBuild b;
    std::vector<uint8_t> pixels(16 * 8 * 2);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 37);
    b.textures.push_back({MakeFormatWord(0x04, 16, 8), pixels});
    const std::vector<uint8_t> original = BuildXpr(b);
    fx.Open("tune.xpr", original);
    fx.doc.Close();
    cXprTuneTool tool(fx.desktop, false);
    ASSERT_TRUE(tool.OpenLooseFile(fx.Path()));
    ASSERT_TRUE(tool.Select(0));
    EXPECT_EQ(tool.Row(0).type, "A4R4G4B4");
    ASSERT_TRUE(tool.ExportDdsFile(fx.Root() + "/t.dds"));
    ASSERT_TRUE(tool.ImportDdsFile(fx.Root() + "/t.dds"));
    ASSERT_TRUE(tool.ExportPngFile(fx.Root() + "/t.png"));
    ASSERT_TRUE(tool.ImportPngFile(fx.Root() + "/t.png"));
    EXPECT_EQ(ReadAll(fx.Path()), original);

    ASSERT_TRUE(tool.ChooseType("DXT2"));  // the same byte count as 16 x 8 A4R4G4B4
    EXPECT_TRUE(tool.Apply().empty());
    ASSERT_FALSE(fx.desktop.messages.empty());
    EXPECT_EQ(fx.desktop.messages.back().text.rfind("Image 0 is A4R4G4B4: its size and type stay as they are", 0), 0u);
    EXPECT_EQ(ReadAll(fx.Path()), original);
}

// A DDS of rows without padding (as image editors write them) fits a linear texture whose
// rows are a wider pitch apart, and a swizzled one from rows with padding: the rows are put
// at the texture's pitch.
TEST_F(cTexelRoundTrip, DdsRowsAtAnotherPitchTakeTheTexturesPitch) {
    tXprBuild b;
    b.textures.push_back({LinearWord(0x12), std::vector<uint8_t>(128 * 3, 0xEE), 0, LinearWord5(5, 3, 128)});
    b.textures.push_back({MakeFormatWord(0x05, 4, 2), std::vector<uint8_t>(16, 0)});
    fx.Open("t.xpr", BuildXpr(b));
    const std::string in = fx.Folder("in");
    auto dds = [](uint32_t w, uint32_t h, uint32_t pitch, uint32_t bits, std::array<uint32_t, 4> masks, uint32_t flags,
                  uint32_t fill) {
        const auto head = DdsHeader::ForUncompressed(w, h, pitch, 1, flags, bits, masks).Build();
        std::vector<uint8_t> out(head.begin(), head.end());
        for (uint32_t i = 0; i < pitch * h; ++i) out.push_back(uint8_t(fill + i));
        return out;
    };
    WriteAll(in + "/t.00.dds", dds(5, 3, 20, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, kDdsRgb | kDdsAlphaPixels, 1));
    WriteAll(in + "/t.01.dds", dds(4, 2, 12, 16, {0xF800, 0x07E0, 0x1F, 0}, kDdsRgb, 100));
    Import(in, false);
    EXPECT_EQ(fx.desktop.Log().back(), "Success: 2 dds files imported");
    cXprFile x;
    const std::vector<uint8_t> bytes = fx.Bytes();
    x.ParseBytes(bytes.data(), uint32_t(bytes.size()), false, true);
    ASSERT_EQ(x.Textures().size(), 2u);
    const std::vector<uint8_t>& lin = x.Textures()[0].Pixels();
    ASSERT_EQ(lin.size(), 384u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t i = 0; i < 128; ++i) EXPECT_EQ(lin[y * 128 + i], i < 20 ? uint8_t(1 + y * 20 + i) : 0) << y;
    // R5G6B5 4 x 2 from rows 12 bytes apart: texel (2, 0) is stored at position 4.
    const std::vector<uint8_t>& swz = x.Textures()[1].Pixels();
    EXPECT_EQ(swz[8], uint8_t(100 + 4));
    EXPECT_EQ(swz[4], uint8_t(100 + 12));  // (0, 1) at position 2
}

// A picture that is changed lands in the texture, swizzled, and narrowed by rounding.
TEST_F(cTexelRoundTrip, AnEditedPngIsSwizzledAndRounded) {
    tXprBuild b;
    b.textures.push_back({MakeFormatWord(0x04, 4, 2), std::vector<uint8_t>(16, 0)});
    fx.Open("t.xpr", BuildXpr(b));
    const std::string in = fx.Folder("in");
    tRgbaImage picture{4, 2, std::vector<uint8_t>(4 * 2 * 4, 0)};
    // (2, 0): stored at position 4; 0x88 x 15 / 255 = 8.0, 0x08 rounds to 0, 0xF8 to 15.
    uint8_t* p = picture.Pixel(2, 0);
    p[0] = 0x88, p[1] = 0x08, p[2] = 0xF8, p[3] = 0xFF;
    ASSERT_TRUE(WritePng(in + "/t.00.png", ArgbFromRgba(picture.rgba), 4, 2));
    Import(in, false);
    cXprFile x;
    const std::vector<uint8_t> bytes = fx.Bytes();
    x.ParseBytes(bytes.data(), uint32_t(bytes.size()), false, true);
    ASSERT_EQ(x.Textures().size(), 1u);
    const std::vector<uint8_t>& stored = x.Textures()[0].Pixels();
    EXPECT_EQ(le::U16(&stored[8]), 0xF80Fu);
    for (int i : {0, 1, 2, 3, 5, 6, 7}) EXPECT_EQ(le::U16(&stored[2 * i]), 0u) << i;
}

}  // namespace
}  // namespace quillon::test
