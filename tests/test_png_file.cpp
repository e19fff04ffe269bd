// PNG files through libpng: what Quillon writes reads back with its pixels and alpha and
// opens in ImageMagick and Pillow; what those tools write in every colour type and bit
// depth reads as RGBA; damaged, cut and oversized files are refused with a reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <zlib.h>

#include "support/dds_image.h"
#include "support/run_program.h"
#include "texture/dds_decoder.h"
#include "texture/png_file.h"
#include "texture/png_zlib_writer.h"
#include "xpr_test_util.h"

using namespace quillon;
using namespace quillon::test;
namespace fs = std::filesystem;

namespace {

// PNG stores its numbers high byte first, so the bytes 00 00 00 0D read as 13. Each byte that is
// shifted is widened to uint32_t first; a plain uint8_t would become a signed int, and a high byte
// of 0x80 or more shifted by 24 would not fit in it.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
// Sets the checksum of the chunk that begins at `at` to match its type and data.
void FixCrc(std::vector<uint8_t>& png, size_t at) {
    // A chunk is a 4-byte data length, a 4-byte type, the data and a 4-byte checksum. The length n
    // counts the data alone, while the checksum covers type and data, hence n + 4 bytes from at +
    // 4. For the header chunk at 8, n is 13 and the checksum lands at 8 + 8 + 13 = 29.
    const uint32_t n = Be32(&png[at]);
    PutBe32(&png[at + 8 + n], uint32_t(crc32(0L, &png[at + 4], uInt(n + 4))));
}

// Pixels are 0xAARRGGBB. Alpha cycles through 0, 85, 170 and 255 along both axes, red grows with
// x, green with y, and blue is 255 minus red. At x = 3, y = 2 that gives alpha 85, red 48, green
// 64, blue 207, or 0x553040CF. kPillowWriter repeats these formulas in Python, so a change here
// must be made there too.
std::vector<uint32_t> Pattern(uint32_t w, uint32_t h) {
    std::vector<uint32_t> px(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            px[size_t(y) * w + x] = uint32_t((x + y) % 4 * 85) << 24 | uint32_t(x * 16 % 256) << 16 |
                                    uint32_t(y * 32 % 256) << 8 | uint32_t(255 - x * 16 % 256);
    return px;
}

TEST(PngFile, WritesRgbaThatReadsBackWithItsAlpha) {
    // The second pixel has alpha 0 but a colour, and the fifth has alpha 1: a writer or reader
    // that multiplied colour by alpha, or cleared transparent pixels, would lose those values and
    // fail the comparison below.
    const std::vector<uint32_t> px = {0xFF112233, 0x00445566, 0x80778899, 0x7FAABBCC, 0x01DDEEFF, 0xFE000000};
    const tPngRead png = DecodePng(EncodePng(px, 3, 2));
    ASSERT_TRUE(png.Ok()) << png.result.reason;
    EXPECT_EQ(png.header.colourType, 6);  // RGBA
    EXPECT_EQ(png.header.bitDepth, 8);
    EXPECT_EQ(png.image.width, 3u);
    EXPECT_EQ(png.image.height, 2u);
    EXPECT_EQ(png.image.rgba, RgbaFromArgb(px));
    EXPECT_EQ(png.image.rgba[0], 0x11);  // red first
    EXPECT_EQ(png.image.rgba[3], 0xFF);  // alpha last

    // A large incompressible picture spreads over many data chunks.
    std::vector<uint32_t> noise(768 * 768);
    // A fixed seed gives the same noise on each run. The sums wrap modulo 2^32, which is well
    // defined for unsigned numbers, and every step is both the pixel and the state for the next
    // one.
    uint32_t s = 1;
    for (auto& p : noise) p = s = s * 1664525u + 1013904223u;
    const tPngRead big = DecodePng(EncodePng(noise, 768, 768));
    ASSERT_TRUE(big.Ok()) << big.result.reason;
    EXPECT_EQ(big.image.rgba, RgbaFromArgb(noise));
}

TEST(PngFile, RefusesEmptyOrShortInput) {
    // Six pixels fit a 3 x 2 picture exactly, so each refusal below comes from the size asked for:
    // a zero side, 7 pixels wanted from 6, and a width one above 2^31 - 1, the largest PNG allows.
    // At four bytes a pixel that last row would also wrap to 0 in 32-bit arithmetic.
    const std::vector<uint32_t> px(6, 0xFFFFFFFF);
    EXPECT_TRUE(EncodePng(px, 0, 2).empty());
    EXPECT_TRUE(EncodePng(px, 3, 0).empty());
    EXPECT_TRUE(EncodePng(px, 7, 1).empty());
    EXPECT_TRUE(EncodePng(px, 0x80000000u, 1).empty());
    // Pixels and size are valid here, so only the folder that does not exist can make the write
    // fail.
    EXPECT_FALSE(WritePng((fs::temp_directory_path() / "no-such-dir-q" / "x.png").string(), px, 3, 2));
}

TEST(PngFile, RefusesDamagedCutAndOversizedFiles) {
    const std::vector<uint8_t> good = EncodePng(Pattern(16, 8), 16, 8);
    ASSERT_TRUE(DecodePng(good).Ok());
    // 8 bytes of signature, then the header chunk: 4 of length, 4 of type, 13 of data and 4 of
    // checksum, 33 in all. The check below guards the offsets that the cases build on this.
    const size_t idat = 33;  // the chunk after the signature and the header
    ASSERT_EQ(std::string(good.begin() + idat + 4, good.begin() + idat + 8), "IDAT");
        struct tCase {
        const char* name;
        std::vector<uint8_t> bytes;
        eCause cause;
        const char* says;
    };
    // Each change works on a fresh copy, so a case carries its own damage and none from the cases
    // before it.
    auto with = [&](auto change) {
        auto b = good;
        change(b);
        return b;
    };
    // Byte 12 begins the first chunk's type, 16 the width, 20 the height and 29 the header's
    // checksum; idat + 8 is the first byte of compressed data. Cases that call FixCrc keep the
    // checksum valid, so the refusal has to come from the changed value itself. The renamed header
    // chunk keeps its old checksum, yet must be reported as a missing header and not as damage.
    // The end chunk has no data and so takes 12 bytes.
    const tCase cases[] = {
        {"empty", {}, eCause::NotThisFormat, "not a PNG file"},
        {"dds", MakeDdsImage("DXT1", 4, 4, ColourBlock(1, 2, 0)), eCause::NotThisFormat, "not a PNG file"},
        {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 20), eCause::Damaged, "cut short"},
        {"no header chunk", with([](auto& b) { std::memcpy(&b[12], "IHDX", 4); }), eCause::NotThisFormat, "header chunk"},
        {"header checksum", with([](auto& b) { b[29] ^= 1; }), eCause::Damaged, "damaged"},
        {"data checksum", with([&](auto& b) { b[idat + 8] ^= 0x40; }), eCause::Damaged, "damaged"},
        {"compressed data", with([&](auto& b) { b[idat + 9] ^= 0xFF, FixCrc(b, idat); }), eCause::Damaged, "damaged"},
        {"zero width", with([](auto& b) { PutBe32(&b[16], 0), FixCrc(b, 8); }), eCause::Damaged, "damaged"},
        {"end chunk missing", std::vector<uint8_t>(good.begin(), good.end() - 12), eCause::Damaged, "cut short"},
        // A header that claims a size far beyond the limit is refused from the header.
        {"huge", with([](auto& b) { PutBe32(&b[16], 100000), PutBe32(&b[20], 100000), FixCrc(b, 8); }),
         eCause::TooLarge, "100000 x 100000 pixels, more than the 4096 x 4096 allowed"},
    };
    // A refusal must leave no pixels behind, so a caller can't take part of a picture for a whole
    // one.
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.name);
        const tPngRead r = DecodePng(c.bytes);
        EXPECT_EQ(r.result.cause, c.cause);
        EXPECT_NE(r.result.reason.find(c.says), std::string::npos) << r.result.reason;
        EXPECT_TRUE(r.image.rgba.empty());
    }
    // Limits of the caller's own: a 16 x 8 picture against a 16 x 4 texture.
    EXPECT_EQ(DecodePng(good, {16, 4}).result.cause, eCause::TooLarge);
    // The limits are inclusive: a picture of exactly the allowed size is read.
    EXPECT_TRUE(DecodePng(good, {16, 8}).Ok());
    // Every cut of the file is refused cleanly.
    for (size_t n = 0; n < good.size(); n += 7) {
        // The cut lengths are 0, 7, 14 and so on, and stay below the full size, so the whole file,
        // which would be read, is not among them.
        SCOPED_TRACE(n);
        EXPECT_FALSE(DecodePng(std::span<const uint8_t>(good.data(), n)).Ok());
    }
    // The header alone is read without the picture.
    const tPngRead head = DecodePng(good, {}, true);
    ASSERT_TRUE(head.Ok());
    EXPECT_EQ(head.header.width, 16u);
    EXPECT_TRUE(head.image.rgba.empty());
    EXPECT_EQ(ReadPngFile("/no/such/file.png").result.cause, eCause::CannotOpen);
}

