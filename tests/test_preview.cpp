#include <gtest/gtest.h>

#include "app/preview.h"

using namespace quillon;

namespace {

TEST(Preview, FitsAndCentresThePicture) {
    struct tCase {
        int aw, ah;
        uint32_t w, h;
        tPreviewRect expected;
    } cases[] = {
        {300, 200, 256, 128, {0, 25, 300, 150}},   // wider: full width
        {300, 200, 64, 64, {0, 0, 300, 200}},      // square: stretched over the whole area
        {300, 200, 128, 256, {100, 0, 100, 200}},  // taller: full height
        {100, 100, 3, 1, {0, 33, 100, 33}},        // 33.3 truncated, half of 67 rounded down
        {300, 100, 256, 128, {0, -25, 300, 150}},  // larger than the area: negative, centred
        {410, 101, 256, 64, {0, -1, 410, 102}},    // half of -1 rounded down
        {300, 200, 0, 16, {0, 0, 0, 0}},           // no pixels
    };
    for (const auto& c : cases) {
        const tPreviewRect r = FitPreview(c.aw, c.ah, c.w, c.h);
        EXPECT_EQ(r, c.expected) << c.w << "x" << c.h << " in " << c.aw << "x" << c.ah << ": got " << r.x << ","
                                 << r.y << " " << r.width << "x" << r.height;
    }
}

TEST(Preview, BlendsOverGreyAddingTheColourUnchanged) {
    const std::vector<uint32_t> px = {
        0x00000000,  // fully transparent: only the grey
        0xFF123456,  // opaque: unchanged
        0x80404040,  // half transparent: 64 + 90 x 127 / 255 = 108, brighter than the grey
        0x80FFFFFF,  // the sum is capped at 255
        0x0000FFFF,  // the three-colour rule's index 3: grey red, full green and blue
    };
    const std::vector<uint32_t> expected = {0xFF5A5A5A, 0xFF123456, 0xFF6C6C6C, 0xFFFFFFFF, 0xFF5AFFFF};
    EXPECT_EQ(BlendOverGrey(px, 5, 1), expected);
    // A short input leaves the missing pixels grey.
    EXPECT_EQ(BlendOverGrey(std::span<const uint32_t>(px.data(), 2), 2, 2),
              (std::vector<uint32_t>{0xFF5A5A5A, 0xFF123456, 0xFF5A5A5A, 0xFF5A5A5A}));
}

}  // namespace
