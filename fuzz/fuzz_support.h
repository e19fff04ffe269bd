// Puts a fuzz input into a file of its own, since the readers work on cBinaryFile streams.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <string>
#include <unistd.h>

#include "core/binary_file.h"

namespace quillon::fuzz {

inline const std::string& InputPath() {
    // A memory-backed folder when there is one: the file is rewritten for every input.
    static const std::string path = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                    "/quillon_fuzz_" + std::to_string(::getpid()) + ".bin";
    return path;
}

// Writes data to the input file and opens it for reading and writing.
inline bool OpenInput(const uint8_t* data, size_t size, cBinaryFile& stream) {
    std::FILE* f = std::fopen(InputPath().c_str(), "wb");
    if (!f) return false;
    if (size && std::fwrite(data, 1, size, f) != size) {
        std::fclose(f);
        return false;
    }
    std::fclose(f);
    return stream.Open(InputPath(), cBinaryFile::eMode::ReadWrite);
}

// Writes a scratch file of the harness; a harness that cannot is broken, so it aborts.
inline void Write(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

inline std::vector<uint8_t> Read(const std::string& path) {
    std::vector<uint8_t> out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) std::abort();
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

}  // namespace quillon::fuzz
