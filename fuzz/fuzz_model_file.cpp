// Fuzz target: a model file (the user data of an XPR as the model export writes it) read
// back from memory for a rebuild, then a copy of what it kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/byte_source.h"
#include "xpr/xpr_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillon;
    cMemorySource bytes(data, size);
    cXprUserData user;
    user.LoadModelFile(bytes);
    size_t materials = 0;
    for (const auto& mesh : user.meshes) materials += mesh.materials.size();
    if (materials > size) std::abort();
    cXprUserData copy = user;
    (void)copy;
    return 0;
}
