// The marbling app's own command-line options, read once when the app is built with
// the runtime's lookup rules (vesmarin/cli/options.hpp): exact names, a valued option
// takes the argument after its first occurrence that has one, unreadable values
// count as not given, and nothing is ever reported.
//
// How to use it:
//   AppOptions o = read_app_options(args);
//   o.pattern / o.settle_at_build(...)      which pattern, and whether to settle it now
//   o.seed, o.tool, o.tool_size, o.ink      the pattern's seed; the tool, its size, the ink
//   o.starting_palette()                    the palette to switch to after the pattern
//   o.lines, o.claims                       the view record's `light` y and z
//   o.clean                                 build the app's config without its brand block
//   app_option_rows()                       the table --help prints
//   o.scripted_gestures(headless)->at_frame the pointer of a scripted tap or drags
//
// What it does NOT do: apply any of it; the app does, at build.
#pragma once

#include "app/tools.hpp"
#include "patterns/patterns.hpp"

#include "vesmarin/cli/options.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>
#include <span>
#include <string>
#include <string_view>

namespace suvo {

// One scripted pointer gesture of a headless run: down at `from_frame`, moving in a
// straight line, up at `to_frame`. Points are fractions of the window's logical size
// (0, 0 top-left; 1, 1 bottom-right).
struct ScriptedGesture {
    uint32_t from_frame = 1;
    uint32_t to_frame = 1;
    std::array<double, 2> from_point{};
    std::array<double, 2> to_point{};

    struct Frame {
        std::array<double, 2> position{};  // logical pixels
        bool down = false;                 // the pointer goes down here (first frame)
        bool moved = false;                // the pointer moves here (later frames)
        bool up = false;                   // the pointer goes up after that (last frame)
    };
    // What the pointer does at runtime frame `frame` of a window of the given logical
    // size; none outside [from_frame, to_frame].
    std::optional<Frame> at_frame(uint32_t frame, double logical_width, double logical_height) const;
};

// The scripted pointer of a headless run: a tap, or drags one after another. A drag
// whose frames overlap an earlier one's gives way to it there.
struct GestureScript {
    std::vector<ScriptedGesture> gestures;
    std::optional<ScriptedGesture::Frame> at_frame(uint32_t frame, double logical_width, double logical_height) const;
};

// The frames of a drag without "--stroke-frames" of its own: the first runs over frames
// 1 to 61, each later one starts two frames after the one before it ends (the pointer
// is up for a frame between them) and lasts as long.
inline constexpr std::array<uint32_t, 2> FIRST_STROKE_FRAMES{1, 61};
inline constexpr uint32_t STROKE_GAP = 2;

struct AppOptions {
    Pattern pattern = Pattern::Intro;
    bool pattern_named = false;  // "--pattern" gave a valid name
    bool settle = false;
    std::optional<uint32_t> palette;  // "--palette" as read
    bool lines = false;
    bool claims = false;
    bool clean = false;
    std::optional<std::array<float, 2>> drop;
    uint32_t drop_frame = 1;
    // Every "--stroke" and "--stroke-frames" in order, each as read (none where the value
    // does not read): the n-th frames belong to the n-th stroke.
    std::vector<std::optional<std::array<float, 4>>> strokes;
    std::vector<std::optional<std::array<uint32_t, 2>>> stroke_frames;
    std::optional<std::string> svg;  // "--svg": the captured state's contours as SVG, at this path
    // "--tool", "--tool-size", "--ink", "--seed", each as read.
    std::optional<Tool> tool;
    std::optional<double> tool_size;
    std::optional<uint32_t> ink;
    std::optional<uint32_t> seed;
    // The words that are no option nor an option's value: the sheet to open is the one
    // allowed (more than one is refused by the run entry).
    std::vector<std::string> sheets;
    bool resume = false;  // "--resume": open the sheet kept at the last quit

    // The palette to switch to after the pattern is made: N mod 5 for a given N other
    // than 0.
    std::optional<std::size_t> starting_palette() const;
    // Whether the pattern is complete before the first frame: "--settle", or an
    // unnamed pattern in a headless run or with the runtime's "--reduced-motion".
    bool settle_at_build(bool headless, bool reduced_motion_option) const;
    // Whether the first update settles an unnamed pattern not settled at build,
    // because the system asks for reduced motion by then.
    bool settle_at_first_update(bool headless, bool reduced_motion_option, bool reduced_motion_now) const;
    // The tap ("--drop", which wins) or the drags ("--stroke", one after another);
    // headless runs only.
    std::optional<GestureScript> scripted_gestures(bool headless) const;
};

AppOptions read_app_options(std::span<const std::string> args);

// The app's options as --help and the README show them, in this order.
std::span<const vesmarin::OptionRow> app_option_rows();

// Readers of the option values, shared with anything else that reads such values.
// A point: comma-separated pieces, trimmed; the first two that read as 32-bit floats.
std::optional<std::array<float, 2>> parse_point(std::string_view text);
// Four numbers: every comma-separated piece that reads as a float; exactly four.
std::optional<std::array<float, 4>> parse_four(std::string_view text);
// A frame number from a float: truncated, negative and NaN giving 0, and values past
// the largest frame index held at that index.
uint32_t frame_index(float value);

}  // namespace suvo
