// The app's own command-line options read into AppOptions, and the rows --help prints for
// them; kept apart from the app so options are checked without a GPU.
#include "app/app_options.hpp"

#include "render/palettes.hpp"
#include "vesmarin/cli/help.hpp"
#include "vesmarin/cli/options.hpp"

#include <cmath>
#include <vector>

namespace suvo {

namespace {

// Splits at commas and drops the pieces that don't read as numbers, keeping the order of the rest:
// "0.5,x,0.25" gives 0.5 and 0.25. The callers judge the text by how many numbers are left.
std::vector<float> readable_numbers(std::string_view text) {
    std::vector<float> numbers;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view piece =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (auto number = vesmarin::parse_f32(vesmarin::trim(piece))) numbers.push_back(*number);
        // The check comes after the piece is parsed, so the text behind the last comma, or a text
        // with no comma, is still read.
        if (comma == std::string_view::npos) return numbers;
        start = comma + 1;
    }
}

}  // namespace

std::optional<std::array<float, 2>> parse_point(std::string_view text) {
    const std::vector<float> numbers = readable_numbers(text);
    // Further numbers are ignored: "0.1,0.2,0.3" reads as 0.1 and 0.2, where parse_four insists on
    // its exact count.
    if (numbers.size() < 2) return std::nullopt;
    return std::array<float, 2>{numbers[0], numbers[1]};
}

std::optional<std::array<float, 4>> parse_four(std::string_view text) {
    const std::vector<float> numbers = readable_numbers(text);
    if (numbers.size() != 4) return std::nullopt;
    return std::array<float, 4>{numbers[0], numbers[1], numbers[2], numbers[3]};
}

