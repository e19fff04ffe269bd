// The PNG icons the build draws for the desktop's icon theme: every size there, square, with
// transparent corners (the rounded block) and the opaque dark body of the icon.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "texture/png_file.h"

namespace quillon::test {
namespace {

TEST(Icons, EverySizeIsDrawn) {
    for (uint32_t size : {16u, 32u, 48u, 64u, 128u, 256u}) {
        SCOPED_TRACE(size);
        const std::string dim = std::to_string(size) + "x" + std::to_string(size);
        const auto path = std::filesystem::path(QUILLON_ICONS_DIR) / dim / "apps" / "quillon.png";
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path;
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const tPngRead png = DecodePng(bytes);
        ASSERT_TRUE(png.Ok()) << png.result.reason;
        ASSERT_EQ(png.image.width, size);
        ASSERT_EQ(png.image.height, size);
        auto pixel = [&](uint32_t x, uint32_t y) { return png.image.Pixel(x, y); };
        EXPECT_EQ(pixel(0, 0)[3], 0) << "corner";
        EXPECT_EQ(pixel(size - 1, size - 1)[3], 0) << "corner";
        // Between the archive blocks, the dark body colour #1d3557.
        const uint8_t* body = pixel(size * 30 / 64, size * 55 / 64);
        EXPECT_EQ(body[3], 255);
        EXPECT_NEAR(body[0], 0x1d, 12);
        EXPECT_NEAR(body[1], 0x35, 12);
        EXPECT_NEAR(body[2], 0x57, 12);
    }
}

}  // namespace
}  // namespace quillon::test
