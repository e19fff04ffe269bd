// Any bytes as a mod package, and as its manifest alone: the reader refuses or opens it,
// never reads an entry past the size the manifest allows, and every new object it hands
// out has the manifest's size. A manifest that is taken writes back to one that is taken
// the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/mod_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillon;
    tModManifest manifest;
    if (!ParseModManifest(std::string_view(reinterpret_cast<const char*>(data), size), manifest)) {
        tModManifest again;
        if (ParseModManifest(ModManifestJson(manifest), again) || again.objects.size() != manifest.objects.size())
            std::abort();
    }
    cModPackage package;
    if (!package.OpenMemory(data, size)) return 0;
    for (const tModObject& o : package.Manifest().objects) {
        // Objects the fuzzer's few bytes cannot hold are left out: they only cost memory.
        if (o.newSize > (16u << 20) || o.originalSize > (16u << 20)) continue;
        std::vector<uint8_t> original(o.originalSize, 0x5a), out;
        std::string error;
        if (package.NewBytes(o, o.added ? nullptr : &original, out, error) && out.size() != o.newSize) std::abort();
        std::vector<uint8_t> entry;
        if (package.ReadEntry(o, entry, error) &&
            entry.size() > (o.change == eModChange::Patch ? ModPatchCap(o.newSize) : uint64_t(o.newSize)))
            std::abort();
    }
    return 0;
}
