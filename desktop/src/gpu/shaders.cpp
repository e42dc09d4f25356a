// Assembling a WGSL module from the embedded texts: the contract prelude, the record
// preludes it names, then the stage's own source.
#include "gpu/shaders.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace suvo {

std::string_view shader_name(Shader shader) {
    switch (shader) {
        case Shader::Simulate: return "simulate";
        case Shader::Scan: return "scan";
        case Shader::Raster: return "raster";
        case Shader::Flood: return "flood";
        case Shader::Shade: return "shade";
        case Shader::Snapshot: return "snapshot";
    }
    return "unknown";
}

std::string_view shader_text(Shader shader) {
    const std::string_view name = shader_name(shader);
    if (auto found = vesmarin::find_embedded(SHADERS, name))
        return {reinterpret_cast<const char*>(found->data()), found->size()};
    std::string n(name);
    std::fprintf(stderr, "the shader %s isn't embedded\n", n.c_str());
    std::exit(1);
}

}  // namespace suvo
