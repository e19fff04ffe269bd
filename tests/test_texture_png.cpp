// Textures as PNG files and mip-mapped DDS files through the texture commands, headless:
// the demo's textures out as PNG and back unchanged, an edited picture into mip-mapped DXT1,
// DXT2 and DXT4 textures close at every level, PNGs of other writers, the refusals, and the
// DDS files that carry every level with "Import mip maps". XPR Tune's PNG buttons and the
// command line close the file.
#include <gtest/gtest.h>
#include <squish.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "app/demo_parts.h"
#include "app/item_names.h"
#include "app/texture_commands.h"
#include "app/texture_files.h"
#include "app/xpr_tune_tool.h"
#include "support/run_program.h"
#include "support/texcmd_fixtures.h"
#include "texture/dds_decoder.h"
#include "texture/mip_levels.h"
#include "texture/png_file.h"
#include "texture/xbox_format.h"
#include "xpr/xpr_builder.h"
#include "xpr/xpr_file.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

struct cPngTest : ::testing::Test {
    cCmdFixture fx;
    void Export(int kind, const std::string& folder, bool png, bool mipmaps = false, const std::string& text = {}) {
        fx.desktop.ddsTypes.push_back(tDdsTypeAnswer{0, false, png, mipmaps});
        fx.desktop.folders.push_back(folder);
        auto ctx = fx.Context(kind, text);
        ExportAllTextures(ctx);
    }
    void Import(int kind, const std::string& folder, bool check = false, bool mipmaps = false) {
        fx.desktop.ddsTypes.push_back(tDdsTypeAnswer{0, check, false, mipmaps});
        fx.desktop.folders.push_back(folder);
        auto ctx = fx.Context(kind);
        ImportTextures(ctx);
    }
    // The textures of the open loose XPR, parsed again from the file (through a stream of
    // the test's own, which stays open for ReadTextureBytes until the next call).
    const cXprFile& Parsed() {
        m_stream.Close();
        m_stream.Open(fx.Path(), cBinaryFile::eMode::Read);
        m_parsed.push_back(std::make_unique<cXprFile>());
        m_parsed.back()->Parse(m_stream, 0, 0, false, true);
        return *m_parsed.back();
    }
    cBinaryFile m_stream;
    std::vector<std::unique_ptr<cXprFile>> m_parsed;
    std::string LastText() const { return fx.desktop.messages.empty() ? "" : fx.desktop.messages.back().text; }
};

tRgbaImage Decoded(const cXprTexture& t) {
    cDdsDecoder d;
    EXPECT_TRUE(d.Load(t.BuildDdsImage()) && d.Decode());
    return {d.Width(), d.Height(), RgbaFromArgb(d.Pixels())};
}

