/*
 * Checks PNG output at two levels. The first tests call the encoder in memory and read its bytes
 * back with the test PNG reader, comparing them with the source pixels reordered by ToRgba. The
 * fixture tests then run the command line program on DDS files built here, each test in a scratch
 * folder that SetUp creates and TearDown deletes. Run leaves the program's messages in that
 * folder, where Err picks them up.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

#include "app/png_writer.h"
#include "support/dds_image.h"
#include "support/png_reader.h"
#include "texture/dds_decoder.h"

using namespace quillon;
using namespace quillon::test;
namespace fs = std::filesystem;

namespace {

// Turns 0xAARRGGBB words into PNG byte order: 0x80778899 becomes 77 88 99 80.
std::vector<uint8_t> ToRgba(std::span<const uint32_t> argb) {
    std::vector<uint8_t> out;
    for (uint32_t p : argb) out.insert(out.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
    return out;
}

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(PngWriter, WritesRgbaWithAlphaAndValidChunks) {
    // Colours under zero and partial alpha must come back exactly, so premultiplying or clearing
    // transparent pixels would fail here.
    const std::vector<uint32_t> px = {0xFF112233, 0x00445566, 0x80778899, 0x7FAABBCC, 0x01DDEEFF, 0xFE000000};
    const tPng png = ReadPng(EncodePng(px, 3, 2));
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.width, 3u);
    EXPECT_EQ(png.height, 2u);
    EXPECT_EQ(png.rgba, ToRgba(px));
    EXPECT_EQ(png.rgba[0], 0x11);  // red first
    EXPECT_EQ(png.rgba[3], 0xFF);  // alpha last
}

TEST(PngWriter, LargeImageSplitsIntoBoundedIdatChunks) {
    std::vector<uint32_t> px(768 * 768);
    uint32_t s = 1;
    for (auto& p : px) p = s = s * 1664525u + 1013904223u;  // incompressible
    const tPng png = ReadPng(EncodePng(px, 768, 768));
    ASSERT_EQ(png.error, "");
    EXPECT_GE(png.idatChunks, 2);
    EXPECT_EQ(png.rgba, ToRgba(px));
}

TEST(PngWriter, RefusesEmptyOrShortInput) {
    const std::vector<uint32_t> px(6, 0xFFFFFFFF);
    EXPECT_TRUE(EncodePng(px, 0, 2).empty());
    EXPECT_TRUE(EncodePng(px, 3, 0).empty());
    EXPECT_TRUE(EncodePng(px, 7, 1).empty());
    // Times 4 bytes per pixel this width is 2^33, which wraps to 0 in 32 bits and would then seem
    // to fit six pixels.
    EXPECT_TRUE(EncodePng(px, 0x80000000u, 1).empty());
    // The pixels do fill 3 x 2, so only the absent folder can make this fail.
    EXPECT_FALSE(WritePng((fs::temp_directory_path() / "no-such-dir-q" / "x.png").string(), px, 3, 2));
}

// quillon-cli decode, run as a program on DDS files made here.
class CliDecode : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's folder.
        dir = fs::temp_directory_path() / ("quillon-decode-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    int Run(const fs::path& in, const fs::path& out) {
        const std::string cmd = std::string("'") + QUILLON_CLI_PATH + "' decode '" + in.string() + "' '" +
                                out.string() + "' >'" + (dir / "out.txt").string() + "' 2>'" +
                                (dir / "err.txt").string() + "'";
        const int rc = std::system(cmd.c_str());
        // A program ended by a signal has no exit status; -1 matches neither 0 nor 1, so the
        // caller's check fails.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    // Holds the last Run only, as the redirection truncates err.txt each time.
    std::string Err() {
        auto b = ReadFile(dir / "err.txt");
        return {b.begin(), b.end()};
    }
    void Write(const fs::path& p, const std::vector<uint8_t>& b) {
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before Run starts.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    fs::path dir;
};

TEST_F(CliDecode, WritesTheDecodedPixelsAndAlpha) {
    // 8 x 4 DXT5: left block opaque white with alpha 218, right block three-colour index 3
    // under alpha 0 and 255 (indices 0 and 1 in a 0, 255 palette).
    std::vector<uint8_t> data = {255, 0, 0x92, 0x24, 0x49, 0x92, 0x24, 0x49};  // all indices 2
    auto white = ColourBlock(0xFFFF, 0x0000, 0x00);
    data.insert(data.end(), white.begin(), white.end());
    const std::vector<uint8_t> right = {0, 255, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00};  // pixel 1 index 1, rest 0
    data.insert(data.end(), right.begin(), right.end());
    // Equal endpoints select the three-colour rule, whose index 3 is expected as cyan; four-colour
    // blending would give plain blue.
    auto cyan = ColourBlock(0x001F, 0x001F, 0xFF);
    data.insert(data.end(), cyan.begin(), cyan.end());
    const auto image = MakeDdsImage("DXT5", 8, 4, data);
    Write(dir / "t.dds", image);

    ASSERT_EQ(Run(dir / "t.dds", dir / "t.png"), 0) << Err();
    const tPng png = ReadPng(ReadFile(dir / "t.png"));
    ASSERT_EQ(png.error, "");
    ASSERT_EQ(png.width, 8u);
    ASSERT_EQ(png.height, 4u);
    cDdsDecoder d;
    ASSERT_TRUE(d.Load(image));
    ASSERT_TRUE(d.Decode());
    EXPECT_EQ(png.rgba, ToRgba(d.Pixels()));
    auto px = [&](int x, int y) {
        // The row length of 8 is fixed here, so the size checks above must come first.
        const uint8_t* p = &png.rgba[(size_t(y) * 8 + size_t(x)) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // White from 5:6:5 is 31 x 8, 63 x 4, 31 x 8: the low bits stay zero. These literals also
    // catch an error that the program and the decoder share.
    EXPECT_EQ(px(0, 0), (std::vector<int>{248, 252, 248, 218}));
    EXPECT_EQ(px(4, 0), (std::vector<int>{0, 255, 255, 0}));
    EXPECT_EQ(px(5, 0), (std::vector<int>{0, 255, 255, 255}));
}

TEST_F(CliDecode, RefusesFilesItCannotDecode) {
    const auto good = MakeDdsImage("DXT1", 4, 4, ColourBlock(1, 2, 0));
    auto dxt3 = good;
    // Byte 84 is the four-character format code, after the 4-byte magic and 80 header bytes.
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
        EXPECT_EQ(Run(dir / c.name, dir / "x.png"), 1);
        EXPECT_NE(Err().find(c.says), std::string::npos) << Err();
        EXPECT_NE(Err().find(c.name), std::string::npos) << Err();
        EXPECT_FALSE(fs::exists(dir / "x.png"));
    }
    EXPECT_EQ(Run(dir / "missing.dds", dir / "x.png"), 1);
    EXPECT_NE(Err().find("No such file or folder: " + (dir / "missing.dds").string()), std::string::npos);
    Write(dir / "ok.dds", good);
    // The input is valid, but the output's parent is a regular file, so the refusal concerns the
    // output path.
    EXPECT_EQ(Run(dir / "ok.dds", dir / "ok.dds" / "x.png"), 1);
    EXPECT_NE(Err().find("is not a folder"), std::string::npos);
}

}  // namespace
