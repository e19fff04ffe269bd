// Fuzz target: reading DDS bytes from memory into a texture, with and without its pixels.
#include <cstddef>
#include <cstdint>

#include "core/byte_source.h"
#include "xpr/xpr_texture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillon;
    cMemorySource bytes(data, size);
    for (bool headerOnly : {false, true}) {
        cXprTexture t;
        const tReadResult r = t.LoadDds(bytes, headerOnly);
        if (!r) {
            if (r.reason.empty() || t.HasPixels()) __builtin_trap();
            continue;
        }
        if (!headerOnly && t.Pixels().size() != t.dataSize) __builtin_trap();
        auto image = t.BuildDdsImage();
        cXprTexture other = t;
        (void)t.HasSameShape(other);
        (void)image;
    }
    return 0;
}
