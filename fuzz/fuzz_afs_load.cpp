// cAfsFile::Load over arbitrary bytes in memory: it must answer Ok, NotThisFormat or Damaged
// (or raise code 1), a refusal must say why and keep nothing, and a loaded archive's arrays
// must match its count.
#include <cstdlib>

#include "core/afs_file.h"
#include "core/byte_source.h"
#include "core/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillon;
    cMemorySource stream(data, size);
    cAfsFile afs;
    try {
        const tReadResult rc = afs.Load(stream);
        if (!rc.IsOk() && (rc.reason.empty() || afs.Count() != 0)) std::abort();
        if (rc.IsOk()) {
            if (afs.Table().size() != afs.Count() || afs.Directory().size() != afs.Count() ||
                afs.MaxSizes().size() != afs.Count() || afs.Count() == 0)
                std::abort();
            cAfsFile again;
            if (!again.Load(stream)) std::abort();
            for (uint32_t i = 0; i < afs.Count() && i < 8; ++i) {
                (void)afs.Directory()[i].Name();
                (void)afs.CompareObject(i, again);
            }
        }
    } catch (const cQuillonError& e) {
        if (e.Code() != kErrSeek) std::abort();
    }
    return 0;
}
