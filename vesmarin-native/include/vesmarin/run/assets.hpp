// Files carried inside the executable, looked up by path ("fonts/Inter.ttf").
//
// The table ASSETS is generated at build time (vesmarin_embed in cmake/embed.cmake) and
// sorted by path in byte order, as every embedded table is. `asset` hands out read-only views valid for the whole run; asking for a path
// that is not embedded stops the program, since every path asked for is a constant.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace vesmarin {

struct AssetEntry {
    std::string_view path;
    std::span<const unsigned char> bytes;
};

extern const std::span<const AssetEntry> ASSETS;

// The bytes of the entry `name` of a generated table (sorted by name), or none.
std::optional<std::span<const unsigned char>> find_embedded(std::span<const AssetEntry> table, std::string_view name);

// The bytes of an embedded file, or none (leading "/" are ignored; case-sensitive).
std::optional<std::span<const unsigned char>> find_asset(std::string_view path);
// As find_asset, but stops the program with "the asset {} isn't embedded: is it in
// assets/?" when the path is not there.
std::span<const unsigned char> asset(std::string_view path);

}  // namespace vesmarin
