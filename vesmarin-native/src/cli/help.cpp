// --help and --version written from the option and key tables, so what they say cannot
// drift from what the program reads.
#include "vesmarin/cli/help.hpp"

#include "vesmarin/gpu/wgpu.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace vesmarin {

namespace {

// The checks of the runtime's values: each reads the value as read_options does and says
// what is wrong with it, and what the run does instead.

std::optional<std::string> whole_number(const OptionRow& row, std::string_view v) {
    // As in the other checks, nullopt accepts the value. Otherwise the result is a phrase without
    // a subject, to be put after whatever names the option and its value.
    if (parse_u32(v)) return std::nullopt;
    return "doesn't read as a whole number of 0 or more " + fallback_text(row);
}

// Makes no finiteness test of its own: whatever parse_f64 reads is accepted, unlike in
// finite_number.
std::optional<std::string> number(const OptionRow& row, std::string_view v) {
    if (parse_f64(v)) return std::nullopt;
    return "doesn't read as a number " + fallback_text(row);
}

// An unreadable value and a readable infinity or NaN get the same message.
std::optional<std::string> finite_number(const OptionRow& row, std::string_view v) {
    if (auto f = parse_f64(v); f && std::isfinite(*f)) return std::nullopt;
    return "doesn't read as a finite number " + fallback_text(row);
}

// The row is not used: the fallback named here is another option's value, not this row's own
// default.
std::optional<std::string> frame_count(const OptionRow&, std::string_view v) {
    if (parse_u32(v)) return std::nullopt;
    return std::string("doesn't read as a frame count (the count comes from --frames, else 600)");
}

// Two different outcomes: text that does not read gets the row's fallback text, while a size that
// reads but has no area, such as 800x0, is reported as a 1x1 frame.
std::optional<std::string> size(const OptionRow& row, std::string_view v) {
    auto wh = read_size(v);
    if (!wh) return "doesn't read as WxH, such as 800x600 " + fallback_text(row);
    // Sizes of no pixels are clamped to one where they are used: a run of one pixel.
    if (!((*wh)[0] > 0.0f && (*wh)[1] > 0.0f))
        return std::string("has no pixels: the frame will be 1x1 (use a width and height above 0, such as 800x600)");
    return std::nullopt;
}

std::optional<std::string> scale(const OptionRow& row, std::string_view v) {
    auto f = parse_f32(v);
    if (!f) return "doesn't read as a number " + fallback_text(row);
    // The comparison is negated so that NaN is reported together with 0 and negative scales; a
    // plain `<= 0` test would let NaN pass.
    if (!(*f > 0.0f)) return std::string("has no pixels: the frame will be 1x1 (use a scale above 0, such as 1 or 2)");
    return std::nullopt;
}

std::optional<std::string> present_mode(const OptionRow& row, std::string_view v) {
    // Works on a lowercase copy, ASCII letters only, so `FIFO` and `Mailbox` are accepted too.
    std::string mode(v);
    for (char& c : mode)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (mode == "fifo" || mode == "mailbox" || mode == "immediate") return std::nullopt;
    // The modes listed in the message come from the argument cell of the row, so that cell and the
    // names compared above must be changed together.
    return "is not a present mode; the modes are " + plain_text(row.argument) + " " + fallback_text(row);
}

std::optional<std::string> point(const OptionRow& row, std::string_view v) {
    if (read_pair(v)) return std::nullopt;
    return "doesn't read as x,y, such as 400,300 " + fallback_text(row);
}

std::optional<std::string> line(const OptionRow& row, std::string_view v) {
    if (read_four(v)) return std::nullopt;
    return "doesn't read as x0,y0,x1,y1, such as 0,0,800,500 " + fallback_text(row);
}

// Short names that keep each table row readable; an option whose value may be left out spells out
// OptionValue::Optional instead.
constexpr OptionValue FLAG = OptionValue::None;
constexpr OptionValue VALUE = OptionValue::Required;

// Cells are name, argument, default, effect, value kind and, where the value can be checked, one
// of the functions above; the path options leave the check out. Row order is the printed order.
// Backticks mark text typed as shown, and a `|` inside a cell would split it in the Markdown
// table. The array size is written by hand: too many rows fail to compile, but too few leave blank
// rows at the end, which would be printed.
constexpr std::array<OptionRow, 24> RUNTIME_OPTIONS{{
    {"--size", "`WxH`", "1440x900", "logical size of offscreen runs", VALUE, size},
    {"--fullscreen", "", "off", "start in borderless fullscreen", FLAG},
    {"--present", "`fifo`, `mailbox`, `immediate`", "fifo", "surface present mode", VALUE, present_mode},
    {"--latency", "integer", "2", "desired maximum frame latency (0 means 1)", VALUE, whole_number},
    {"--reduced-motion", "", "follow the system", "force the reduced-motion preference on", FLAG},
    {"--stats", "", "off", "frame statistics, pass timing and `[stats]` lines (also `VESMARIN_STATS`)", FLAG},
    {"--fixed-scale", "", "off", "a window draws moving frames at the full render size", FLAG},
    {"--dynamic", "", "off", "an offscreen run draws moving frames smaller as a window does", FLAG},
    {"--bench", "optional frame count", "600", "offscreen benchmark of that many measured frames",
     OptionValue::Optional, frame_count},
    {"--frames", "integer", "600", "measured frames when `--bench` has no number", VALUE, whole_number},
    {"--warmup", "integer", "60", "unmeasured frames before a benchmark", VALUE, whole_number},
    {"--json", "path", "", "also write the bench report as JSON", VALUE},
    {"--capture", "path", "", "offscreen run that saves its last frame as PNG (JPEG for `.jpg`, `.jpeg`; lossless WebP for `.webp`)", VALUE},
    {"--at", "seconds", "2.0", "simulated time of the captured frame", VALUE, finite_number},
    {"--compare", "path", "", "compare the capture with a reference (PNG, JPEG, WebP)", VALUE},
    {"--tolerance", "number", "2.0", "difference threshold of the comparison", VALUE, number},
    {"--fps", "number", "60", "simulated frame rate of offscreen runs", VALUE, finite_number},
    {"--scale", "number", "2.0", "render scale of offscreen runs (capped at 2)", VALUE, scale},
    {"--pointer", "`x,y`", "", "synthetic pointer held at one position (offscreen)", VALUE, point},
    {"--move", "`x0,y0,x1,y1`", "", "synthetic pointer moving in a line (offscreen)", VALUE, line},
    {"--orbit", "", "off", "synthetic pointer circling (offscreen)", FLAG},
    {"--press", "", "off", "synthetic left press on the first offscreen frame", FLAG},
    {"--help", "", "", "print these tables and end", FLAG},
    {"--version", "", "", "print the version and that of wgpu-native, and end", FLAG},
}};

// The keys the runtime answers itself, in every app: the keyboard focus of the overlay's
// links, fullscreen and quitting.
constexpr std::array<KeyRow, 4> RUNTIME_KEYS{{
    {"Tab, Shift+Tab", "move the keyboard focus to the next or the previous link"},
    {"Enter, Space", "open the focused link (and do nothing else)"},
    {"Escape", "leave fullscreen; let go of the keyboard focus"},
    {"Ctrl+Q", "quit"},
}};

// Appends one cell and its closing bar. An empty text still adds the bar, so every row keeps its
// four columns: `| --x |` followed by an empty cell gives `| --x | |`.
void cell(std::string& line, std::string_view text) {
    if (!text.empty()) line.append(" ").append(text);
    line.append(" |");
}

}  // namespace

