// Imports arbitrary bytes as a PPF 3.0 patch for a region between guard bytes. Whatever the
// import accepts must apply: the .tol it writes is never refused by the patch reader (the
// block check data may not match, which the reader reports as an error of its own), and
// applying it never writes outside the region.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "fuzz_support.h"
#include "patch/patch_region.h"
#include "patch/ppf_interop.h"

namespace {
using quillon::fuzz::Read;
using quillon::fuzz::Write;
constexpr uint32_t kGuard = 64;
constexpr uint32_t kLength = 40000;  // past the block check offsets of both image types

std::filesystem::path Dir() {
    return std::filesystem::temp_directory_path() / ("quillon-fuzz-ppf-" + std::to_string(getpid()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::filesystem::create_directories(Dir());
    const std::string ppf = (Dir() / "in.ppf").string();
    const std::string tol = (Dir() / "out.tol").string();
    const std::string target = (Dir() / "target.bin").string();
    Write(ppf, data, size);
    std::string error;
    quillon::tPpfInfo info;
    if (quillon::ImportPpf(ppf, tol, kLength, error, &info)) {
        std::vector<uint8_t> before(kGuard + kLength + kGuard);
        for (size_t i = 0; i < before.size(); ++i) before[i] = uint8_t(i * 131 + 7);
        Write(target, before.data(), before.size());
        bool blockCheckFailed = false;
        bool applied = false;
        try {
            quillon::cPatchRegion region(kGuard, kLength, "fuzz", target, true);
            applied = region.Apply(tol);
        } catch (const quillon::cQuillonError& e) {
            blockCheckFailed = e.Code() == quillon::kErrPatchBlockCheck;
            if (!blockCheckFailed) std::abort();
        }
        if (!applied && !blockCheckFailed) std::abort();  // accepted by the import, refused by the reader
        const std::vector<uint8_t> after = Read(target);
        if (after.size() != before.size()) std::abort();
        if (std::memcmp(after.data(), before.data(), kGuard) != 0) std::abort();
        if (std::memcmp(after.data() + kGuard + kLength, before.data() + kGuard + kLength, kGuard) != 0) std::abort();
    } else if (std::filesystem::exists(tol)) {
        std::abort();  // a refused import leaves no file
    }
    std::error_code ec;
    std::filesystem::remove_all(Dir(), ec);
    return 0;
}
