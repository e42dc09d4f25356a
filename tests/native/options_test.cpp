// The runtime's options and their lookup rules.
#include "vesmarin/cli/help.hpp"
#include "vesmarin/cli/option_notes.hpp"
#include "vesmarin/cli/options.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

using namespace vesmarin;

namespace {

Options read(std::initializer_list<const char*> list, bool env_stats = false) {
    Args args{"suvo"};
    for (auto* a : list) args.emplace_back(a);
    return read_options(args, env_stats);
}

uint32_t bench_frames(const Options& o) {
    auto* b = std::get_if<BenchMode>(&o.mode);
    return b ? b->frames : 0xffffffffu;
}

}  // namespace

TEST(Options, no_arguments_give_a_fifo_window_of_default_size) {
    Options o = read({});
    EXPECT_TRUE(o.is_window());
    EXPECT_EQ(o.width, 1440.0f);
    EXPECT_EQ(o.height, 900.0f);
    EXPECT_EQ(present_choice(o), PresentChoice::Fifo);
    EXPECT_EQ(frame_latency(o), 2u);
    EXPECT_FALSE(o.stats);
    EXPECT_EQ(o.scale, 2.0f);
    EXPECT_EQ(o.warmup, 60u);
}

TEST(Options, mode_choice_follows_capture_then_bench) {
    struct Case {
        std::initializer_list<const char*> args;
        const char* mode;  // "window", "bench", "capture"
        uint32_t frames;
    };
    const Case cases[] = {
        {{"--bench"}, "bench", 600},
        {{"--bench", "100"}, "bench", 100},
        {{"--bench", "--frames", "50"}, "bench", 50},
        {{"--bench", "100", "--frames", "50"}, "bench", 100},
        {{"--frames", "50"}, "window", 0},
        {{"--bench", "x", "--frames", "y"}, "bench", 600},
        {{"--bench", "-5"}, "bench", 600},
        {{"--capture", "a.png", "--bench"}, "capture", 0},
        {{"--bench", "--capture"}, "bench", 600},
        {{"--capture"}, "window", 0},
        {{"--Bench"}, "window", 0},
        {{"--benchmark"}, "window", 0},
    };
    for (const auto& c : cases) {
        Options o = read(c.args);
        std::string mode = o.is_window() ? "window" : std::holds_alternative<BenchMode>(o.mode) ? "bench" : "capture";
        EXPECT_EQ(mode, c.mode) << "case starting " << *c.args.begin();
        if (mode == "bench") EXPECT_EQ(bench_frames(o), c.frames) << *c.args.begin();
    }
}

TEST(Options, capture_takes_its_path_and_time) {
    Options o = read({"--at", "0.5", "--capture", "shot.png"});
    auto* c = std::get_if<CaptureMode>(&o.mode);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->path, "shot.png");
    EXPECT_EQ(c->at, 0.5);
    Options unreadable = read({"--capture", "s.png", "--at", "soon"});
    EXPECT_EQ(std::get<CaptureMode>(unreadable.mode).at, 2.0);
}

TEST(Options, valued_options_take_the_first_occurrence_with_a_value) {
    // The value is the next argument even when it looks like an option; an unreadable
    // first value is not retried with a later occurrence.
    EXPECT_EQ(*read({"--json", "--stats"}).json, "--stats");
    EXPECT_EQ(read({"--scale", "x", "--scale", "1"}).scale, 2.0f);
    EXPECT_EQ(read({"--scale", "1", "--scale", "3"}).scale, 1.0f);
    EXPECT_FALSE(read({"--json"}).json.has_value());
    // A flag counts anywhere, the last position included.
    EXPECT_TRUE(read({"--size", "--stats"}).stats);  // a flag is on wherever it stands
    EXPECT_TRUE(read({"--fps", "30", "--stats"}).stats);
}

