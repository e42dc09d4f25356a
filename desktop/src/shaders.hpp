// The WGSL modules the program carries, embedded at build time from desktop/shaders.
// A module is its preludes followed by its own text.
#pragma once

#include <string>
#include <string_view>

namespace suvo {
// "simulate", "scan", "raster", "flood" or "shade"; empty for an unknown name.
std::string shader_text(std::string_view name);
}  // namespace suvo
