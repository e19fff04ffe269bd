// Fuzz target: reading a DDS file into a texture, with and without its pixels.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "xpr/xpr_texture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillon;
    static const std::string path = "/tmp/quillon_fuzz_dds_" + std::to_string(getpid()) + ".dds";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    for (bool headerOnly : {false, true}) {
        cXprTexture t;
        if (!t.LoadDds(path, headerOnly)) continue;
        if (!headerOnly && t.Pixels().size() != t.dataSize) __builtin_trap();
        auto image = t.BuildDdsImage();
        cXprTexture other = t;
        (void)t.HasSameShape(other);
        (void)image;
    }
    return 0;
}
