/*
 * Answers --help and --version on standard output and holds the table of runtime options shown in
 * the help. answer_help_or_version is the entry and the only function here that prints; the others
 * build or return data for it. For help, a usage line is put above the runtime's table and, if the
 * app has options, the app's own, both laid out as Markdown by option_table.
 */
#include "vesmarin/help.hpp"

#include "vesmarin/wgpu.hpp"

#include <array>
#include <cstdio>

namespace vesmarin {

namespace {

// Each row is name, argument, default, effect. The defaults are display text only, so one changed
// where it is applied must be changed here too. The size must match the rows: too many won't
// compile, and too few would leave blank rows in the table.
constexpr std::array<OptionRow, 22> RUNTIME_OPTIONS{{
    {"--size", "`WxH`", "1440x900", "logical size of offscreen runs"},
    {"--fullscreen", "", "off", "start in borderless fullscreen"},
    {"--present", "`fifo`, `mailbox`, `immediate`", "fifo", "surface present mode"},
    {"--latency", "integer", "2", "desired maximum frame latency (0 means 1)"},
    {"--reduced-motion", "", "follow the system", "force the reduced-motion preference on"},
    {"--stats", "", "off", "frame statistics, pass timing and `[stats]` lines (also `VESMARIN_STATS`)"},
    {"--bench", "optional frame count", "600", "offscreen benchmark of that many measured frames"},
    {"--frames", "integer", "600", "measured frames when `--bench` has no number"},
    {"--warmup", "integer", "60", "unmeasured frames before a benchmark"},
    {"--json", "path", "", "also write the bench report as JSON"},
    {"--capture", "path", "", "offscreen run that saves its last frame as PNG (JPEG for `.jpg`, `.jpeg`; lossless WebP for `.webp`)"},
    {"--at", "seconds", "2.0", "simulated time of the captured frame"},
    {"--compare", "path", "", "compare the capture with a reference (PNG, JPEG, WebP)"},
    {"--tolerance", "number", "2.0", "difference threshold of the comparison"},
    {"--fps", "number", "60", "simulated frame rate of offscreen runs"},
    {"--scale", "number", "2.0", "render scale of offscreen runs (capped at 2)"},
    {"--pointer", "`x,y`", "", "synthetic pointer held at one position (offscreen)"},
    {"--move", "`x0,y0,x1,y1`", "", "synthetic pointer moving in a line (offscreen)"},
    {"--orbit", "", "off", "synthetic pointer circling (offscreen)"},
    {"--press", "", "off", "synthetic left press on the first offscreen frame"},
    {"--help", "", "", "print these tables and end"},
    {"--version", "", "", "print the version and that of wgpu-native, and end"},
}};

// Adds one cell and its closing bar; the caller supplies the bar that opens the row. Empty text
// gives just " |". Bars inside the text aren't escaped, so a row must not contain any.
void cell(std::string& line, std::string_view text) {
    if (!text.empty()) line.append(" ").append(text);
    line.append(" |");
}

}  // namespace

// The span points at a constant with static storage, so it stays valid for the whole run.
std::span<const OptionRow> runtime_options() { return RUNTIME_OPTIONS; }

// Only the name gets its backquotes here; the other texts bring their own where they want them.
// With no rows the result is the bare header, which is why options_text leaves out the app's
// section when it has no options.
std::string option_table(std::span<const OptionRow> rows) {
    std::string text = "| Option | Argument | Default | Effect |\n|---|---|---|---|\n";
    for (const OptionRow& row : rows) {
        std::string line = "|";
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
        "Options are looked up by name; anything else on the command line is ignored, and a value\n"
        "that does not read leaves the option's default in place.\n\n" +
        option_table(runtime_options());
    if (!config.options.empty()) text += "\n" + config.title + "'s own options:\n\n" + option_table(config.options);
    return text;
}

std::string help_text(const AppConfig& config, std::string_view program) {
    return "Usage: " + std::string(program) + " [options]\n\n" + options_text(config);
}

// Unpacks one byte per part, highest first: 0x01020304 reads 1.2.3.4.
std::string wgpu_version_text(uint32_t packed) {
    return std::to_string(packed >> 24) + "." + std::to_string((packed >> 16) & 0xff) + "." +
           std::to_string((packed >> 8) & 0xff) + "." + std::to_string(packed & 0xff);
}

// Two lines, the app's and the library's. An app without a version shows its title alone, with no
// trailing space.
std::string version_text(const AppConfig& config) {
    std::string program = config.title;
    if (!config.version.empty()) program += " " + config.version;
    return program + "\nwgpu-native " + wgpu_version_text(wgpuGetVersion()) + "\n";
}

// An empty result means neither option was given and the caller should carry on; 0 means the text
// has been printed. Help wins when both are given.
std::optional<int> answer_help_or_version(const AppConfig& config, const Args& args) {
    std::string text;
    if (flag(args, "--help")) {
        // The name the program was started by, without its directory.
        std::string_view program = args.empty() ? std::string_view(config.title) : std::string_view(args[0]);
        if (auto slash = program.rfind('/'); slash != std::string_view::npos) program.remove_prefix(slash + 1);
        // A name that is empty, or that ends in a slash, leaves nothing after the cut, so the
        // title stands in.
        if (program.empty()) program = config.title;
        text = help_text(config, program);
    } else if (flag(args, "--version")) {
        text = version_text(config);
    } else {
        return std::nullopt;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace vesmarin