uint32_t frame_index(float value) {
    // A plain conversion would be undefined for NaN and for values out of range.
    if (!(value > 0.0f)) return 0;
    // The bound is 2^32, which a float holds exactly; UINT32_MAX itself would round up to it. The
    // largest float below it, 4294967040, still fits the conversion.
    if (value >= 4294967296.0f) return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

AppOptions read_app_options(std::span<const std::string> args) {
    AppOptions o;
    if (auto text = vesmarin::value(args, "--pattern")) {
        // A name that doesn't parse leaves both fields at their defaults, so the run counts as
        // unnamed and may be settled by settle_at_build.
        if (auto pattern = parse_pattern(*text)) {
            o.pattern = *pattern;
            o.pattern_named = true;
        }
    }
    o.settle = vesmarin::flag(args, "--settle");
    if (auto text = vesmarin::value(args, "--palette")) o.palette = vesmarin::parse_u32(*text);
    o.lines = vesmarin::flag(args, "--lines");
    o.claims = vesmarin::flag(args, "--claims");
    o.clean = vesmarin::flag(args, "--clean");
    if (auto text = vesmarin::value(args, "--drop")) o.drop = parse_point(*text);
    if (auto text = vesmarin::value(args, "--drop-frame"))
        if (auto frame = vesmarin::parse_u32(*text)) o.drop_frame = *frame;
    // An unreadable drag is stored as an empty entry and not skipped, because scripted_gestures
    // pairs strokes with stroke_frames by index.
    for (const auto& text : vesmarin::values(args, "--stroke")) o.strokes.push_back(parse_four(text));
    for (const auto& text : vesmarin::values(args, "--stroke-frames")) {
        // The entry is added before the value is parsed, so an unreadable pair keeps its place and
        // its drag falls back to the default frames.
        auto& frames = o.stroke_frames.emplace_back();
        if (auto pair = parse_point(text)) frames = std::array<uint32_t, 2>{frame_index((*pair)[0]), frame_index((*pair)[1])};
    }
    if (auto text = vesmarin::value(args, "--svg")) o.svg = std::string(*text);
    if (auto text = vesmarin::value(args, "--tool")) o.tool = parse_tool(*text);
    if (auto text = vesmarin::value(args, "--tool-size"))
        if (auto size = vesmarin::parse_f32(*text); size && std::isfinite(*size) && *size > 0.0f) o.tool_size = *size;
    if (auto text = vesmarin::value(args, "--ink")) o.ink = vesmarin::parse_u32(*text);
    if (auto text = vesmarin::value(args, "--seed")) o.seed = vesmarin::parse_u32(*text);
    o.resume = vesmarin::flag(args, "--resume");
    // bare_words returns indices into args. It is given both option tables, the runtime's and the
    // app's, so that words belonging to either are not taken for sheets.
    for (size_t i : vesmarin::bare_words(args, vesmarin::runtime_options(), app_option_rows())) o.sheets.push_back(args[i]);
    return o;
}

namespace {

// The checks of the app's values, read as read_app_options reads them.

std::optional<std::string> pattern_name(const vesmarin::OptionRow& row, std::string_view v) {
    // In these checks no value means the text is accepted; otherwise the message starts at its
    // verb and leaves the subject to the code that prints it.
    if (parse_pattern(v)) return std::nullopt;
    return "is not a pattern; the patterns are " + vesmarin::plain_text(row.argument) + " (playing " +
           std::string(row.default_value) + ")";
}

std::optional<std::string> count(const vesmarin::OptionRow& row, std::string_view v) {
    if (vesmarin::parse_u32(v)) return std::nullopt;
    return "doesn't read as a whole number of 0 or more " + vesmarin::fallback_text(row);
}

std::optional<std::string> fractions(const vesmarin::OptionRow& row, std::string_view v) {
    if (parse_point(v)) return std::nullopt;
    return "doesn't read as x,y, fractions of the window such as 0.5,0.5 " + vesmarin::fallback_text(row);
}

std::optional<std::string> drag(const vesmarin::OptionRow& row, std::string_view v) {
    if (parse_four(v)) return std::nullopt;
    return "doesn't read as x0,y0,x1,y1, fractions of the window such as 0.1,0.5,0.9,0.5 " +
           vesmarin::fallback_text(row);
}

std::optional<std::string> frames(const vesmarin::OptionRow& row, std::string_view v) {
    // The pair is read as floats, just as read_app_options does, so "1.5,61" passes and
    // frame_index later cuts it to 1 and 61.
    if (parse_point(v)) return std::nullopt;
    return "doesn't read as a,b, two frame numbers such as 1,61 " + vesmarin::fallback_text(row);
}

std::optional<std::string> tool(const vesmarin::OptionRow& row, std::string_view v) {
    if (parse_tool(v)) return std::nullopt;
    return "is not a tool; the tools are " + vesmarin::plain_text(row.argument) + " (using " +
           std::string(row.default_value) + ")";
}

std::optional<std::string> size(const vesmarin::OptionRow& row, std::string_view v) {
    // These are the tests read_app_options applies before storing the size; change both together,
    // or a value could pass here and still be ignored there.
    if (auto n = vesmarin::parse_f32(v); n && std::isfinite(*n) && *n > 0.0f) return std::nullopt;
    return "doesn't read as a size above 0 in tray units such as 0.04 " + vesmarin::fallback_text(row);
}

constexpr vesmarin::OptionValue FLAG = vesmarin::OptionValue::None;
constexpr vesmarin::OptionValue VALUE = vesmarin::OptionValue::Required;

// The defaults in these rows are display text that read_app_options never looks at; the working
// ones are in AppOptions and FIRST_STROKE_FRAMES, so a changed default has to be edited in both
// places. Rows without a check function, such as --svg, have no value check of their own.
constexpr std::array<vesmarin::OptionRow, 16> APP_OPTIONS{{
    {"--pattern", "`intro`, `bouquet`, `gel-git`, `nonpareil`, `stone`", "intro", "the opening pattern", VALUE,
     pattern_name},
    {"--seed", "integer", "7", "the random placement of the pattern's drops (P picks a new one)", VALUE, count},
    {"--settle", "", "off", "finish the pattern before the first frame", FLAG},
    {"--palette", "integer", "0", "starting palette (mod 5)", VALUE, count},
    {"--lines", "", "off", "draw the contour lines", FLAG},
    {"--claims", "", "off", "a shading flag no shader reads yet", FLAG},
    {"--clean", "", "off", "leave out the maker's brand block", FLAG},
    {"--drop", "`x,y`", "", "offscreen: a tap at fractions of the window", VALUE, fractions},
    {"--drop-frame", "integer", "1", "offscreen: the frame of the tap", VALUE, count},
    {"--stroke", "`x0,y0,x1,y1`", "", "offscreen: a drag (without `--drop`); repeated, drags one after another",
     VALUE, drag},
    {"--stroke-frames", "`a,b`", "1,61", "offscreen: first and last frame of the drag; the n-th for the n-th drag",
     VALUE, frames},
    {"--svg", "path", "", "capture runs: also save the captured ink as SVG", VALUE},
    {"--tool", "`drop`, `comb`, `wave`, `spray`", "drop", "the tool a click and a drag use (keys 1-4)", VALUE, tool},
    {"--tool-size", "number", "the tool's own",
     "the tool's size in tray units: drop radius 0.02-0.3, tooth spacing 0.01-0.25, spray radius 0.03-0.3", VALUE,
     size},
    {"--ink", "integer", "", "the ink every drop takes: its place in the palette (mod its inks); else they cycle",
     VALUE, count},
    {"--resume", "", "off", "open the sheet kept at the last quit (`last.svg` in the state folder)", FLAG},
}};

}  // namespace

// The span points into a constant with static storage, so callers may keep it for the whole run.
std::span<const vesmarin::OptionRow> app_option_rows() { return APP_OPTIONS; }

std::optional<std::size_t> AppOptions::starting_palette() const {
    // Zero is treated like a missing option and asks for no switch, but a multiple of the palette
    // count such as 5 does return palette 0.
    if (!palette || *palette == 0) return std::nullopt;
    return static_cast<std::size_t>(*palette % PALETTE_COUNT);
}

bool AppOptions::settle_at_build(bool headless, bool reduced_motion_option) const {
    // --settle works on a named pattern too; the other two conditions apply to an unnamed one. A
    // capture with --pattern stone alone therefore starts with the pattern unsettled.
    return settle || (!pattern_named && (headless || reduced_motion_option));
}

bool AppOptions::settle_at_first_update(bool headless, bool reduced_motion_option, bool reduced_motion_now) const {
    // Ruling out settle_at_build keeps the two from both being true; the pattern_named test is
    // still needed, since a named pattern without --settle gets past the first condition.
    return !settle_at_build(headless, reduced_motion_option) && !pattern_named && reduced_motion_now;
}

std::optional<GestureScript> AppOptions::scripted_gestures(bool headless) const {
    if (!headless) return std::nullopt;
    GestureScript script;
    if (drop) {
        ScriptedGesture g;
        // Equal frames make a tap: at_frame reports down and up together on that one frame.
        g.from_frame = g.to_frame = drop_frame;
        g.from_point = g.to_point = {(*drop)[0], (*drop)[1]};
        script.gestures.push_back(g);
        return script;
    }
    // Holds the last drag that was readable, not the one at the previous index. If the first
    // stroke is unreadable, the second without frames of its own still runs over 1 to 61.
    std::optional<ScriptedGesture> before;
    for (size_t i = 0; i < strokes.size(); ++i) {
        if (!strokes[i]) continue;  // a drag that does not read is no drag
        ScriptedGesture g;
        std::array<uint32_t, 2> frames = FIRST_STROKE_FRAMES;
        if (i < stroke_frames.size() && stroke_frames[i]) {
            frames = *stroke_frames[i];
        } else if (before) {
            const uint64_t length = FIRST_STROKE_FRAMES[1] - FIRST_STROKE_FRAMES[0];
            // Computed in 64 bits and then clamped, because a drag ending near UINT32_MAX would
            // wrap round to an early frame. Normally a drag after 1 to 61 gets 63 to 123, and one
            // after given frames 100 to 110 gets 112 to 172.
            const uint64_t start = std::min<uint64_t>(uint64_t(before->to_frame) + STROKE_GAP, UINT32_MAX);
            frames = {uint32_t(start), uint32_t(std::min<uint64_t>(start + length, UINT32_MAX))};
        }
        g.from_frame = frames[0];
        g.to_frame = frames[1];
        g.from_point = {(*strokes[i])[0], (*strokes[i])[1]};
        g.to_point = {(*strokes[i])[2], (*strokes[i])[3]};
        script.gestures.push_back(g);
        before = g;
    }
    if (script.gestures.empty()) return std::nullopt;
    return script;
}

std::optional<ScriptedGesture::Frame> GestureScript::at_frame(uint32_t frame, double logical_width,
                                                              double logical_height) const {
    // Gestures are tried in command-line order and the first that covers the frame answers, which
    // is how an earlier drag wins an overlap.
    for (const auto& g : gestures)
        if (auto f = g.at_frame(frame, logical_width, logical_height)) return f;
    return std::nullopt;
}

std::optional<ScriptedGesture::Frame> ScriptedGesture::at_frame(uint32_t frame, double logical_width,
                                                                double logical_height) const {
    // Both ends are included, so 1 to 61 spans 61 frames. A pair given in reverse, such as 61,1,
    // matches no frame and the drag never happens.
    if (frame < from_frame || frame > to_frame) return std::nullopt;
    // A tap would divide zero by zero, hence the separate case. For a drag over 1 to 61, frame 31
    // gives 30/60 = 0.5; from x 0.1 to 0.9 in a window 1440 wide, the pointer is then at 720.
    const double t = from_frame == to_frame ? 0.0
                                            : (static_cast<double>(frame) - from_frame) /
                                                  (static_cast<double>(to_frame) - from_frame);
    Frame f;
    for (int k = 0; k < 2; ++k) {
        const double p = from_point[k] + t * (to_point[k] - from_point[k]);
        f.position[k] = p * (k == 0 ? logical_width : logical_height);
    }
    f.down = frame == from_frame;
    f.moved = frame > from_frame;
    // The last frame of a drag has both moved and up set, so the end point is reported together
    // with the release.
    f.up = frame == to_frame;
    return f;
}

}  // namespace suvo