TEST(Options, size_splits_once_at_a_lower_case_x_and_trims) {
    struct Case {
        const char* value;
        float width, height;
    };
    const Case cases[] = {
        {"800x600", 800, 600},   {"800 x 600", 800, 600}, {"800X600", 1440, 900}, {"800x", 1440, 900},
        {"x600", 1440, 900},     {"800x600x2", 1440, 900}, {"0x-5", 0, -5},        {"1e3x2.5", 1000, 2.5},
        {"0x10x", 1440, 900},
    };
    for (const auto& c : cases) {
        Options o = read({"--size", c.value});
        EXPECT_EQ(o.width, c.width) << c.value;
        EXPECT_EQ(o.height, c.height) << c.value;
    }
}

TEST(Options, numbers_follow_the_decimal_syntax) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"2", true, 2},       {"-1.5", true, -1.5}, {"+.5", true, 0.5},   {"5.", true, 5},
        {"1e-3", true, 1e-3}, {"inf", true, INFINITY}, {"-Infinity", true, -INFINITY},
        {"0x10", false, 0},   {" 1", false, 0},     {"1 ", false, 0},     {"", false, 0},
        {".", false, 0},      {"1e", false, 0},     {"e5", false, 0},     {"1,5", false, 0},
    };
    for (const auto& c : cases) {
        auto v = parse_f64(c.text);
        EXPECT_EQ(v.has_value(), c.ok) << c.text;
        if (c.ok && v) EXPECT_EQ(*v, c.value) << c.text;
    }
    EXPECT_TRUE(std::isnan(*parse_f64("NaN")));
}

TEST(Options, unsigned_integers_are_digits_with_an_optional_plus) {
    EXPECT_EQ(parse_u32("0"), 0u);
    EXPECT_EQ(parse_u32("+7"), 7u);
    EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
    for (const char* bad : {"4294967296", "-1", "+", "", " 1", "1.0", "12a", "++1"})
        EXPECT_FALSE(parse_u32(bad).has_value()) << bad;
}

TEST(Options, latency_present_and_scale_fall_back_as_read) {
    EXPECT_EQ(frame_latency(read({"--latency", "0"})), 1u);
    EXPECT_EQ(frame_latency(read({"--latency", "3"})), 3u);
    EXPECT_EQ(frame_latency(read({"--latency", "-1"})), 2u);
    EXPECT_EQ(present_choice(read({"--present", "MAILBOX"})), PresentChoice::Mailbox);
    EXPECT_EQ(present_choice(read({"--present", "Immediate"})), PresentChoice::Immediate);
    EXPECT_EQ(present_choice(read({"--present", "vsync"})), PresentChoice::Fifo);
    EXPECT_EQ(read({"--scale", "half"}).scale, 2.0f);
    EXPECT_EQ(read({"--scale", "-1"}).scale, -1.0f);
    EXPECT_EQ(read({"--warmup", "0"}).warmup, 0u);
    EXPECT_EQ(read({"--tolerance", "0.5"}).tolerance, 0.5);
    EXPECT_EQ(read({"--fps", "30"}).fps, 30.0);
}

TEST(Options, pointer_and_move_need_every_part) {
    auto p = read({"--pointer", " 10 , 20 "}).pointer;
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)[0], 10.0f);
    EXPECT_EQ((*p)[1], 20.0f);
    EXPECT_FALSE(read({"--pointer", "10"}).pointer);
    EXPECT_FALSE(read({"--pointer", "10,y"}).pointer);
    auto m = read({"--move", "0,1,2,3"}).move;
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)[3], 3.0f);
    EXPECT_FALSE(read({"--move", "0,1,2"}).move);
    EXPECT_FALSE(read({"--move", "0,1,2,x"}).move);
    EXPECT_FALSE(read({"--move", "0,1,2,3,4"}).move);
}

TEST(Options, stats_come_from_the_flag_or_the_environment) {
    EXPECT_FALSE(stats_from_env(nullptr));
    EXPECT_FALSE(stats_from_env(""));
    EXPECT_FALSE(stats_from_env("0"));
    EXPECT_TRUE(stats_from_env("false"));
    EXPECT_TRUE(stats_from_env("1"));
    EXPECT_TRUE(stats_from_env("00"));
    EXPECT_TRUE(stats_from_env("\xc3\xa9"));  // é
    EXPECT_FALSE(stats_from_env("\xff\xfe"));  // not text
    EXPECT_TRUE(read({}, true).stats);
    EXPECT_TRUE(read({"--stats"}, false).stats);
}

