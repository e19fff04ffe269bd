// cSha256: the SHA-256 digest of a byte stream, fed in pieces of any size. Used where a file
// is named to someone else by its content (a mod package's objects), so that bytes that only
// look alike are told apart.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon {

class cSha256 {
public:
    void Add(const void* data, size_t n);
    // The digest of everything added; the object is spent afterwards.
    std::array<uint8_t, 32> Digest();
    // The digest as 64 lower-case hex digits.
    std::string Hex();

    static std::string HexOf(const void* data, size_t n) {
        cSha256 h;
        h.Add(data, n);
        return h.Hex();
    }

private:
    void Block(const uint8_t* p);
    std::array<uint32_t, 8> m_state{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<uint8_t, 64> m_pending{};
    size_t m_pendingBytes = 0;
    uint64_t m_total = 0;
};

}  // namespace quillon
