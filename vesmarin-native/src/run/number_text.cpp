// Number formatting for the report lines: the shortest text that reads back as the same
// number, and fixed decimals.
#include "vesmarin/run/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vesmarin {

namespace {
template <typename T>
std::string shortest_of(T value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}
}  // namespace

std::string shortest(double value) { return shortest_of(value); }
std::string shortest(float value) { return shortest_of(value); }

std::string fixed(double value, int decimals) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

}  // namespace vesmarin