// The flags are on when any argument equals their name, the last one included, and
// only then: --press is read with the others, not by the run that acts on it.
TEST(Options, flags_count_anywhere_and_only_by_their_exact_name) {
    struct Case {
        std::initializer_list<const char*> args;
        bool fullscreen, orbit, press, reduced_motion;
    };
    const Case cases[] = {
        {{}, false, false, false, false},
        {{"--fullscreen", "--orbit", "--press", "--reduced-motion"}, true, true, true, true},
        {{"--capture", "--press"}, false, false, true, false},  // also where it is a value
        {{"--Press", "--press=1", "-press", "--orbit "}, false, false, false, false},
    };
    for (const auto& c : cases) {
        Options o = read(c.args);
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end())));
        EXPECT_EQ(o.fullscreen, c.fullscreen);
        EXPECT_EQ(o.orbit, c.orbit);
        EXPECT_EQ(o.press, c.press);
        EXPECT_EQ(o.reduced_motion, c.reduced_motion);
    }
}

TEST(Options, the_program_path_takes_part_in_lookups) {
    Args args{"--stats"};
    EXPECT_TRUE(read_options(args, false).stats);
}

// An endless offscreen run is no reading of the command line: an infinite or NaN time or
// rate counts as not given, while finite zero, negative and tiny values are kept as read.
TEST(Options, non_finite_capture_time_and_rate_count_as_not_given) {
    struct Case {
        const char* option;
        const char* text;
        double at, fps;
    };
    const Case cases[] = {
        {"--at", "inf", 2.0, 60.0},    {"--at", "-inf", 2.0, 60.0},  {"--at", "NaN", 2.0, 60.0},
        {"--fps", "inf", 2.0, 60.0},   {"--fps", "-Infinity", 2.0, 60.0}, {"--fps", "nan", 2.0, 60.0},
        {"--at", "1e300", 1e300, 60.0}, {"--at", "-1", -1.0, 60.0},   {"--fps", "0", 2.0, 0.0},
        {"--fps", "-5", 2.0, -5.0},     {"--fps", "1e-300", 2.0, 1e-300},
    };
    for (const auto& c : cases) {
        Options o = read({"--capture", "c.png", c.option, c.text});
        auto* capture = std::get_if<CaptureMode>(&o.mode);
        ASSERT_TRUE(capture) << c.option << " " << c.text;
        EXPECT_EQ(capture->at, c.at) << c.option << " " << c.text;
        EXPECT_EQ(o.fps, c.fps) << c.option << " " << c.text;
    }
}

