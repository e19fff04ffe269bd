// Fuzz target: an XPR read as an object of an archive. The first four bytes are the size the
// archive's table claims (it may be far more than is there); the rest is the file's content
// from the object on, after 16 bytes of other data. Nothing may be allocated for bytes the
// file does not hold (libFuzzer's malloc limit reports it), nothing read outside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/byte_source.h"
#include "core/error.h"
#include "core/le.h"
#include "xpr/xpr_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillon;
    if (size < 4) return 0;
    const uint32_t claimed = le::U32(data);
    std::vector<uint8_t> file(16, 0xEE);
    file.insert(file.end(), data + 4, data + size);
    cMemorySource stream(std::move(file));
    const size_t held = size - 4;
    for (int mode = 0; mode < 3; ++mode) {
        cXprFile xpr;
        xpr.SetLayout(mode == 1);
        try {
            const tReadResult r = xpr.Parse(stream, 16, claimed, true, mode == 2);
            if (!r.IsOk() && r.reason.empty()) std::abort();
        } catch (const cQuillonError& e) {
            if (e.Code() != kErrSeek) std::abort();
        }
        for (const auto& t : xpr.Textures())
            if (t.Pixels().size() > held) std::abort();
        for (const auto& vb : xpr.VertexBuffers())
            if (vb.data.size() != vb.dataSize || vb.data.size() > held) std::abort();
        std::string text;
        for (uint32_t n = 0; n < 4; ++n) xpr.DescribeTransparency(n, text, false);
    }
    return 0;
}
