// DDS files written by Quillon open in other tools: DXT1 textures exported with SaveDds are
// read back with ImageMagick and with Pillow, and their pixels match our own preview's up to
// the way the tools expand 5:6:5 colour (theirs repeat the top bits, ours shifts, so ours is
// at most 7 lower in red and blue and 3 in green). The three-colour mode's index 3 differs
// by design (we show it as transparent cyan, they as transparent black) and is checked apart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "support/run_program.h"
#include "texture/dds_decoder.h"
#include "texture/dxt_encoder.h"
#include "texture/xbox_format.h"
#include "xpr/xpr_builder.h"
#include "xpr_test_util.h"

namespace quillon::test {
namespace {

struct tTool {
    std::string name;
    std::vector<std::string> argv;  // the DDS path is appended
    bool sizeLine = false;          // output starts with "W H\n"
};

// Pillow reads the file named by its first argument and prints its size and RGBA bytes.
constexpr const char* kPillowScript =
    "import sys\n"
    "from PIL import Image\n"
    "im = Image.open(sys.argv[1])\n"
    "im.load()\n"
    "rgba = im.convert('RGBA')\n"
    "sys.stdout.buffer.write(b'%d %d\\n' % rgba.size + rgba.tobytes())\n";

std::vector<tTool> Tools() {
    std::vector<tTool> tools;
    const std::string convert = FindWorkingProgram({"/usr/bin/convert", "convert"}, {"-list", "format"});
    if (!convert.empty() && RunProgram({convert, "-list", "format"}).out.find("DDS") != std::string::npos)
        tools.push_back({"ImageMagick", {convert}, false});
    const std::string python = FindWorkingProgram({"/usr/bin/python3", "python3"}, {"-c", "import PIL.Image"});
    if (!python.empty()) tools.push_back({"Pillow", {python, "-c", kPillowScript}, true});
    return tools;
}

// A DXT1 texture of the given blocks, exported with SaveDds.
std::string ExportDxt1(const cXprScratchDir& dir, const std::string& name, uint32_t w, uint32_t h,
                       const std::vector<uint8_t>& blocks) {
    tXprBuild b;
    b.textures.push_back({MakeFormatWord(kFmtDxt1, w, h, 1), blocks});
    cParsedXpr p(BuildXpr(b));
    EXPECT_EQ(p.xpr.Textures().size(), 1u);
    const std::string path = dir.File(name);
    EXPECT_TRUE(!p.xpr.Textures().empty() && p.xpr.Textures()[0].SaveDds(path));
    return path;
}

std::vector<uint8_t> RandomBlocks(uint32_t w, uint32_t h, uint32_t seed, bool threeColour) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> blocks(size_t(w / 4) * (h / 4) * 8);
    for (size_t i = 0; i < blocks.size(); i += 8) {
        for (size_t k = 0; k < 8; ++k) blocks[i + k] = uint8_t(rng());
        uint16_t c0 = uint16_t(blocks[i] | blocks[i + 1] << 8), c1 = uint16_t(blocks[i + 2] | blocks[i + 3] << 8);
        // Every other block in three-colour mode (c0 <= c1), the rest in four-colour mode.
        const bool wantThree = threeColour && (i / 8) % 2 == 0;
        if ((c0 <= c1) != wantThree) std::swap(c0, c1);
        if (c0 == c1 && !wantThree) c0 = uint16_t(c1 + 1);
        blocks[i] = uint8_t(c0), blocks[i + 1] = uint8_t(c0 >> 8);
        blocks[i + 2] = uint8_t(c1), blocks[i + 3] = uint8_t(c1 >> 8);
    }
    return blocks;
}

// A smooth picture with a transparent hole, encoded by our block encoder.
std::vector<uint8_t> EncodedPicture(uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x * 255 / std::max(1u, w - 1));
            p[1] = uint8_t(y * 255 / std::max(1u, h - 1));
            p[2] = uint8_t((x ^ y) * 8);
            const bool hole = x >= w / 4 && x < w / 2 && y >= h / 4 && y < h / 2;
            p[3] = hole ? 0 : 255;
        }
    }
    return EncodeDxt(rgba.data(), w, h, kFmtDxt1);
}

