// Imports arbitrary bytes as a PPF 3.0 patch for a region between guard bytes, all in
// memory. Whatever the import accepts must apply: the .tol it writes is never refused by the
// patch reader (the block check data may not match, which the reader reports as an error of
// its own), and applying it never writes outside the region. A refused import writes nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_source.h"
#include "core/error.h"
#include "patch/patch_region.h"
#include "patch/ppf_interop.h"

namespace {
constexpr uint32_t kGuard = 64;
constexpr uint32_t kLength = 40000;  // past the block check offsets of both image types
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quillon::cMemorySource ppf(data, size), tol;
    quillon::tPpfInfo info;
    if (const quillon::tReadResult r = quillon::ImportPpf(ppf, "in.ppf", kLength, tol, &info); !r) {
        if (tol.Length() != 0 || r.reason.empty()) std::abort();  // a refused import writes nothing
        return 0;
    }
    std::vector<uint8_t> before(kGuard + kLength + kGuard);
    for (size_t i = 0; i < before.size(); ++i) before[i] = uint8_t(i * 131 + 7);
    quillon::cMemorySource target(before);
    bool blockCheckFailed = false;
    bool applied = false;
    try {
        quillon::cPatchRegion region(target, kGuard, kLength, "fuzz");
        applied = region.Apply(tol, "out.tol");
    } catch (const quillon::cQuillonError& e) {
        blockCheckFailed = e.Code() == quillon::kErrPatchBlockCheck;
        if (!blockCheckFailed) std::abort();
    }
    if (!applied && !blockCheckFailed) std::abort();  // accepted by the import, refused by the reader
    const std::vector<uint8_t>& after = target.Bytes();
    if (after.size() != before.size()) std::abort();
    if (std::memcmp(after.data(), before.data(), kGuard) != 0) std::abort();
    if (std::memcmp(after.data() + kGuard + kLength, before.data() + kGuard + kLength, kGuard) != 0) std::abort();
    return 0;
}
