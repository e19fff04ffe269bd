// Any bytes as "objects.txt": every description comes from one line of the text, and keys
// and descriptions are never longer than a line.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/object_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillon;
    static const std::string path = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                    "/quillon_fuzz_objects_" + std::to_string(getpid()) + ".txt";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    const tDescriptions loaded = LoadDescriptions(path);
    const tDescriptions parsed = ParseDescriptions(std::string(reinterpret_cast<const char*>(data), size));
    if (loaded != parsed) std::abort();
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const auto& [key, desc] : loaded) {
        if (key.empty() || key.size() + desc.size() > 254) std::abort();
        if (text.find(key) == std::string::npos || text.find(desc) == std::string::npos) std::abort();
    }
    return 0;
}
