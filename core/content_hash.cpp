/*
 * Computes the hash of a stream without keeping the stream. Add mixes every full 32 bytes into
 * four lanes and holds the remainder, fewer than 32 bytes, in m_pending for the next call. Value
 * folds lanes, total length and remainder into one number and changes no member, so it can be
 * asked for midway and more bytes added afterwards. How the input is cut into pieces does not
 * affect the result.
 */
#include "core/content_hash.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace quillon {

namespace {
constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kP3 = 0x165667B19E3779F9ull;
constexpr uint64_t kP4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t kP5 = 0x27D4EB2F165667C5ull;

// r must be 1 to 63: with 0 the right shift would be by 64, which is undefined.
uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Little-endian words whatever the machine's order: one load where that is the machine's.
uint64_t Read64(const uint8_t* p) {
    uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, sizeof v);
    } else {
        for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    }
    return v;
}
uint32_t Read32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

uint64_t Round(uint64_t acc, uint64_t input) {
    acc += input * kP2;
    acc = Rotl(acc, 31);
    return acc * kP1;
}
uint64_t Merge(uint64_t acc, uint64_t lane) {
    acc ^= Round(0, lane);
    return acc * kP1 + kP4;
}

void Stripe(std::array<uint64_t, 4>& lane, const uint8_t* p) {
    for (int i = 0; i < 4; ++i) lane[i] = Round(lane[i], Read64(p + 8 * i));
}

// Stripe over every whole 32 bytes of n, with the lanes in locals: stores into the array
// could alias the bytes read, which would keep the compiler from holding them in registers.
size_t Stripes(std::array<uint64_t, 4>& lane, const uint8_t* p, size_t n) {
    uint64_t a = lane[0], b = lane[1], c = lane[2], d = lane[3];
    size_t done = 0;
    for (; n - done >= 32; done += 32) {
        a = Round(a, Read64(p + done));
        b = Round(b, Read64(p + done + 8));
        c = Round(c, Read64(p + done + 16));
        d = Round(d, Read64(p + done + 24));
    }
    lane = {a, b, c, d};
    return done;
}
}  // namespace

void cContentHash::Add(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_total += n;
    // Bytes held from earlier calls come first in the stream, so they are completed to 32 before
    // new ones are striped. Two calls of 20 bytes: the second gives 12 to fill m_pending, and its
    // last 8 are held.
    if (m_pendingBytes > 0) {
        const size_t take = std::min(n, m_pending.size() - m_pendingBytes);
        std::memcpy(m_pending.data() + m_pendingBytes, p, take);
        m_pendingBytes += take;
        p += take;
        n -= take;
        // Still not full means the input is used up; going on would overwrite the held bytes from
        // the start of m_pending.
        if (m_pendingBytes < m_pending.size()) return;
        Stripe(m_lane, m_pending.data());
        m_pendingBytes = 0;
    }
    const size_t striped = Stripes(m_lane, p, n);
    p += striped;
    n -= striped;
    std::memcpy(m_pending.data(), p, n);
    m_pendingBytes = n;
}

uint64_t cContentHash::Value() const {
    uint64_t h;
    // Below 32 bytes no stripe has run and the lanes hold only their starting values, so a
    // constant takes their place.
    if (m_total >= 32) {
        h = Rotl(m_lane[0], 1) + Rotl(m_lane[1], 7) + Rotl(m_lane[2], 12) + Rotl(m_lane[3], 18);
        for (uint64_t lane : m_lane) h = Merge(h, lane);
    } else {
        h = kP5;
    }
    h += m_total;
    const uint8_t* p = m_pending.data();
    size_t n = m_pendingBytes;
    // The remainder goes in by the largest steps first: 15 held bytes make one step of 8, one of 4
    // and three of 1.
    for (; n >= 8; p += 8, n -= 8) {
        h ^= Round(0, Read64(p));
        h = Rotl(h, 27) * kP1 + kP4;
    }
    if (n >= 4) {
        h ^= uint64_t(Read32(p)) * kP1;
        h = Rotl(h, 23) * kP2 + kP3;
        p += 4;
        n -= 4;
    }
    for (; n > 0; ++p, --n) {
        h ^= uint64_t(*p) * kP5;
        h = Rotl(h, 11) * kP1;
    }
    // Shifts and multiplications spread each input bit over the whole result, which the last steps
    // above have not yet done for the final bytes.
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    h ^= h >> 32;
    return h;
}

std::string cContentHash::Hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(Value()));
    return text;
}

}  // namespace quillon
