// Identity of an interactive overlay element across frames.
//
// An id made from a string key always has the top bit set and one made from a number
// never has, so the two kinds never collide: the key "a" and the number 97 differ.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace vesmarin::overlay {

struct Id {
    uint32_t value = 0;

    // SipHash-1-3 (both keys zero) of the key's bytes followed by one byte 0xFF, folded to
    // 32 bits (high XOR low), top bit set.
    static Id from_key(std::string_view key);
    // The number with its top bit cleared.
    static Id from_number(uint32_t number);

    friend bool operator==(const Id&, const Id&) = default;
};

// SipHash-c-d with keys k0, k1 over the bytes; the 64-bit result. Ids use c = 1, d = 3.
uint64_t siphash(uint64_t k0, uint64_t k1, std::string_view bytes, int c_rounds, int d_rounds);

}  // namespace vesmarin::overlay

template <>
struct std::hash<vesmarin::overlay::Id> {
    size_t operator()(const vesmarin::overlay::Id& id) const noexcept { return std::hash<uint32_t>{}(id.value); }
};