// The span points into a constexpr array of static lifetime, so callers may keep it.
std::span<const OptionRow> runtime_options() { return RUNTIME_OPTIONS; }

std::string option_table(std::span<const OptionRow> rows) {
    std::string text = "| Option | Argument | Default | Effect |\n|---|---|---|---|\n";
    for (const OptionRow& row : rows) {
        std::string line = "|";
        // Names are stored bare and get their backticks here; the argument and effect cells
        // already carry their own.
        std::string name = "`";
        name.append(row.name).append("`");
        cell(line, name);
        cell(line, row.argument);
        cell(line, row.default_value);
        cell(line, row.effect);
        text += line + "\n";
    }
    return text;
}

std::string options_text(const AppConfig& config) {
    std::string text =
        "Options are looked up by name; the first word that is neither an option nor an option's\n"
        "value is handed to the program, anything else on the command line is ignored, and a value\n"
        "that does not read leaves the option's default in place. What is ignored is named on\n"
        "standard error, with the option or the values that were likely meant.\n\n" +
        option_table(runtime_options());
    // The app's options get a separate table after the runtime's, and an app without any gets no
    // empty heading.
    if (!config.options.empty()) text += "\n" + config.title + "'s own options:\n\n" + option_table(config.options);
    return text;
}

std::span<const KeyRow> runtime_keys() { return RUNTIME_KEYS; }