double ColourPsnr(const tRgbaImage& want, const tRgbaImage& got, bool dxt1) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < want.rgba.size(); i += 4) {
        // DXT1 keeps a pixel where alpha is at least 128; elsewhere only the alpha counts.
        if (dxt1 ? want.rgba[i + 3] < 128 : want.rgba[i + 3] == 0) continue;
        for (size_t c = 0; c < 3; ++c) sum += std::pow(double(want.rgba[i + c]) - got.rgba[i + c], 2);
        n += 3;
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// A picture as a modder draws one: a gradient, hard-edged bars, an alpha ramp and a hole.
tRgbaImage EditedPicture(uint32_t w, uint32_t h) {
    tRgbaImage im{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = im.Pixel(x, y);
            const bool bar = (x / 8) % 3 == 0;
            p[0] = uint8_t(bar ? 232 : x * 240 / (w - 1));
            p[1] = uint8_t(bar ? 24 : y * 240 / (h - 1));
            p[2] = uint8_t(bar ? 200 : 96);
            const bool hole = x >= w / 4 && x < w / 2 && y >= h / 4 && y < h / 2;
            p[3] = hole ? 0 : uint8_t(255 - y * 120 / (h - 1));
        }
    return im;
}

bool SavePicture(const std::string& path, const tRgbaImage& im) {
    return WritePng(path, ArgbFromRgba(im.rgba), im.width, im.height);
}

// The decoded textures of every XPR object of the open archive, object by object.
std::vector<std::vector<tRgbaImage>> ArchiveTextures(cCmdFixture& fx) {
    std::vector<std::vector<tRgbaImage>> out;
    for (int i = 0; i < int(fx.doc.Archive().Count()); ++i) {
        uint32_t offset = 0, size = 0;
        EXPECT_TRUE(ObjectExtent(fx.doc, i, offset, size));
        cXprFile x;
        x.Parse(fx.doc.Stream(), offset, size, false, true);
        out.emplace_back();
        for (const cXprTexture& t : x.Textures()) out.back().push_back(Decoded(t));
    }
    return out;
}

TEST_F(cPngTest, DemoTexturesGoOutAsPngAndComeBackUnchanged) {
    std::vector<tAfsObject> objects;
    for (const tDemoFile& f : DemoXprFiles()) objects.push_back({f.name, f.bytes});
    fx.Open("demo.afs", BuildAfs(objects));
    const auto before = ArchiveTextures(fx);
    const std::string out = fx.Folder("png");
    Export(kKindArchiveRoot, out, true);
    ASSERT_EQ(fx.desktop.messages.size(), 1u);
    EXPECT_EQ(LastText(), "Exported 17 png textures");
    const std::vector<std::string> names = FolderNames(out);
    ASSERT_EQ(names.size(), 17u);
    EXPECT_EQ(names.front(), "mixed_unsupported.00.png");
    EXPECT_EQ(names.back(), "textures_dxt4.03.png");

    // Each file holds exactly the pixels the decoder shows, alpha included.
    for (size_t o = 0; o < objects.size(); ++o)
        for (size_t i = 0; i < before[o].size(); ++i) {
            const std::string name = fs::path(objects[o].name).stem().string() + ".0" + std::to_string(i) + ".png";
            const tPngRead png = ReadPngFile((fs::path(out) / name).string());
            ASSERT_TRUE(png.Ok()) << name << ": " << png.result.reason;
            EXPECT_EQ(png.image.rgba, before[o][i].rgba) << name;
        }

    // Unchanged, they come back: not a byte of the archive changes...
    const std::vector<uint8_t> original = fx.Bytes();
    Import(kKindArchiveRoot, out);
    EXPECT_EQ(LastText(), "17 dds files imported");
    EXPECT_EQ(ArchiveTextures(fx), before);
    EXPECT_EQ(fx.Bytes(), original);
    // ...and what the encoder wrote, it writes again byte for byte: no drift from one round
    // to the next.
    const std::vector<uint8_t> first = fx.Bytes();
    const std::string again = fx.Folder("png2");
    Export(kKindArchiveRoot, again, true);
    for (const std::string& n : names)
        EXPECT_EQ(ReadAll((fs::path(again) / n).string()), ReadAll((fs::path(out) / n).string())) << n;
    Import(kKindArchiveRoot, again);
    EXPECT_EQ(fx.Bytes(), first);
}

struct tMipTex {
    uint32_t code, width, height, mips;
    bool room;  // the XPR holds every level behind the top level
};

// A loose XPR of textures whose levels lie behind their top levels where room is set; a
// texture without room is followed at once by the next texture's data.
std::vector<uint8_t> MipXpr(const std::vector<tMipTex>& textures) {
    tXprBuild b;
    for (const tMipTex& t : textures) {
        const uint32_t levels = t.room ? t.mips : 1;
        const auto pic = DemoPicture(t.width, t.height);
        std::vector<uint8_t> bytes = DemoPixels(t.code, t.width, t.height);
        bytes.resize(size_t(MipLevelOffset(t.code, t.width, t.height, levels)), 0x5A);
        b.textures.push_back({MakeFormatWord(t.code, t.width, t.height, t.mips), bytes});
    }
    return BuildXpr(b);
}

TEST_F(cPngTest, EditedPictureLandsInEveryLevelOfItsTexture) {
    const std::vector<tMipTex> textures = {{kFmtDxt1, 64, 64, 7, true},
                                           {kFmtDxt2, 32, 64, 7, true},
                                           {kFmtDxt4, 64, 32, 7, true},
                                           {kFmtDxt4, 32, 32, 6, false},  // the next texture's data follows at once
                                           {kFmtDxt1, 16, 16, 1, true}};
    fx.Open("test.xpr", MipXpr(textures));
    const cXprFile& old = Parsed();
    std::vector<std::vector<uint8_t>> oldPixels;
    for (const cXprTexture& t : old.Textures()) oldPixels.push_back(t.Pixels());
    const std::string in = fx.Folder("in");
    std::vector<tRgbaImage> pictures;
    for (size_t i = 0; i < 4; ++i) {
        pictures.push_back(EditedPicture(textures[i].width, textures[i].height));
        ASSERT_TRUE(SavePicture(in + "/test.0" + std::to_string(i) + ".png", pictures.back()));
    }
    Import(kKindXprRoot, in);
    ASSERT_EQ(fx.desktop.messages.size(), 3u) << ::testing::PrintToString(fx.desktop.Log());
    EXPECT_EQ(fx.desktop.messages[0].text,
              std::string(texfilemsg::kLevelsNotWritten) + "\r" + in + "/test.03.png (levels 1 to 5)");
    EXPECT_EQ(fx.desktop.messages[0].caption, "Partial Success");
    // The alpha ramp stays above 128 in every row but the first: all of it is drawn opaque
    // in the DXT1 texture (63 rows of 64 less the hole).
    EXPECT_EQ(fx.desktop.messages[1].text,
              std::string(texfilemsg::kPartialAlpha) + "\r" + in +
                  "/test.00.png (texture 0 of test.xpr: 0 texels made fully transparent, 3776 fully opaque)");
    EXPECT_EQ(fx.desktop.messages[2].text, "4 dds files imported");

    const cXprFile& now = Parsed();
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const tMipTex& t = textures[i];
        const uint32_t levels = t.room ? t.mips : 1;
        const std::vector<uint8_t> bytes = now.ReadTextureBytes(i, MipLevelOffset(t.code, t.width, t.height, levels));
        tRgbaImage want = pictures[i];
        for (uint32_t n = 0; n < levels; ++n) {
            SCOPED_TRACE(n);
            if (n > 0) want = HalveImage(want);
            const uint64_t at = MipLevelOffset(t.code, t.width, t.height, n);
            // Judged as a standard decoder (and the console) shows the level.
            const int flags = t.code == kFmtDxt1 ? squish::kDxt1 : t.code == kFmtDxt2 ? squish::kDxt3 : squish::kDxt5;
            std::vector<uint8_t> levelBytes(bytes.begin() + std::ptrdiff_t(at),
                                            bytes.begin() + std::ptrdiff_t(at + MipLevelBytes(t.code, t.width, t.height, n)));
            levelBytes.resize(std::max<size_t>(levelBytes.size(), 16), 0);
            std::optional<tRgbaImage> level = tRgbaImage{want.width, want.height, std::vector<uint8_t>(want.rgba.size())};
            squish::DecompressImage(level->rgba.data(), int(want.width), int(want.height), levelBytes.data(), flags);
            // As close as the format allows: no further from the picture than libsquish's own
            // decoding of its own blocks for the same level, or above 40 dB (the levels of a
            // few pixels, where the library's wider 5:6:5 steps show).
            std::vector<uint8_t> theirs(size_t(MipLevelBytes(t.code, want.width, want.height, 0) + 16)),
                back(want.rgba.size());
            squish::CompressImage(want.rgba.data(), int(want.width), int(want.height), theirs.data(),
                                  flags | squish::kColourIterativeClusterFit);
            squish::DecompressImage(back.data(), int(want.width), int(want.height), theirs.data(), flags);
            const double ours = ColourPsnr(want, *level, t.code == kFmtDxt1);
            const double reference = ColourPsnr(want, tRgbaImage{want.width, want.height, back}, t.code == kFmtDxt1);
            EXPECT_GT(ours, std::min(reference - 0.5, 40.0));
            if (n == 0) { EXPECT_GT(ours, 35.0); }
            int alphaOff = 0;
            for (size_t p = 3; p < want.rgba.size(); p += 4) {
                const int a = t.code == kFmtDxt1 ? (want.rgba[p] < 128 ? 0 : 255) : want.rgba[p];
                alphaOff = std::max(alphaOff, std::abs(a - level->rgba[p]));
            }
            EXPECT_LE(alphaOff, t.code == kFmtDxt4 ? 8 : t.code == kFmtDxt2 ? 9 : 0);
        }
    }
    // The hole of the top level stays transparent; the texture after the one without room
    // keeps its bytes.
    EXPECT_EQ(Decoded(now.Textures()[2]).Pixel(20, 10)[3], 0);
    EXPECT_EQ(now.Textures()[4].Pixels(), oldPixels[4]);
}

