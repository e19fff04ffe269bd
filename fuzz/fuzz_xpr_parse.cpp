// Fuzz target: the XPR walk over arbitrary bytes, with the full model in both material
// layouts and with textures only, then the queries that read what the walk kept.
#include <cstddef>
#include <cstdint>
#include <string>

#include "xpr/xpr_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillon;
    if (size > 0xFFFFFFFFu) return 0;
    for (int mode = 0; mode < 3; ++mode) {
        cXprFile xpr;
        xpr.SetLayout(mode == 1);
        xpr.ParseBytes(data, uint32_t(size), true, mode == 2);
        for (const auto& t : xpr.Textures()) {
            auto image = t.BuildDdsImage();
            if (image.size() != kDdsHeaderSize + t.dataSize) __builtin_trap();
        }
        for (const auto& vb : xpr.VertexBuffers())
            if (vb.data.size() != vb.dataSize) __builtin_trap();
        std::string text;
        for (uint32_t n = 0; n < 4; ++n) {
            xpr.DescribeTransparency(n, text, false);
            xpr.DescribeTransparency(n, text, true);
        }
        cXprFile copy = xpr;  // copies own their bytes
        (void)copy;
    }
    return 0;
}
