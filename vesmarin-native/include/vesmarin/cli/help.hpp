// --help and --version: the option tables of the runtime and of the app, and the
// versions of the program and of wgpu-native.
//
// How to use it:
//   1. The app lists its own options in `AppConfig::options` and names its version in
//      `AppConfig::version`.
//   2. The run entry calls `answer_help_or_version(config, args)` first: with --help or
//      --version it prints to standard output and the run ends with status 0, before
//      any window or GPU exists.
//
// The option tables are written once, here and in the app's list; `options_text` is the
// very text of the README's Options section, and `keys_text` of its Keys section, which a
// test holds to them.
//
// What it does NOT do: it changes no other option, and reports no unknown ones (the
// run entry does, through option_notes.hpp).
#pragma once

#include "vesmarin/run/app.hpp"
#include "vesmarin/cli/options.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesmarin {

// The runtime's options, in the order the table shows them.
std::span<const OptionRow> runtime_options();
// A Markdown table of options: a header row, then one row per option.
std::string option_table(std::span<const OptionRow> rows);
// The lookup rules in a sentence, the runtime's table, and the app's table under
// "<title>'s own options:" when the app has options.
std::string options_text(const AppConfig& config);
// The keys the runtime answers itself, in every app (Tab, Enter, Escape, Ctrl+Q).
std::span<const KeyRow> runtime_keys();
// A Markdown table of what the pointer and the keys do: the app's rows, then the runtime's.
// The very text of the README's Keys section.
std::string keys_text(const AppConfig& config);
// "Usage: <program> [options]", a blank line, the config's description and a blank line
// (when it has one), `options_text`, then "Keys:" and
// `keys_text`. `program` is the name the program was started by, without its directory.
std::string help_text(const AppConfig& config, std::string_view program);
// wgpuGetVersion's number as text: one byte each for major, minor, patch and build,
// highest first ("29.0.1.1").
std::string wgpu_version_text(uint32_t packed);
// "<title> <version>" and "wgpu-native <version>", a line each.
std::string version_text(const AppConfig& config);
// With --help (which wins) or --version among the arguments: prints the text to standard
// output and returns 0. None otherwise.
std::optional<int> answer_help_or_version(const AppConfig& config, const Args& args);

}  // namespace vesmarin