// A DXT1 texel is fully transparent or fully opaque: the import of a picture with partial
// alpha names the texture and counts the texels on each side; DXT4 keeps alpha and gets no
// word, nor does a DXT1 picture whose alpha is all or nothing.
TEST_F(cPngTest, PartialAlphaInADxt1TextureIsCounted) {
    tRgbaImage picture = EditedPicture(8, 8);
    for (size_t i = 0; i < picture.PixelCount(); ++i) picture.rgba[i * 4 + 3] = i < 5 ? 60 : i < 8 ? 200 : i < 10 ? 0 : 255;
    tRgbaImage binary = picture;
    for (size_t i = 0; i < binary.PixelCount(); ++i) binary.rgba[i * 4 + 3] = i < 10 ? 0 : 255;
    const std::string in = fx.Folder("in");
    ASSERT_TRUE(SavePicture(in + "/test.00.png", picture));
    ASSERT_TRUE(SavePicture(in + "/test.01.png", picture));
    ASSERT_TRUE(SavePicture(in + "/test.02.png", binary));
    fx.Open("test.xpr", MipXpr({{kFmtDxt1, 8, 8, 1, true}, {kFmtDxt4, 8, 8, 1, true}, {kFmtDxt1, 8, 8, 1, true}}));
    Import(kKindXprRoot, in);
    EXPECT_EQ(fx.desktop.Texts(),
              (std::vector<std::string>{std::string(texfilemsg::kPartialAlpha) + "\r" + in +
                                            "/test.00.png (texture 0 of test.xpr: 5 texels made fully transparent, 3 "
                                            "fully opaque)",
                                        "3 dds files imported"}));
    EXPECT_EQ(Decoded(Parsed().Textures()[0]).Pixel(4, 0)[3], 0);

    fx.doc.Close();
    fx.desktop.messages.clear();
    cXprTuneTool tool(fx.desktop, false);
    ASSERT_TRUE(tool.OpenLooseFile(fx.Path()));
    ASSERT_TRUE(tool.Select(2));
    ASSERT_TRUE(tool.ImportPngFile(in + "/test.00.png"));
    ASSERT_EQ(fx.desktop.messages.size(), 1u);
    EXPECT_EQ(fx.desktop.messages[0].text, std::string(texfilemsg::kPartialAlpha) +
                                               "\rtexture 2 of test.xpr: 5 texels made fully transparent, 3 fully opaque");
    fx.desktop.messages.clear();
    ASSERT_TRUE(tool.ImportPngFile(in + "/test.02.png"));
    EXPECT_TRUE(fx.desktop.messages.empty());
}