// ---- other writers ----

// Makes a 16 x 8 picture (the Pattern above) in one colour type with Pillow: argv are the
// output path and the kind. The pixels expected back are computed from the same pattern.
constexpr const char* kPillowWriter = R"(
import sys
from PIL import Image
path, kind = sys.argv[1], sys.argv[2]
W, H = 16, 8
px = [((x * 16) % 256, (y * 32) % 256, 255 - (x * 16) % 256, (x + y) % 4 * 85) for y in range(H) for x in range(W)]
if kind == 'rgba':
    im = Image.new('RGBA', (W, H)); im.putdata(px)
elif kind == 'rgb':
    im = Image.new('RGB', (W, H)); im.putdata([p[:3] for p in px])
elif kind == 'grey':
    im = Image.new('L', (W, H)); im.putdata([p[0] for p in px])
elif kind == 'grey-alpha':
    im = Image.new('LA', (W, H)); im.putdata([(p[0], p[3]) for p in px])
elif kind == 'grey16':
    im = Image.new('I;16', (W, H)); im.putdata([p[0] * 257 for p in px])
elif kind == 'bits':
    im = Image.new('1', (W, H)); im.putdata([1 if p[0] > 127 else 0 for p in px])
elif kind == 'palette':
    colours = sorted(set(px))
    im = Image.new('P', (W, H))
    im.putpalette([c for p in colours for c in p[:3]])
    im.putdata([colours.index(p) for p in px])
    im.save(path, transparency=bytes(p[3] for p in colours))
    sys.exit(0)
