// The runtime's own WGSL modules, embedded at build time from vesmarin-native/shaders.
#pragma once

#include <string_view>

namespace vesmarin {

// The text of the module `name` ("upscale"), or empty when there is no such module.
std::string_view runtime_shader(std::string_view name);

}  // namespace vesmarin