// PNG files as ImageMagick and Pillow write them: a palette with transparency and 16-bit
// grey import like any other.
TEST_F(cPngTest, PngsOfOtherWritersImport) {
    const std::string python = FindWorkingProgram({"/usr/bin/python3", "python3"}, {"-c", "import PIL.Image"});
    const std::string convert = FindWorkingProgram({"/usr/bin/convert", "convert"}, {"-version"});
    if (python.empty() || convert.empty()) GTEST_SKIP() << "needs ImageMagick (convert) and Pillow (python3-pil)";
    fx.Open("tools.xpr", MipXpr({{kFmtDxt4, 16, 8, 1, true}, {kFmtDxt1, 16, 8, 1, true}}));
    const std::string in = fx.Folder("in");
    const std::string palette = in + "/tools.00.png", grey = in + "/tools.01.png";
    tRunResult r = RunProgram({python, "-c",
                               "import sys\nfrom PIL import Image\n"
                               "im = Image.new('P', (16, 8))\n"
                               "im.putpalette([0, 0, 0, 240, 16, 32, 16, 200, 96, 248, 248, 248])\n"
                               "im.putdata([(x // 4 + y // 4) % 4 for y in range(8) for x in range(16)])\n"
                               "im.save(sys.argv[1], transparency=bytes([0, 255, 160, 255]))\n",
                               palette});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram({convert, "-size", "16x8", "gradient:white-black", "-depth", "16", "-define",
                    "png:bit-depth=16", "-define", "png:color-type=0", grey});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Import(kKindXprRoot, in);
    EXPECT_EQ(LastText(), "2 dds files imported");
    const cXprFile& now = Parsed();
    for (size_t i = 0; i < 2; ++i) {
        const std::string path = i == 0 ? palette : grey;
        // What the tool itself reads from its file, as 8-bit RGBA.
        r = RunProgram({convert, path, "-depth", "8", "rgba:-"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const tRgbaImage want{16, 8, std::vector<uint8_t>(r.out.begin(), r.out.end())};
        EXPECT_GT(ColourPsnr(want, Decoded(now.Textures()[i]), i == 1), 30.0) << path;
    }
}

TEST_F(cPngTest, WrongDamagedAndDoubleFilesAreNamedAndNothingIsWrittenForThem) {
    const std::vector<tMipTex> textures(4, tMipTex{kFmtDxt1, 8, 8, 1, true});
    const std::vector<uint8_t> original = MipXpr(textures);
    const std::string in = fx.Folder("in");
    ASSERT_TRUE(SavePicture(in + "/test.00.png", EditedPicture(16, 8)));  // not the texture's size
    std::vector<uint8_t> cut = EncodePng(ArgbFromRgba(EditedPicture(8, 8).rgba), 8, 8);
    cut.resize(cut.size() - 20);
    WriteAll(in + "/test.01.png", cut);
    ASSERT_TRUE(SavePicture(in + "/test.02.png", EditedPicture(8, 8)));
    WriteAll(in + "/test.02.dds", DdsBytes("DXT1", 8, 8, 1, std::vector<uint8_t>(32, 0x11)));
    ASSERT_TRUE(SavePicture(in + "/test.03.png", EditedPicture(8, 8)));

    // Checking sizes: the wrong file stops the import before anything is written.
    fx.Open("test.xpr", original);
    Import(kKindXprRoot, in, true);
    EXPECT_EQ(fx.Bytes(), original);
    EXPECT_EQ(fx.desktop.Texts(), (std::vector<std::string>{std::string(texfilemsg::kBoth) + "\r" + in +
                                                                "/test.02.dds\r" + in + "/test.02.png",
                                                            texmsg::kCheckFailed, texmsg::kAbort}));

    // Not checking: only the good file is written; the others are named, each for its reason.
    fx.desktop.messages.clear();
    Import(kKindXprRoot, in);
    EXPECT_EQ(fx.desktop.Texts(),
              (std::vector<std::string>{
                  std::string(texfilemsg::kUnreadable) + "\r" + in + "/test.01.png (the file is cut short)",
                  std::string(texfilemsg::kBoth) + "\r" + in + "/test.02.dds\r" + in + "/test.02.png",
                  std::string(texfilemsg::kPartialAlpha) + "\r" + in +
                      "/test.03.png (texture 3 of test.xpr: 0 texels made fully transparent, 52 fully opaque)",
                  "1 images were not of the correct size (or have mip map mismatches) { " + in +
                      "/test.00.png} and were skipped"}));
    const cXprFile& now = Parsed();
    cXprFile before;
    ASSERT_TRUE(before.ParseBytes(original.data(), uint32_t(original.size()), false, true));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(now.Textures()[i].Pixels(), before.Textures()[i].Pixels()) << i;
    EXPECT_NE(now.Textures()[3].Pixels(), before.Textures()[3].Pixels());
}

TEST_F(cPngTest, ImportMipMapsCarriesEveryLevelOfADdsFile) {
    fx.Open("test.xpr", MipXpr({{kFmtDxt1, 32, 32, 6, true}, {kFmtDxt4, 16, 16, 5, true}}));
    const uint64_t chain = MipLevelOffset(kFmtDxt1, 32, 32, 6);
    const std::string plain = fx.Folder("plain"), whole = fx.Folder("whole");
    Export(kKindXprRoot, plain, false);
    Export(kKindXprRoot, whole, false, true);
    // Without the option the file claims six levels and holds one; with it, it holds all six.
    const std::vector<uint8_t> one = ReadAll(plain + "/test.00.dds"), all = ReadAll(whole + "/test.00.dds");
    EXPECT_EQ(one.size(), 128u + 512u);
    ASSERT_EQ(all.size(), 128u + chain);
    cXprTexture header;
    ASSERT_TRUE(header.LoadDds(whole + "/test.00.dds", true));
    EXPECT_EQ(header.mipCount, 6u);
    EXPECT_EQ(all[8] | all[9] << 8 | all[10] << 16, 0x0A1007);  // the mip-map count flag is set
    const cXprFile& xpr = Parsed();
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + 128, all.end()), xpr.ReadTextureBytes(0, chain));

    // Edited levels come back with the option; without it the file is refused as before.
    std::vector<uint8_t> edited = all;
    for (size_t i = 128 + 512; i < edited.size(); ++i) edited[i] ^= 0x0F;
    WriteAll(whole + "/test.00.dds", edited);
    fs::remove(whole + "/test.01.dds");
    Import(kKindXprRoot, whole);
    EXPECT_EQ(LastText(), "1 images were not of the correct size (or have mip map mismatches) { " + whole +
                              "/test.00.dds} and were skipped");
    Import(kKindXprRoot, whole, true, true);
    EXPECT_EQ(LastText(), "1 dds files imported");
    EXPECT_EQ(Parsed().ReadTextureBytes(0, chain), std::vector<uint8_t>(edited.begin() + 128, edited.end()));
}

