// cContentHash: a 64-bit hash of a byte stream (the XXH64 function, seed 0), fed in pieces
// of any size. It tells whether bytes are still the ones seen before; it is no protection
// against someone who makes a collision on purpose.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon {

class cContentHash {
public:
    void Add(const void* data, size_t n);
    uint64_t Value() const;
    // The value as 16 lower-case hex digits.
    std::string Hex() const;

    static uint64_t Of(const void* data, size_t n) {
        cContentHash h;
        h.Add(data, n);
        return h.Value();
    }

private:
    static constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull;
    static constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
    std::array<uint64_t, 4> m_lane{kP1 + kP2, kP2, 0, 0 - kP1};
    std::array<uint8_t, 32> m_pending{};
    size_t m_pendingBytes = 0;
    uint64_t m_total = 0;
};

}  // namespace quillon
