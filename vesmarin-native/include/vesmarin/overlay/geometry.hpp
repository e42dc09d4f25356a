// The overlay's rectangle and blend mode, shared by its drawing and its interaction.
#pragma once

#include <cstdint>

namespace vesmarin::overlay {

// Logical pixels, origin top-left, y down.
struct Rect {
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The order of the values is part of a batch's state.
//   Normal: premultiplied "over".  Exclusion, Difference: against what lies beneath.
//   Lighten: each channel the larger of the colour (times its alpha) and what lies
//   beneath; Darken: the smaller (the colour mixed toward white by 1 - alpha). Beneath
//   anything already lighter (Lighten) or darker (Darken) than the colour, they change
//   nothing: a backdrop that lifts ink toward the paper while the paper stays as it is.
enum class Blend : uint8_t { Difference = 0, Exclusion = 1, Normal = 2, Lighten = 3, Darken = 4 };

}  // namespace vesmarin::overlay
