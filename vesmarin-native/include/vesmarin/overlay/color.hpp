// The overlay's colour: four f32, straight (not premultiplied) alpha, channel values as
// authored (sRGB-encoded). The chrome shader premultiplies.
#pragma once

namespace vesmarin::overlay {

struct Color {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;
    friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace vesmarin::overlay
