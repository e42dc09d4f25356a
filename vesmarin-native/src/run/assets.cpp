// Looking up the files embedded in the executable.
#include "vesmarin/run/assets.hpp"
#include "vesmarin/gpu/runtime_shaders.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vesmarin {

// Binary-searches a table of embedded entries by exact path. The table must already be in
// ascending path order, or names that are present can come back as missing. Both asset and
// runtime_shader build on this search, and on a miss they name what was sought on stderr and end
// the process with status 1.
std::optional<std::span<const unsigned char>> find_embedded(std::span<const AssetEntry> table, std::string_view name) {
    auto it = std::lower_bound(table.begin(), table.end(), name,
                               [](const AssetEntry& e, std::string_view p) { return e.path < p; });
    if (it == table.end() || it->path != name) return std::nullopt;
    return it->bytes;
}

// Leading slashes are dropped, so "/a.png" and "a.png" find the same entry.
std::optional<std::span<const unsigned char>> find_asset(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return find_embedded(ASSETS, path);
}

std::span<const unsigned char> asset(std::string_view path) {
    if (auto found = find_asset(path)) return *found;
    std::string p(path);
    std::fprintf(stderr, "the asset %s isn't embedded: is it in assets/?\n", p.c_str());
    std::exit(1);
}

std::string_view runtime_shader(std::string_view name) {
    if (auto found = find_embedded(RUNTIME_SHADERS, name))
        return {reinterpret_cast<const char*>(found->data()), found->size()};
    std::string n(name);
    std::fprintf(stderr, "the runtime shader %s isn't embedded\n", n.c_str());
    std::exit(1);
}

}  // namespace vesmarin