// The words a program takes as its own are what no option is and no option takes as its
// value: a valued option takes the next word whatever it is, an optional one unless it
// starts with "--", and a flag takes none.
TEST(Options, bare_words_are_neither_options_nor_their_values) {
    const OptionRow app[] = {{"--svg", "path", "", "", OptionValue::Required}, {"--lines", "", "", "", OptionValue::None}};
    struct Case {
        Args args;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {{"suvo"}, {}},
        {{"suvo", "sheet.svg"}, {"sheet.svg"}},
        {{"suvo", "--capture", "shot.png", "sheet.svg"}, {"sheet.svg"}},
        {{"suvo", "--svg", "out.svg", "--lines", "in.svg"}, {"in.svg"}},
        {{"suvo", "--bench", "120", "a.svg"}, {"a.svg"}},
        {{"suvo", "--bench", "--stats", "a.svg"}, {"a.svg"}},
        {{"suvo", "a.svg", "b.svg"}, {"a.svg", "b.svg"}},
        {{"suvo", "-x", "--nonsense", ""}, {}},
        {{"suvo", "--capture"}, {}},
        // A repeated option's later value is still its value, though the lookup reads the first.
        {{"suvo", "--size", "8x8", "--size", "9x9", "--svg", "--svg", "x.svg"}, {"x.svg"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words;
        for (size_t i : bare_words(c.args, runtime_options(), app)) words.push_back(c.args[i]);
        EXPECT_EQ(words, c.words) << testing::PrintToString(c.args);
    }
}

// --help and --version answer only to their exact names; --help wins and names the
// program as it was started, without its directory; an app without options of its own
// gets the runtime's table alone.
TEST(Help, answers_only_its_exact_names_with_the_programs_own_name) {
    AppConfig config;
    config.title = "Toy";
    config.version = "1.2";
    for (Args args : {Args{"toy"}, Args{"toy", "--Help", "-h", "--help=1", "--versions"}})
        EXPECT_EQ(answer_help_or_version(config, args), std::nullopt) << testing::PrintToString(args);

    testing::internal::CaptureStdout();
    EXPECT_EQ(answer_help_or_version(config, {"/opt/toy/bin/toy", "--version", "--help"}), 0);
    std::string help = testing::internal::GetCapturedStdout();
    EXPECT_EQ(help, help_text(config, "toy"));
    EXPECT_EQ(help.rfind("Usage: toy [options]\n\n", 0), 0u) << help;
    EXPECT_NE(help.find("| `--press` | | off | synthetic left press on the first offscreen frame |\n"), std::string::npos);
    EXPECT_EQ(help.find("own options"), std::string::npos) << help;

    testing::internal::CaptureStdout();
    EXPECT_EQ(answer_help_or_version(config, {"toy", "--version"}), 0);
    std::string version = testing::internal::GetCapturedStdout();
    EXPECT_EQ(version.rfind("Toy 1.2\nwgpu-native ", 0), 0u) << version;
}

// wgpu-native packs its version into one number, a byte each, major first.
TEST(Help, wgpu_native_version_reads_one_byte_per_part) {
    EXPECT_EQ(wgpu_version_text(0x1d000101), "29.0.1.1");
    EXPECT_EQ(wgpu_version_text(0x01020304), "1.2.3.4");
    EXPECT_EQ(wgpu_version_text(0xffffffff), "255.255.255.255");
    EXPECT_EQ(wgpu_version_text(0), "0.0.0.0");
}

namespace {

// A small app table of its own, so these tests need nothing of the marbling app: a flag,
// a valued option with a check, and one whose values are used as given.
std::optional<std::string> colour_check(const OptionRow& row, std::string_view v) {
    if (v == "red" || v == "blue") return std::nullopt;
    return "is not a colour; the colours are " + plain_text(row.argument) + " " + fallback_text(row);
}
constexpr std::array<OptionRow, 3> APP_ROWS{{
    {"--tidy", "", "off", "a flag of the app"},
    {"--colour", "`red`, `blue`", "red", "a choice of the app", OptionValue::Required, colour_check},
    {"--file", "path", "", "a path of the app", OptionValue::Required},
}};

std::vector<std::string> notes(std::vector<std::string> rest) {
    Args args{"suvo"};
    args.insert(args.end(), rest.begin(), rest.end());
    return option_notes(args, runtime_options(), APP_ROWS);
}

}  // namespace

// Each argument that is no option is named once, with the option it most likely meant.
TEST(OptionNotes, unknown_options_are_named_with_the_closest_known_one) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {{"--captur", "x.png"}, {"[vesmarin-native] --captur is not an option (ignored); did you mean --capture?\n"}},
        {{"--cpature", "x.png"}, {"[vesmarin-native] --cpature is not an option (ignored); did you mean --capture?\n"}},
        {{"-capture"}, {"[vesmarin-native] -capture is not an option (ignored); did you mean --capture?\n"}},
        {{"--Fullscreen"}, {"[vesmarin-native] --Fullscreen is not an option (ignored); did you mean --fullscreen?\n"}},
        {{"--colr", "red"}, {"[vesmarin-native] --colr is not an option (ignored); did you mean --colour?\n"}},
        {{"--reduced"}, {"[vesmarin-native] --reduced is not an option (ignored); did you mean --reduced-motion?\n"}},
        {{"--fil"}, {"[vesmarin-native] --fil is not an option (ignored); did you mean --file?\n"}},
        {{"--sta"}, {"[vesmarin-native] --sta is not an option (ignored); did you mean --stats?\n"}},
        {{"--frobnicate"}, {"[vesmarin-native] --frobnicate is not an option (ignored); --help lists the options\n"}},
        {{"-h"}, {"[vesmarin-native] -h is not an option (ignored); --help lists the options\n"}},
        // Named once however often it appears, in the order of the arguments.
        {{"--tidyy", "--stat", "--tidyy"},
         {"[vesmarin-native] --tidyy is not an option (ignored); did you mean --tidy?\n",
          "[vesmarin-native] --stat is not an option (ignored); did you mean --stats?\n"}},
        // A value is no option, even when it looks like one; the first bare word is the
        // app's, and numbers after it are bare words too.
        {{"--file", "--weird-name", "shot.png", "-5", "-", "--latency", "-1x"},
         {"[vesmarin-native] --file took --weird-name as its value; write the value right after --file\n",
          "[vesmarin-native] -5 is not an option (ignored); --help lists the options\n",
          "[vesmarin-native] - is not an option (ignored); --help lists the options\n",
          "[vesmarin-native] --latency -1x doesn't read as a whole number of 0 or more (using 2)\n"}},
        // Known options and their values say nothing.
        {{"--capture", "a.png", "--size", "800x500", "--bench", "12", "--tidy", "--colour", "BLUE"},
         {"[vesmarin-native] --colour BLUE is not a colour; the colours are red, blue (using red)\n"}},
        {{"--capture", "a.png", "--size", "800x500", "--present", "MAILBOX", "--tidy", "--colour", "blue"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(notes(c.args), c.lines) << testing::PrintToString(c.args);
}

// Bare words (neither options nor their values): the first is handed to the app as its
// positional argument and named nowhere; each one after it is named once, in its place.
// Every occurrence of a valued option takes its value, so a repeated option leaves none.
TEST(OptionNotes, the_first_bare_word_is_the_apps_and_the_others_are_named) {
    const struct {
        std::vector<std::string> args;
        std::optional<std::string> positional;
        std::vector<std::string> lines;
    } cases[] = {
        {{}, std::nullopt, {}},
        {{"sheet.svg"}, "sheet.svg", {}},
        {{"--tidy", "sheet.svg", "--capture", "shot.png"}, "sheet.svg", {}},
        {{"--file", "a", "--file", "b", "--bench", "12"}, std::nullopt, {}},
        {{"--bench", "--tidy", "sheet.svg"}, "sheet.svg", {}},
        {{"a.svg", "b.svg", "c.svg", "b.svg"},
         "a.svg",
         {"[vesmarin-native] b.svg is not an option (ignored); --help lists the options\n",
          "[vesmarin-native] c.svg is not an option (ignored); --help lists the options\n"}},
        {{"sheet.svg", "capture", "shot.png"},
         "sheet.svg",
         {"[vesmarin-native] capture is not an option (ignored); did you mean --capture?\n",
          "[vesmarin-native] shot.png is not an option (ignored); --help lists the options\n"}},
        // The word after a mistyped option is its value, never a file to open.
        {{"--captur", "x.png", "y.png", "z.png"},
         "y.png",
         {"[vesmarin-native] --captur is not an option (ignored); did you mean --capture?\n",
          "[vesmarin-native] z.png is not an option (ignored); --help lists the options\n"}},
        {{"--colr", "2"}, std::nullopt, {"[vesmarin-native] --colr is not an option (ignored); did you mean --colour?\n"}},
    };
    for (const auto& c : cases) {
        Args args{"suvo"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(positional_argument(args, runtime_options(), APP_ROWS), c.positional) << testing::PrintToString(c.args);
        EXPECT_EQ(notes(c.args), c.lines) << testing::PrintToString(c.args);
    }
}

// "--name=value" is no option: the note shows it written the way the options read it.
TEST(OptionNotes, name_equals_value_gets_the_spelling_that_works) {
    const struct {
        std::string arg;
        std::string line;
    } cases[] = {
        {"--capture=x.png", "[vesmarin-native] --capture=x.png is not an option (ignored); write --capture x.png\n"},
        {"--colour=blue", "[vesmarin-native] --colour=blue is not an option (ignored); write --colour blue\n"},
        {"--stats=1", "[vesmarin-native] --stats=1 is not an option (ignored); write --stats\n"},
        {"--captur=x.png", "[vesmarin-native] --captur=x.png is not an option (ignored); did you mean --capture x.png?\n"},
        {"--nothing=1", "[vesmarin-native] --nothing=1 is not an option (ignored); --help lists the options\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(notes({c.arg}), std::vector<std::string>{c.line}) << c.arg;
}

// A value that doesn't read, or reads but leaves no picture, is named with what is
// accepted and what the run does instead; the option's effect stays as the lookup makes it.
TEST(OptionNotes, values_that_cannot_be_used_say_what_is_accepted) {
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--capture"}, "[vesmarin-native] --capture has no value after it (ignored)\n"},
        {{"--stats", "--colour"}, "[vesmarin-native] --colour has no value after it (ignored)\n"},
        {{"--size", "800X500"}, "[vesmarin-native] --size 800X500 doesn't read as WxH, such as 800x600 (using 1440x900)\n"},
        {{"--size", "0x0"},
         "[vesmarin-native] --size 0x0 has no pixels: the frame will be 1x1 (use a width and height above 0, such as 800x600)\n"},
        {{"--size", "640x-1"},
         "[vesmarin-native] --size 640x-1 has no pixels: the frame will be 1x1 (use a width and height above 0, such as 800x600)\n"},
        {{"--scale", "0"}, "[vesmarin-native] --scale 0 has no pixels: the frame will be 1x1 (use a scale above 0, such as 1 or 2)\n"},
        {{"--scale", "NaN"}, "[vesmarin-native] --scale NaN has no pixels: the frame will be 1x1 (use a scale above 0, such as 1 or 2)\n"},
        {{"--scale", "two"}, "[vesmarin-native] --scale two doesn't read as a number (using 2.0)\n"},
        {{"--present", "bogus"},
         "[vesmarin-native] --present bogus is not a present mode; the modes are fifo, mailbox, immediate (using fifo)\n"},
        {{"--latency", "-1"}, "[vesmarin-native] --latency -1 doesn't read as a whole number of 0 or more (using 2)\n"},
        {{"--warmup", "1e3"}, "[vesmarin-native] --warmup 1e3 doesn't read as a whole number of 0 or more (using 60)\n"},
        {{"--bench", "ten"}, "[vesmarin-native] --bench ten doesn't read as a frame count (the count comes from --frames, else 600)\n"},
        {{"--at", "inf"}, "[vesmarin-native] --at inf doesn't read as a finite number (using 2.0)\n"},
        {{"--fps", "sixty"}, "[vesmarin-native] --fps sixty doesn't read as a finite number (using 60)\n"},
        {{"--tolerance", "2%"}, "[vesmarin-native] --tolerance 2% doesn't read as a number (using 2.0)\n"},
        {{"--pointer", "3"}, "[vesmarin-native] --pointer 3 doesn't read as x,y, such as 400,300 (ignored)\n"},
        {{"--move", "1,2,3"}, "[vesmarin-native] --move 1,2,3 doesn't read as x0,y0,x1,y1, such as 0,0,800,500 (ignored)\n"},
        {{"--colour", "green"}, "[vesmarin-native] --colour green is not a colour; the colours are red, blue (using red)\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(notes(c.args), std::vector<std::string>{c.line}) << testing::PrintToString(c.args);
    // Values that read and can be used, including the lookup's own leniencies, say nothing.
    for (const auto& ok : std::vector<std::vector<std::string>>{
             {"--size", " 800 x 600 "}, {"--scale", "+1.5"}, {"--latency", "+0"}, {"--bench"}, {"--bench", "--frames", "9"},
             {"--at", "0"}, {"--fps", "-1"}, {"--pointer", "1, 2"}, {"--move", "0,0,1e3,.5"}, {"--present", "Immediate"}})
        EXPECT_EQ(notes(ok), std::vector<std::string>{}) << testing::PrintToString(ok);
}
