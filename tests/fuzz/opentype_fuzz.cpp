// The font tables reader: any bytes as a GPOS or a GSUB table (the first byte picks which,
// the next four name the glyphs), read the way kerning and tabular figures read them.
#include "vesmarin/overlay/opentype.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

constexpr uint32_t tag(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 | uint8_t(t[3]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace ot = vesmarin::overlay::opentype;
    if (size < 5) return 0;
    const uint16_t left = uint16_t(data[1] << 8 | data[2]);
    const uint16_t right = uint16_t(data[3] << 8 | data[4]);
    const std::span<const uint8_t> table(data + 5, size - 5);
    if (data[0] & 1) {
        ot::single_substitution(table, tag("tnum"), left);
        ot::single_substitution(table, tag("tnum"), right);
    } else {
        const auto lookups = ot::feature_lookups(table, tag("kern"));
        ot::pair_advance(table, lookups, left, right);
        // Lookup indices the features do not name, too: a damaged list must not matter.
        const uint16_t any[] = {0, 1, 2, 3, uint16_t(left & 0xff)};
        ot::pair_advance(table, any, left, right);
    }
    return 0;
}
