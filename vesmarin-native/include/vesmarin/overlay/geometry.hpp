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
enum class Blend : uint8_t { Difference = 0, Exclusion = 1, Normal = 2 };

}  // namespace vesmarin::overlay
