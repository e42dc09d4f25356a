#include "vesmarin/glyphs.hpp"

namespace vesmarin::glyphs {
const char* version() { return "0.1.0"; }
}  // namespace vesmarin::glyphs
