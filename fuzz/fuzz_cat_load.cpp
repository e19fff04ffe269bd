// cCatFile::Load over arbitrary bytes in memory, as a loose file and as data inside a larger
// file. Whatever it offers must lie inside the data it was given, and a refusal says why.
#include <cstdlib>

#include "cat/cat_file.h"
#include "core/byte_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillon;
    cMemorySource stream(data, size);
    cCatFile cat;
    tReadResult r = cat.Load(stream, 0, uint32_t(size));
    if (!r.IsOk() && r.reason.empty()) std::abort();
    if (!cat.Materials().empty() && cat.MaterialOffset(uint32_t(cat.Materials().size())) > size) std::abort();
    // The same bytes seen as a CAT object that starts 3 bytes in and claims more than is there.
    if (size > 3) {
        r = cat.Load(stream, 3, uint32_t(size));
        if (!r.IsOk() && r.reason.empty()) std::abort();
        if (!cat.Materials().empty() && cat.MaterialOffset(uint32_t(cat.Materials().size())) > size) std::abort();
    }
    cCatFile copy = cat;
    if (copy.Materials().size() != cat.Materials().size()) std::abort();
    return 0;
}