im.save(path)
)";

// What a Pillow kind holds of the pattern, as RGBA.
std::vector<uint8_t> PillowExpected(const std::string& kind) {
    // Starts from the full RGBA pattern and takes away what the kind cannot hold. The order
    // matters: the threshold for "bits" changes red, and red is then copied to green and blue.
    std::vector<uint8_t> out = RgbaFromArgb(Pattern(16, 8));
    for (size_t i = 0; i < out.size(); i += 4) {
        uint8_t* p = &out[i];
        // rfind with position 0 is a prefix test, so it takes in "grey", "grey-alpha" and
        // "grey16".
        const bool grey = kind.rfind("grey", 0) == 0 || kind == "bits";
        // The same threshold as in kPillowWriter: red 112 at x = 7 becomes 0, red 128 at x = 8
        // becomes 255.
        if (kind == "bits") p[0] = p[0] > 127 ? 255 : 0;
        if (grey) p[1] = p[2] = p[0];
        // A palette picture keeps its alpha through the transparency table saved with it. For
        // "grey16" the samples are red times 257, so 48 is stored as 0x3030 and comes back as 48
        // in 8 bits.
        if (kind != "rgba" && kind != "grey-alpha" && kind != "palette") p[3] = 255;
    }
    return out;
}

TEST(PngFile, ReadsWhatPillowWrites) {
    // The probe imports Pillow, so a Python without it counts as not found and the test is skipped
    // instead of failing.
    const std::string python = FindWorkingProgram({"/usr/bin/python3", "python3"}, {"-c", "import PIL.Image"});
    if (python.empty()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    cXprScratchDir dir;
    // The pattern's 128 pixels all differ, which still fits the 256 entries of a palette.
    for (const std::string kind : {"rgba", "rgb", "grey", "grey-alpha", "grey16", "bits", "palette"}) {
        SCOPED_TRACE(kind);
        const std::string path = dir.File(kind + ".png");
        // With -c, Python puts "-c" in sys.argv[0], so path and kind arrive as argv[1] and
        // argv[2].
        const tRunResult r = RunProgram({python, "-c", kPillowWriter, path, kind});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const tPngRead png = ReadPngFile(path);
        ASSERT_TRUE(png.Ok()) << png.result.reason;
        EXPECT_EQ(png.image.width, 16u);
        EXPECT_EQ(png.image.height, 8u);
        EXPECT_EQ(png.image.rgba, PillowExpected(kind));
    }
}

TEST(PngFile, ReadsWhatImageMagickWrites) {
    const std::string convert = FindWorkingProgram({"/usr/bin/convert", "convert"}, {"-version"});
    if (convert.empty()) GTEST_SKIP() << "ImageMagick (convert) is not installed";
    cXprScratchDir dir;
    // The pattern as raw RGBA (and as grey), which ImageMagick turns into each kind of PNG.
    const std::vector<uint8_t> rgba = RgbaFromArgb(Pattern(16, 8));
    // The names in.rgba and in.gray end in the values of tCase::input, from which the loop below
    // builds both the format prefix and the file name.
    WriteFile(dir.File("in.rgba"), rgba);
    std::vector<uint8_t> grey;
    for (size_t i = 0; i < rgba.size(); i += 4) grey.push_back(rgba[i]);
    WriteFile(dir.File("in.gray"), grey);
    struct tCase {
        const char* name;
        const char* input;  // raw picture: "rgba" or "gray"
        std::vector<std::string> options;
        const char* flavour;  // ImageMagick's name of the PNG kind
        int colourType, bitDepth;
    } cases[] = {
        {"palette", "rgba", {}, "PNG8", 3, 8},
        {"rgb", "rgba", {"-alpha", "off"}, "PNG24", 2, 8},
        {"rgba16", "rgba", {"-depth", "16"}, "PNG64", 6, 16},
        {"rgb16", "rgba", {"-alpha", "off", "-depth", "16"}, "PNG48", 2, 16},
        {"grey", "gray", {}, "PNG", 0, 8},
        // Its samples fit in 8 bits, which ImageMagick would otherwise write.
        {"grey16", "gray", {"-depth", "16", "-define", "png:bit-depth=16", "-define", "png:color-type=0"},
         "PNG", 0, 16},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(std::string(c.name) + ".png");
        // Raw pixels carry no size or depth, so both must stand before the input they describe.
        // The case's options come after it and act on the picture already read; the prefix on the
        // output picks the kind of PNG.
        std::vector<std::string> argv = {convert, "-size", "16x8", "-depth", "8",
                                         std::string(c.input) + ":" + dir.File(std::string("in.") + c.input)};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(std::string(c.flavour) + ":" + path);
        tRunResult r = RunProgram(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const tPngRead png = ReadPngFile(path);
        ASSERT_TRUE(png.Ok()) << png.result.reason;
        EXPECT_EQ(png.header.colourType, c.colourType);
        EXPECT_EQ(png.header.bitDepth, c.bitDepth);
        // ImageMagick's own reading of its file, as 8-bit RGBA.
        r = RunProgram({convert, path, "-depth", "8", "rgba:-"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The comparison is with ImageMagick's reading and not with the pattern, because
        // conversion to a kind such as PNG8 may itself change pixels.
        EXPECT_EQ(png.image.rgba, std::vector<uint8_t>(r.out.begin(), r.out.end()));
    }
}

TEST(PngFile, WhatQuillonWritesOpensInImageMagickAndPillow) {
    cXprScratchDir dir;
    const std::vector<uint32_t> px = Pattern(16, 8);
    ASSERT_TRUE(WritePng(dir.File("q.png"), px, 16, 8));
    const std::vector<uint8_t> want = RgbaFromArgb(px);
    // Counts the tools that really ran. One is enough for a result; the test is skipped only when
    // neither is there.
    int tools = 0;
    const std::string convert = FindWorkingProgram({"/usr/bin/convert", "convert"}, {"-version"});
    if (!convert.empty()) {
        const tRunResult r = RunProgram({convert, dir.File("q.png"), "-depth", "8", "rgba:-"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), want) << "ImageMagick";
        ++tools;
    }
    const std::string python = FindWorkingProgram({"/usr/bin/python3", "python3"}, {"-c", "import PIL.Image"});
    if (!python.empty()) {
        const tRunResult r = RunProgram(
            {python, "-c",
             "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
             "sys.stdout.buffer.write(im.mode.encode() + b'\\n' + im.tobytes())\n",
             dir.File("q.png")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The script prints the mode before the raw bytes, so a file that Pillow opened in another
        // mode fails even if its bytes happened to agree.
        EXPECT_EQ(r.out, "RGBA\n" + std::string(want.begin(), want.end())) << "Pillow";
        ++tools;
    }
    if (tools == 0) GTEST_SKIP() << "neither ImageMagick (convert) nor Pillow (python3-pil) is installed";
}

// quillon-cli decode, run as a program on DDS files made here.
class CliDecode : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's folder.
        dir = fs::temp_directory_path() / ("quillon-decode-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Returns the program's exit code, or -1 if it did not exit normally, which no test takes for
    // a success or a refusal. Paths stand in single quotes for the shell, so they may hold spaces
    // but no single quote. Each run overwrites out.txt and err.txt, so Err() tells of the latest
    // run only.
    int Run(const fs::path& in, const fs::path& out) {
        const std::string cmd = std::string("'") + QUILLON_CLI_PATH + "' decode '" + in.string() + "' '" +
                                out.string() + "' >'" + (dir / "out.txt").string() + "' 2>'" +
                                (dir / "err.txt").string() + "'";
        const int rc = std::system(cmd.c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    std::string Err() {
        auto b = ReadFile(dir / "err.txt");
        return {b.begin(), b.end()};
    }
    void Write(const fs::path& p, const std::vector<uint8_t>& b) {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before Run starts the program.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    fs::path dir;
};

TEST_F(CliDecode, WritesTheDecodedPixelsAndAlpha) {
    // 8 x 4 DXT5: left block opaque white with alpha 218, right block three-colour index 3
    // under alpha 0 and 255 (indices 0 and 1 in a 0, 255 palette).
    std::vector<uint8_t> data = {255, 0, 0x92, 0x24, 0x49, 0x92, 0x24, 0x49};  // all indices 2
    // A DXT5 block is 8 bytes of alpha, then 8 of colour. The alpha bytes above start with 255 and
    // 0; as the first is larger, index 2 means (6 * 255 + 1 * 0) / 7, which is 218. Here index 0
    // picks the first colour, white.
    auto white = ColourBlock(0xFFFF, 0x0000, 0x00);
    data.insert(data.end(), white.begin(), white.end());
    // Indices are 3 bits each from the lowest bit up, so 0x08 sets bit 3, the lowest bit of pixel
    // 1. That pixel gets alpha 255 and the others 0.
    const std::vector<uint8_t> right = {0, 255, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00};  // pixel 1 index 1, rest 0
    data.insert(data.end(), right.begin(), right.end());
    // Equal end colours select the three-colour mode, and 0xFF sets all four 2-bit indices of a
    // row to 3. The expected colour is 0, 255, 255, not the blue of the end colours.
    auto cyan = ColourBlock(0x001F, 0x001F, 0xFF);
    data.insert(data.end(), cyan.begin(), cyan.end());
    const auto image = MakeDdsImage("DXT5", 8, 4, data);
    Write(dir / "t.dds", image);

    ASSERT_EQ(Run(dir / "t.dds", dir / "t.png"), 0) << Err();
    const tPngRead png = ReadPngFile((dir / "t.png").string());
    ASSERT_TRUE(png.Ok()) << png.result.reason;
    ASSERT_EQ(png.image.width, 8u);
    ASSERT_EQ(png.image.height, 4u);
    // The same image decoded in this process must agree with the PNG in every pixel; the fixed
    // values further down catch a mistake that both would share.
    cDdsDecoder d;
    ASSERT_TRUE(d.Load(image));
    ASSERT_TRUE(d.Decode());
    EXPECT_EQ(png.image.rgba, RgbaFromArgb(d.Pixels()));
    auto px = [&](int x, int y) {
        const uint8_t* p = png.image.Pixel(uint32_t(x), uint32_t(y));
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // White comes out as 248, 252, 248: the 5-bit and 6-bit maxima 31 and 63 are shifted up by 3
    // and 2 with the low bits left at 0.
    EXPECT_EQ(px(0, 0), (std::vector<int>{248, 252, 248, 218}));
    EXPECT_EQ(px(4, 0), (std::vector<int>{0, 255, 255, 0}));
    EXPECT_EQ(px(5, 0), (std::vector<int>{0, 255, 255, 255}));
}

TEST_F(CliDecode, RefusesFilesItCannotDecode) {
    const auto good = MakeDdsImage("DXT1", 4, 4, ColourBlock(1, 2, 0));
    auto dxt3 = good;
    // The four-character format code is at byte 84 of a DDS file: 4 of magic, 72 of header before
    // the pixel format, and 8 within it. In spite of the variable's name, the code written is
    // ATI2.
    std::memcpy(&dxt3[84], "ATI2", 4);
    struct tCase {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* says;
    } cases[] = {
        {"short.dds", std::vector<uint8_t>(good.begin(), good.end() - 1), "shorter than the header says"},
        {"magic.dds", [&] { auto b = good; b[0] = 'X'; return b; }(), "not a DDS image"},
        {"other.dds", dxt3, "not a DXT1 to DXT5 image"},
        {"empty.dds", MakeDdsImage("DXT1", 0, 4, {}), "no pixels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(dir / c.name, c.bytes);
        // The message must name the input file as well as the reason, and no output may appear.
        // All cases share x.png, so one left behind would fail the later cases too.
        EXPECT_EQ(Run(dir / c.name, dir / "x.png"), 1);
        EXPECT_NE(Err().find(c.says), std::string::npos) << Err();
        EXPECT_NE(Err().find(c.name), std::string::npos) << Err();
        EXPECT_FALSE(fs::exists(dir / "x.png"));
    }
    EXPECT_EQ(Run(dir / "missing.dds", dir / "x.png"), 1);
    EXPECT_NE(Err().find("No such file or folder: " + (dir / "missing.dds").string()), std::string::npos);
    Write(dir / "ok.dds", good);
    // The input is good this time; the output path treats the file ok.dds as a folder, so the
    // refusal concerns the output.
    EXPECT_EQ(Run(dir / "ok.dds", dir / "ok.dds" / "x.png"), 1);
    EXPECT_NE(Err().find("is not a folder"), std::string::npos);
}

}  // namespace

namespace {

// The writer that builds without libpng use writes the very bytes libpng writes, so that a
// file written on Windows equals the one written on Linux.
TEST(PngFile, TheZlibWriterWritesLibpngsBytes) {
    // Sizes run from a single pixel to 768 x 768 noise, over 2 MB of raw pixels, and the plain
    // pattern stands beside noise because the two compress very differently.
    struct tCase {
        uint32_t w, h;
        bool noise;
    } cases[] = {{1, 1, false}, {3, 2, true}, {16, 8, false}, {40, 30, true},  {64, 64, false},
                 {128, 96, true}, {300, 7, true}, {768, 768, true}, {1024, 512, false}};
    for (const tCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        std::vector<uint32_t> px = Pattern(c.w, c.h);
        // The seed depends on the size, 3 * 31 + 2 = 95 for 3 x 2, so the noise differs between
        // cases but not between runs.
        uint32_t s = c.w * 31 + c.h;
        if (c.noise)
            for (auto& p : px) p = s = s * 1664525u + 1013904223u;
        const std::vector<uint8_t> ours = EncodePng(px, c.w, c.h);
        ASSERT_FALSE(ours.empty());
        // Equal pixels are not enough here: another filter, compression setting or split into
        // chunks can change the bytes and fail this.
        EXPECT_EQ(EncodePngWithZlib(px, c.w, c.h), ours);
    }
    // Five pixels are one short of 3 x 2, and this writer must refuse them with an empty result,
    // as EncodePng does for short input.
    EXPECT_TRUE(EncodePngWithZlib(std::vector<uint32_t>(5), 3, 2).empty());
}

}  // namespace