// Whether pixel (x, y) takes index 3 of a three-colour block.
bool ThreeColourIndex3(const std::vector<uint8_t>& blocks, uint32_t w, uint32_t x, uint32_t y) {
    const uint8_t* b = &blocks[(size_t(y / 4) * (w / 4) + x / 4) * 8];
    const uint16_t c0 = uint16_t(b[0] | b[1] << 8), c1 = uint16_t(b[2] | b[3] << 8);
    const uint32_t idx = (b[4 + y % 4] >> (2 * (x % 4))) & 3;
    return c0 <= c1 && idx == 3;
}

TEST(DdsInterop, ExportedDxt1OpensInOtherToolsWithTheSamePixels) {
    const std::vector<tTool> tools = Tools();
    if (tools.empty()) GTEST_SKIP() << "neither ImageMagick (with DDS) nor Pillow is installed";
    struct tCase {
        std::string name;
        uint32_t w, h;
        std::vector<uint8_t> blocks;
    };
    std::vector<tCase> cases = {
        {"random-four-colour-4x4", 4, 4, RandomBlocks(4, 4, 1, false)},
        {"random-mixed-8x8", 8, 8, RandomBlocks(8, 8, 2, true)},
        {"random-mixed-64x16", 64, 16, RandomBlocks(64, 16, 3, true)},
        {"random-mixed-32x128", 32, 128, RandomBlocks(32, 128, 4, true)},
        {"picture-128x64", 128, 64, EncodedPicture(128, 64)},
        {"demo-256x256", 256, 256, DemoPixels(kFmtDxt1, 256, 256)},
    };
    cXprScratchDir dir;
    size_t threeColourPixels = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = ExportDxt1(dir, c.name + ".dds", c.w, c.h, c.blocks);
        const std::vector<uint8_t> image = ReadFile(path);
        cDdsDecoder ours;
        const tReadResult r = ours.Load(image);
        ASSERT_TRUE(r.IsOk()) << r.reason;
        ASSERT_TRUE(ours.Decode());
        ASSERT_EQ(ours.Width(), c.w);
        ASSERT_EQ(ours.Height(), c.h);

        for (const tTool& tool : tools) {
            SCOPED_TRACE(tool.name);
            std::vector<std::string> argv = tool.argv;
            argv.push_back(path);
            if (!tool.sizeLine) {
                argv.insert(argv.end(), {"-depth", "8", "rgba:-"});
            }
            const tRunResult r = RunProgram(argv);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            std::string pixels = r.out;
            uint32_t w = c.w, h = c.h;
            if (tool.sizeLine) {
                const size_t nl = pixels.find('\n');
                ASSERT_NE(nl, std::string::npos);
                std::istringstream(pixels.substr(0, nl)) >> w >> h;
                pixels.erase(0, nl + 1);
            } else {
                // The raw output has no size: ask for it.
                const tRunResult id = RunProgram({tool.argv[0], path, "-format", "%w %h", "info:"});
                ASSERT_EQ(id.exitCode, 0) << id.err;
                std::istringstream(id.out) >> w >> h;
            }
            ASSERT_EQ(w, c.w);
            ASSERT_EQ(h, c.h);
            ASSERT_EQ(pixels.size(), size_t(w) * h * 4);

            int worst[3] = {0, 0, 0};
            size_t bad = 0;
            for (uint32_t y = 0; y < h; ++y) {
                for (uint32_t x = 0; x < w; ++x) {
                    const uint32_t o = ours.Pixels()[size_t(y) * w + x];
                    const auto* t = reinterpret_cast<const uint8_t*>(&pixels[(size_t(y) * w + x) * 4]);
                    if (ThreeColourIndex3(c.blocks, w, x, y)) {
                        ++threeColourPixels;
                        EXPECT_EQ(o, 0x0000FFFFu);
                        if (t[3] != 0) ++bad;  // transparent for them too
                        continue;
                    }
                    const int d[3] = {int(t[0]) - int((o >> 16) & 255), int(t[1]) - int((o >> 8) & 255),
                                      int(t[2]) - int(o & 255)};
                    for (int k = 0; k < 3; ++k) worst[k] = std::max(worst[k], std::abs(d[k]));
                    if (std::abs(d[0]) > 7 || std::abs(d[1]) > 3 || std::abs(d[2]) > 7 || t[3] != 255 || o >> 24 != 255)
                        ++bad;
                }
            }
            EXPECT_EQ(bad, 0u) << "largest differences R " << worst[0] << " G " << worst[1] << " B " << worst[2];
        }
    }
    EXPECT_GT(threeColourPixels, 0u) << "the cases must include three-colour index-3 pixels";
}

}  // namespace
}  // namespace quillon::test
