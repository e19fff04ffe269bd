// Little-endian field access on byte buffers. Callers check bounds first.
#pragma once
#include <cstdint>
#include <cstring>

namespace quillon::le {

// Built byte by byte, so p needs no alignment and the host's byte order doesn't matter: bytes 34
// 12 give 0x1234.
inline uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t U32(const uint8_t* p) {
    // Widened before shifting, since a byte promoted to int would reach the sign bit at << 24 from
    // 0x80 up.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t U64(const uint8_t* p) { return uint64_t(U32(p)) | (uint64_t(U32(p + 4)) << 32); }
inline float F32(const uint8_t* p) {
    uint32_t v = U32(p);
    float f;
    // Copies the bit pattern; a pointer cast would break the aliasing rules.
    std::memcpy(&f, &v, 4);
    return f;
}
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void Put64(uint8_t* p, uint64_t v) {
    // Low half first, as U64 reads it.
    Put32(p, uint32_t(v));
    Put32(p + 4, uint32_t(v >> 32));
}
inline void PutF32(uint8_t* p, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    Put32(p, v);
}

}  // namespace quillon::le
