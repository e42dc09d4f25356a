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

#include <span>
#include <string>
#include <string_view>

namespace vesmarin {

// One example command line of the EXAMPLES section and what it does.
struct ManualExample {
    std::string_view command;  // typed as shown ("suvo --capture shot.png")
    std::string_view effect;   // one sentence
};

// What the page says beyond the config (whose summary and description it takes, as
// --help does) and the tables.
struct ManualText {
    std::string_view program;  // the command's name ("suvo")
    std::string_view section;  // "6" for games and toys
    std::string_view manual;   // the manual's title in the page's header ("Games Manual")
    std::string_view files;    // the FILES section: paragraphs, separated by blank lines
    std::span<const ManualExample> examples;
};

// A man(7) page: NAME (the config's summary), SYNOPSIS, DESCRIPTION (the config's
// description), OPTIONS (the runtime's table, then the app's own), KEYS (the app's, then
// the runtime's), FILES and EXAMPLES when given, with every cell escaped for roff.
std::string manual_page(const AppConfig& config, const ManualText& text);

// The config's description as AppStream markup: one <p> per paragraph, escaped for XML.
std::string metainfo_description(const AppConfig& config);

// The keys table as AppStream description markup: a <ul> with one <li> per key, text
// escaped for XML.
std::string metainfo_keys(const AppConfig& config);

}  // namespace vesmarin
