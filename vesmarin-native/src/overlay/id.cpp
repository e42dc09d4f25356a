// Element ids for the overlay's interaction, from string keys or numbers that never collide.
#include "vesmarin/overlay/id.hpp"

#include <bit>
#include <string>

namespace vesmarin::overlay {

namespace {
// Hashes string keys into 32-bit ids and uses the top bit to keep them apart from ids made from
// numbers. siphash seeds the four state words, absorbs the input eight bytes at a time, then mixes
// and folds the state into one value, which from_key narrows further.
struct SipState {
    uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    void absorb(uint64_t m, int rounds) {
        v3 ^= m;
        for (int i = 0; i < rounds; ++i) round();
        v0 ^= m;
    }
};
}  // namespace

uint64_t siphash(uint64_t k0, uint64_t k1, std::string_view bytes, int c_rounds, int d_rounds) {
    SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
               k1 ^ 0x7465646279746573ull};
    size_t whole = bytes.size() / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t m = 0;
        // Shifting bytes in little-endian order gives the same hash on any machine; the uint8_t
        // cast stops a negative char from smearing its sign.
        for (int b = 0; b < 8; ++b) m |= uint64_t(uint8_t(bytes[i + b])) << (8 * b);
        s.absorb(m, c_rounds);
    }
    // The top byte holds the length modulo 256 and the up to seven leftover bytes go below it, so
    // this word is absorbed even when none are left.
    uint64_t last = uint64_t(bytes.size() & 0xFF) << 56;
    for (size_t i = whole; i < bytes.size(); ++i) last |= uint64_t(uint8_t(bytes[i])) << (8 * (i - whole));
    s.absorb(last, c_rounds);
    s.v2 ^= 0xFF;
    for (int i = 0; i < d_rounds; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

Id Id::from_key(std::string_view key) {
    std::string bytes(key);
    bytes.push_back('\xFF');
    uint64_t h = siphash(0, 0, bytes, 1, 3);
    return Id{(static_cast<uint32_t>(h >> 32) ^ static_cast<uint32_t>(h)) | 0x80000000u};
}

// Clears the bit that from_key sets, so 5 stays 5 and never equals a string's id.
Id Id::from_number(uint32_t number) { return Id{number & 0x7FFFFFFFu}; }

}  // namespace vesmarin::overlay
