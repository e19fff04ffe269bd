// Applies arbitrary bytes as a patch file to a scratch region that sits between guard
// bytes, and checks that nothing outside the region is ever written.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/le.h"
#include "fuzz_support.h"
#include "patch/patch_region.h"

namespace {
using quillon::fuzz::Read;
using quillon::fuzz::Write;
constexpr uint32_t kGuard = 64;

// A folder of this process, made for each input and removed after it.
std::filesystem::path Dir() {
    return std::filesystem::temp_directory_path() / ("quillon-fuzz-patch-" + std::to_string(getpid()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The region's length follows the patch's own length field (bounded), so inputs reach
    // the records; a longer field exercises the refusal instead.
    uint32_t length = size >= 20 ? quillon::le::U32(data + 16) : 16;
    if (length > 65536) length = 16;
    std::filesystem::create_directories(Dir());
    const std::string target = (Dir() / "target.bin").string();
    const std::string patch = (Dir() / "patch.tol").string();
    std::vector<uint8_t> before(kGuard + length + kGuard);
    for (size_t i = 0; i < before.size(); ++i) before[i] = uint8_t(i * 131 + 7);
    Write(target, before.data(), before.size());
    Write(patch, data, size);
    try {
        quillon::cPatchRegion region(kGuard, length, "fuzz", target, true);
        region.Apply(patch);
    } catch (const quillon::cQuillonError&) {
    }
    std::vector<uint8_t> after = Read(target);
    if (after.size() != before.size()) std::abort();
    if (std::memcmp(after.data(), before.data(), kGuard) != 0) std::abort();
    if (std::memcmp(after.data() + kGuard + length, before.data() + kGuard + length, kGuard) != 0) std::abort();
    std::error_code ec;
    std::filesystem::remove_all(Dir(), ec);
    return 0;
}