// The texture export writes into a chosen folder: a link at a file's name is replaced by the
// file, whatever kind of file is written, and the file the link names stays as it was.
TEST_F(cPngTest, TextureExportsReplaceALinkAtAFileName) {
    fx.Open("test.xpr", MipXpr({{kFmtDxt1, 32, 32, 6, true}}));
    const std::string victim = fx.Folder("elsewhere") + "/victim.bin";
    const std::vector<uint8_t> kept(10, 0x77);
    WriteAll(victim, kept);
    struct tCase {
        const char* label;
        bool png, mipmaps;
        const char* name;
    } cases[] = {{"dds", false, false, "test.00.dds"}, {"png", true, false, "test.00.png"},
                 {"levels", false, true, "test.00.dds"}};
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string folder = fx.Folder(c.label);
        const fs::path file = fs::path(folder) / c.name;
        fs::create_symlink(victim, file);
        Export(kKindXprRoot, folder, c.png, c.mipmaps);
        EXPECT_EQ(ReadAll(victim), kept);
        EXPECT_FALSE(fs::is_symlink(file));
        EXPECT_GT(fs::file_size(file), 128u);
    }
}

TEST_F(cPngTest, XprTuneExportsAndImportsPng) {
    fx.Open("tune.xpr", MipXpr({{kFmtDxt4, 16, 16, 5, true}}));
    fx.doc.Close();
    cXprTuneTool tool(fx.desktop, false);
    ASSERT_TRUE(tool.OpenLooseFile(fx.Path()));
    ASSERT_TRUE(tool.Select(0));
    const std::string out = fx.Root() + "/t.png";
    ASSERT_TRUE(tool.ExportPngFile(out));
    const tPngRead png = ReadPngFile(out);
    ASSERT_TRUE(png.Ok());
    EXPECT_EQ(png.image, Decoded(tool.Xpr().Textures()[0]));

    ASSERT_TRUE(SavePicture(fx.Root() + "/wrong.png", EditedPicture(16, 8)));
    EXPECT_FALSE(tool.ImportPngFile(fx.Root() + "/wrong.png"));
    ASSERT_EQ(fx.desktop.messages.size(), 1u);
    EXPECT_EQ(fx.desktop.messages[0].caption, "Unable to apply changes");
    EXPECT_EQ(fx.desktop.messages[0].text,
              "The png file is 16 x 8 pixels, the texture is 16 x 16.\rImages are not the same dimensions.\rImport not "
              "done.");

    const tRgbaImage picture = EditedPicture(16, 16);
    ASSERT_TRUE(SavePicture(fx.Root() + "/edited.png", picture));
    ASSERT_TRUE(tool.ImportPngFile(fx.Root() + "/edited.png"));
    EXPECT_EQ(fx.desktop.messages.size(), 1u);
    // Close as a standard decoder shows it.
    tRgbaImage shown{16, 16, std::vector<uint8_t>(16 * 16 * 4)};
    squish::DecompressImage(shown.rgba.data(), 16, 16, tool.Xpr().Textures()[0].Pixels().data(), squish::kDxt5);
    EXPECT_GT(ColourPsnr(picture, shown, false), 30.0);
    const std::vector<uint8_t> levels = tool.Xpr().ReadTextureBytes(0, MipLevelOffset(kFmtDxt4, 16, 16, 5));
    const auto last = DecodeTextureLevel(kFmtDxt4, std::span<const uint8_t>(levels).last(16), 1, 1);
    ASSERT_TRUE(last.has_value());
    EXPECT_NE(std::vector<uint8_t>(levels.end() - 16, levels.end()), std::vector<uint8_t>(16, 0x5A));
}

