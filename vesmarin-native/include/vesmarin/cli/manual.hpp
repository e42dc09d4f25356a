// The program's manual page and the key list of its AppStream metadata, written from the
// very tables that --help prints (help.hpp), so an installed program's documents cannot
// drift from the program.
//
// How to use it:
//   1. Build a tool that calls `manual_page` (and `metainfo_keys`) with the app's
//      description, and run it at build time.
//   2. Install what it wrote.
//
// What it does NOT do: write files, or know anything of the app beyond its AppConfig
// and the few words the caller hands over.
#pragma once

#include "vesmarin/run/app.hpp"

#include <string>
#include <string_view>

namespace vesmarin {

// What the page says beyond the tables.
struct ManualText {
    std::string_view program;      // the command's name ("suvo")
    std::string_view section;      // "6" for games and toys
    std::string_view manual;       // the manual's title in the page's header ("Games Manual")
    std::string_view summary;      // the NAME line after the dash
    std::string_view description;  // paragraphs, separated by blank lines
};

// A man(7) page: NAME, SYNOPSIS, DESCRIPTION, OPTIONS (the runtime's table, then the
// app's own), KEYS (the app's, then the runtime's), with every cell escaped for roff.
std::string manual_page(const AppConfig& config, const ManualText& text);

// The keys table as AppStream description markup: a <ul> with one <li> per key, text
// escaped for XML.
std::string metainfo_keys(const AppConfig& config);

}  // namespace vesmarin