// The app's keys come before the runtime's. Nothing is merged, so a key present in both tables is
// listed twice.
std::string keys_text(const AppConfig& config) {
    std::string text = "| Key | Action |\n|---|---|\n";
    auto add = [&](const KeyRow& row) {
        text += "| " + std::string(row.key) + " | " + std::string(row.action) + " |\n";
    };
    for (const KeyRow& row : config.keys) add(row);
    for (const KeyRow& row : runtime_keys()) add(row);
    return text;
}

// Joins usage line, description, options and keys in that order. The operand and the description
// are left out when empty, together with their spacing.
std::string help_text(const AppConfig& config, std::string_view program) {
    std::string text = "Usage: " + std::string(program) + " [options]";
    if (!config.operand.empty()) text += " " + config.operand;
    text += "\n\n";
    if (!config.description.empty()) text += config.description + "\n\n";
    return text + options_text(config) + "\nKeys:\n\n" + keys_text(config);
}

// One byte per part, highest first: 0x01020304 gives 1.2.3.4. The top byte needs no mask because
// the shift of an unsigned value fills with zeros.
std::string wgpu_version_text(uint32_t packed) {
    return std::to_string(packed >> 24) + "." + std::to_string((packed >> 16) & 0xff) + "." +
           std::to_string((packed >> 8) & 0xff) + "." + std::to_string(packed & 0xff);
}

// The second line asks the wgpu library in use for its version at run time instead of repeating a
// number in the source.
std::string version_text(const AppConfig& config) {
    std::string program = config.title;
    if (!config.version.empty()) program += " " + config.version;
    return program + "\nwgpu-native " + wgpu_version_text(wgpuGetVersion()) + "\n";
}

// Returns nullopt when neither option is given, so the caller goes on with the run; 0 means the
// answer was printed and is the exit code to end with. When both are given, --help wins.
std::optional<int> answer_help_or_version(const AppConfig& config, const Args& args) {
    std::string text;
    if (flag(args, "--help")) {
        // The name the program was started by, without its directory.
        std::string_view program = args.empty() ? std::string_view(config.title) : std::string_view(args[0]);
        // `/usr/bin/demo` becomes `demo`, and a name without a slash stays whole. The view borrows
        // from args or config, which both outlive this call.
        if (auto slash = program.rfind('/'); slash != std::string_view::npos) program.remove_prefix(slash + 1);
        // An empty first argument, or one that ends in a slash, leaves nothing to show, so the
        // title stands in.
        if (program.empty()) program = config.title;
        text = help_text(config, program);
    } else if (flag(args, "--version")) {
        text = version_text(config);
    } else {
        return std::nullopt;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Pushes the text out before returning, so it does not depend on how the caller ends the
    // process.
    std::fflush(stdout);
    return 0;
}

}  // namespace vesmarin
