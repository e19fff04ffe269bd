// cCatFile::Load over arbitrary bytes, as a loose file and as data inside a larger file.
// Whatever it offers must lie inside the data it was given.
#include <cstdlib>

#include "cat/cat_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillon;
    cBinaryFile stream;
    if (!fuzz::OpenInput(data, size, stream)) return 0;
    cCatFile cat;
    cat.Load(stream, 0, uint32_t(size));
    if (!cat.Materials().empty() && cat.MaterialOffset(uint32_t(cat.Materials().size())) > size) std::abort();
    // The same bytes seen as a CAT object that starts 3 bytes in and claims more than is there.
    if (size > 3) {
        cat.Load(stream, 3, uint32_t(size));
        if (!cat.Materials().empty() && cat.MaterialOffset(uint32_t(cat.Materials().size())) > size) std::abort();
    }
    cCatFile copy = cat;
    if (copy.Materials().size() != cat.Materials().size()) std::abort();
    return 0;
}
