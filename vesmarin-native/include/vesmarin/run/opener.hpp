// Opening a link with the desktop's default handler.
//
// How to use it: `open_link("https://example.org")`. The link goes to xdg-open as its
// one and only argument: no shell ever sees it, so quotes, spaces, ";" or "$(...)" in
// a link are just characters of the link. A short-lived thread waits for xdg-open to
// end, so the caller (a frame) never waits.
//
// What it does NOT do: it reports nothing. A link that cannot be opened (no xdg-open,
// an empty link, or one that begins with "-", which xdg-open would take for an option)
// is dropped, and the result says so.
#pragma once

#include <string>

namespace vesmarin {

// The program started to open links.
inline constexpr const char* LINK_OPENER = "xdg-open";

// Starts `program link` and waits for it on a detached thread. True when it started.
bool open_link(const std::string& link);
// The same with another program (tests use a harmless one).
bool open_link_with(const char* program, const std::string& link);

}  // namespace vesmarin
