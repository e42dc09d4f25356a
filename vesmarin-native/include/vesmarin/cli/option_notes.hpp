// What a person is told about a command line the options can't use as written: an
// argument that is no option, a bare word after the first, an option written as
// --name=value, a valued option with nothing after it or with another option taken as its
// value, and values that don't read or can't be used. Their effect stays what the lookup rules make it (options.hpp):
// ignored, or the default kept; the notes only say so.
//
// How to use it: the run entry prints `option_notes(args, runtime_options(),
// config.options)` on standard error once, before it runs anything. The app's options come
// in its `AppConfig`, as --help takes them, so the runtime needs nothing of the app.
//
// Everything here is a plain function of its arguments, so every note is checked without
// a window or a GPU.
//
// What it does NOT do: it changes no option, never ends the run, and says nothing about the
// first bare word (the app's positional argument, options.hpp) or about an option given
// twice.
#pragma once

#include "vesmarin/cli/options.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesmarin {

// One line each (with its line break), in the order of the arguments they are about;
// an argument that is no option is named once however often it appears.
std::vector<std::string> option_notes(std::span<const std::string> args, std::span<const OptionRow> runtime,
                                      std::span<const OptionRow> app);

// The option a mistyped name most likely meant, in this order: the same name in another
// case or with one dash; the only option whose name the typed text begins ("--pat");
// the nearest name a letter or two away ("--captur", "--cpature"; one letter where both
// names are short). None when nothing is that close.
std::optional<std::string_view> closest_option(std::string_view typed, std::span<const OptionRow> runtime,
                                               std::span<const OptionRow> app);

}  // namespace vesmarin
