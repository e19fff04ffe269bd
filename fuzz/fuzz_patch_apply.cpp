// Any bytes as a patch file applied to one object of a scratch archive: Apply either refuses
// (nothing written anywhere), raises one of its codes, or writes only inside the region.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/error.h"
#include "patch/patch_region.h"

namespace {

constexpr uint32_t kStart = 0x40;          // the region: one object of a small archive
constexpr uint32_t kLength = 0x9800;       // long enough for the block check data to lie inside
constexpr uint32_t kFileBytes = kStart + kLength + 0x40;

std::vector<uint8_t> Original() {
    std::vector<uint8_t> v(kFileBytes);
    for (uint32_t i = 0; i < kFileBytes; ++i) v[i] = uint8_t(i * 131u + (i >> 8));
    return v;
}

bool WriteFile(const std::string& path, const uint8_t* p, size_t n) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = n == 0 || std::fwrite(p, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> v;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return v;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
    std::fclose(f);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillon;
    static const std::string dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    static const std::string patchPath = dir + "/quillon_fuzz_patch_" + std::to_string(getpid()) + ".tol";
    static const std::string targetPath = dir + "/quillon_fuzz_target_" + std::to_string(getpid()) + ".bin";
    static const std::vector<uint8_t> original = Original();
    if (!WriteFile(patchPath, data, size) || !WriteFile(targetPath, original.data(), original.size())) return 0;

    bool applied = false;
    try {
        cPatchRegion region(kStart, kLength, "object", targetPath, true);
        applied = region.Apply(patchPath);
    } catch (const cQuillonError& e) {
        if (e.Code() != kErrPatchBlockCheck && e.Code() != kErrPatchTarget) std::abort();
        applied = false;
    }
    const std::vector<uint8_t> after = ReadFile(targetPath);
    if (after.size() != original.size()) std::abort();
    for (uint32_t i = 0; i < kFileBytes; ++i) {
        bool inside = i >= kStart && i < kStart + kLength;
        // Outside the region nothing changes; a refused patch changes nothing at all.
        if ((!inside || !applied) && after[i] != original[i]) std::abort();
    }
    return 0;
}
