// Glyph outline library: turns glyph outlines into the bands the overlay's text shader
// reads. The outline reader arrives with the overlay; until then this library only
// carries its version.
#pragma once

namespace vesmarin::glyphs {
const char* version();
}  // namespace vesmarin::glyphs
