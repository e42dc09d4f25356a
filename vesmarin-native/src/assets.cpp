/*
 * Looks up embedded files by path: a binary search in ASSETS, which therefore has to stay sorted
 * by path.
 */
#include "vesmarin/assets.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vesmarin {

// Leading slashes are dropped first, so "/a/b" finds the entry "a/b".
std::optional<std::span<const unsigned char>> find_asset(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    auto it = std::lower_bound(ASSETS.begin(), ASSETS.end(), path,
                               [](const AssetEntry& e, std::string_view p) { return e.path < p; });
    if (it == ASSETS.end() || it->path != path) return std::nullopt;
    return it->bytes;
}

// Ends the process on an unknown path; find_asset lets the caller handle absence.
std::span<const unsigned char> asset(std::string_view path) {
    if (auto found = find_asset(path)) return *found;
    std::string p(path);
    std::fprintf(stderr, "the asset %s isn't embedded: is it in assets/?\n", p.c_str());
    std::exit(1);
}

}  // namespace vesmarin
