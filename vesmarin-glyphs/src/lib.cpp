#include "vesmarin/glyphs.hpp"

namespace vesmarin::glyphs {
}  // namespace vesmarin::glyphs
