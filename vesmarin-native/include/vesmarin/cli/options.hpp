// Command-line options of the runtime, looked up by name.
//
// How to use it:
//   1. `auto args = vesmarin::process_args(argc, argv);` once at start.
//   2. `Options o = read_options(args, env_stats)` gives the runtime's record.
//   3. Apps read options of their own with the same rules through `flag`, `value`
//      and the `parse_*` readers of this header.
//
// What it does NOT do: no errors, and no usage text (--help and the option tables are in
// help.hpp). Unknown arguments are ignored and an unreadable value simply leaves the
// option's default in place; what a person is told about them is option_notes.hpp's.
// Numbers are not range-checked, with one exception: an infinite or NaN `--at` or
// `--fps` counts as not given, because it would make an offscreen run endless.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vesmarin {

using Args = std::vector<std::string>;

Args process_args(int argc, char** argv);

// --- the lookup rules shared by every option of the program ---
// A flag is on when any argument equals its name exactly.
bool flag(std::span<const std::string> args, std::string_view name);
// The argument after the first argument that equals `name` and has one after it.
std::optional<std::string> value(std::span<const std::string> args, std::string_view name);
// Every value of an option that may be repeated, in order: the argument after each
// occurrence, as `value` takes the first; an occurrence taken as a value starts nothing.
std::vector<std::string> values(std::span<const std::string> args, std::string_view name);
// Unsigned decimal: optional "+", digits only, must fit in 32 bits.
std::optional<uint32_t> parse_u32(std::string_view text);
// Decimal numbers in the usual floating-point syntax; "inf" and "NaN" are accepted.
std::optional<float> parse_f32(std::string_view text);
std::optional<double> parse_f64(std::string_view text);
std::string_view trim(std::string_view text);
// The runtime's compound values, read as the options read them: "WxH" split once at the
// first "x" and "x,y" once at the first ",", each part trimmed; four numbers joined by ","
// (exactly four). None unless every part reads as a 32-bit float.
std::optional<std::array<float, 2>> read_size(std::string_view text);
std::optional<std::array<float, 2>> read_pair(std::string_view text);
std::optional<std::array<float, 4>> read_four(std::string_view text);

struct OptionRow;
// What is wrong with an option's value, said after the option and the value on one line
// ("doesn't read as WxH, such as 800x600 (using 1440x900)"), or none when the value is
// used as given. The row gives the checker the option's default for what it falls back on.
using ValueCheck = std::optional<std::string> (*)(const OptionRow& row, std::string_view value);

// What follows an option's name: nothing (a flag), always a value (the next argument,
// whatever it is), or a value only when the next argument is one (--bench's frame count).
enum class OptionValue : uint8_t { None, Required, Optional };

// One line of an option table, as --help and the README show it: the option's name,
// what follows it (text in backticks where it is typed as shown), its default and its
// effect. Empty cells stay empty. `value` and `check` say how the option is read, so the
// notes on a command line (option_notes.hpp) know the app's options as well as the
// runtime's without the runtime knowing the app.
struct OptionRow {
    std::string_view name;
    std::string_view argument;
    std::string_view default_value;
    std::string_view effect;
    OptionValue value = OptionValue::None;
    ValueCheck check = nullptr;  // none: every value is used as given (a path)
};
// One line of the keys table, as --help and the README show it: a key (or a pointer
// gesture) and what it does.
struct KeyRow {
    std::string_view key;
    std::string_view action;
};

// The arguments after the program's name that are neither options (they start with "-")
// nor an option's value, by the rows' rules: a Required option takes the argument after
// each of its occurrences, an Optional one takes it unless it starts with "--".
// The words a program takes as its own operands (a file to open), in order.
std::vector<std::string> bare_words(std::span<const std::string> args, std::span<const OptionRow> runtime,
                                    std::span<const OptionRow> app);

// "(using <default>)", or "(ignored)" for an option without one: what a value that can't
// be used falls back on.
std::string fallback_text(const OptionRow& row);
// A table cell as plain text: "`fifo`, `mailbox`" gives "fifo, mailbox".
std::string plain_text(std::string_view cell);

struct WindowMode {};
struct BenchMode {
    uint32_t frames = 600;
};
struct CaptureMode {
    std::string path;
    double at = 2.0;
};
using RunMode = std::variant<WindowMode, BenchMode, CaptureMode>;

enum class PresentChoice { Fifo, Immediate, Mailbox };

struct Options {
    float width = 1440.0f;
    float height = 900.0f;
    RunMode mode = WindowMode{};
    std::optional<std::string> compare;
    double fps = 60.0;
    bool fullscreen = false;
    bool orbit = false;
    bool press = false;  // a left press on the first offscreen frame
    bool reduced_motion = false;
    bool stats = false;
    // A window draws moving frames smaller when frames are slow (render_scale.hpp), unless
    // --fixed-scale; an offscreen run only with --dynamic.
    bool fixed_scale = false;
    bool dynamic = false;
    std::optional<std::string> json;
    std::optional<uint32_t> latency;
    float scale = 2.0f;
    std::optional<std::array<float, 2>> pointer;
    std::optional<std::array<float, 4>> move;
    std::optional<std::string> present;
    double tolerance = 2.0;
    uint32_t warmup = 60;
    // A capture draws only the frame it saves; this makes it draw every frame, as a bench
    // does. No command-line option sets it: tests compare the two.
    bool draw_every_frame = false;

    bool is_window() const { return std::holds_alternative<WindowMode>(mode); }
};

// Whether VESMARIN_STATS turns statistics on: set, not empty and not exactly "0".
// `raw` is the variable's bytes, or none when unset.
bool stats_from_env(const char* raw);

// Reads the runtime's options; `env_stats` is what VESMARIN_STATS says (see stats_from_env).
Options read_options(std::span<const std::string> args, bool env_stats);
// Reads the options from the process's arguments and environment.
Options read_options(std::span<const std::string> args);

PresentChoice present_choice(const Options& options);
uint32_t frame_latency(const Options& options);

}  // namespace vesmarin
