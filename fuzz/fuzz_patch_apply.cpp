// Applies arbitrary bytes as a patch to a region that sits between guard bytes, all in
// memory, and checks that nothing outside the region is ever written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/byte_source.h"
#include "core/error.h"
#include "core/le.h"
#include "patch/patch_region.h"

namespace {
constexpr uint32_t kGuard = 64;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The region's length follows the patch's own length field (bounded), so inputs reach
    // the records; a longer field exercises the refusal instead.
    uint32_t length = size >= 20 ? quillon::le::U32(data + 16) : 16;
    if (length > 65536) length = 16;
    std::vector<uint8_t> before(kGuard + length + kGuard);
    for (size_t i = 0; i < before.size(); ++i) before[i] = uint8_t(i * 131 + 7);
    quillon::cMemorySource target(before), patch(data, size);
    try {
        quillon::cPatchRegion region(target, kGuard, length, "fuzz");
        region.Apply(patch, "patch");
    } catch (const quillon::cQuillonError&) {
    }
    const std::vector<uint8_t>& after = target.Bytes();
    if (after.size() != before.size()) std::abort();
    if (std::memcmp(after.data(), before.data(), kGuard) != 0) std::abort();
    if (std::memcmp(after.data() + kGuard + length, before.data() + kGuard + length, kGuard) != 0) std::abort();
    return 0;
}