TEST(CliTexturesPng, ExportAndImportPngFiles) {
    cCmdFixture fx;
    fx.Open("cli.xpr", MipXpr({{kFmtDxt2, 16, 16, 1, true}, {kFmtDxt1, 32, 16, 1, true}}));
    const std::vector<uint8_t> before = fx.Bytes();
    fx.doc.Close();
    const std::string out = fx.Folder("out");
    tRunResult r = RunProgram({QUILLON_CLI_PATH, "export-textures", fx.Path(), out, "--png"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"cli.00.png", "cli.01.png"}));
    r = RunProgram({QUILLON_CLI_PATH, "import-textures", fx.Path(), out, "--check-sizes"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("2 dds files imported"), std::string::npos) << r.out;
    r = RunProgram({QUILLON_CLI_PATH, "export-textures", fx.Path(), out, "--png", "--mipmaps"});
    EXPECT_NE(r.exitCode, 0);  // a PNG holds one level
    // The demo-made textures come back to the same pixels.
    cXprFile a, b;
    const std::vector<uint8_t> after = ReadAll(fx.Path());
    ASSERT_TRUE(a.ParseBytes(before.data(), uint32_t(before.size()), false, true));
    ASSERT_TRUE(b.ParseBytes(after.data(), uint32_t(after.size()), false, true));
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(Decoded(a.Textures()[i]), Decoded(b.Textures()[i])) << i;
}

}  // namespace
}  // namespace quillon::test
