// Number formatting shared by the report lines.
#pragma once

#include <string>

namespace vesmarin {

// The shortest decimal text that reads back to the same value, without a fractional
// part when the value is whole: 1440, 2, 0.1, inf, NaN.
std::string shortest(double value);
std::string shortest(float value);
// Fixed decimals, as printf's "%.Nf".
std::string fixed(double value, int decimals);

}  // namespace vesmarin
