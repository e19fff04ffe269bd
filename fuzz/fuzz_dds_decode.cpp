// Any bytes as a DDS image: Load either refuses or the decode fills exactly width x height
// pixels, without reading outside the input.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "texture/dds_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quillon::cDdsDecoder d;
    if (!d.Load(std::span<const uint8_t>(data, size))) {
        if (d.Decode() || !d.Pixels().empty()) std::abort();
        return 0;
    }
    if (!d.Decode()) std::abort();
    if (d.Pixels().size() != size_t(d.Width()) * d.Height()) std::abort();
    uint32_t sum = 0;
    for (uint32_t p : d.Pixels()) sum += p;  // every output pixel was written
    if (sum == 0x12345678u) return 1;
    return 0;
}
