// Suvo's own options: defaults, the lookup rules, the scripted gestures, and the option
// and key tables as --help and the README show them.
#include "app/app_options.hpp"
#include "app/suvo.hpp"

#include "vesmarin/cli/help.hpp"
#include "vesmarin/cli/option_notes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using suvo::AppOptions;
using suvo::Pattern;
using suvo::read_app_options;

AppOptions read(std::vector<std::string> args) {
    args.insert(args.begin(), "suvo");  // the program path takes part like any argument
    return read_app_options(args);
}

TEST(AppOptions, defaults) {
    const AppOptions o = read({});
    EXPECT_EQ(o.pattern, Pattern::Intro);
    EXPECT_FALSE(o.pattern_named);
    EXPECT_FALSE(o.settle || o.lines || o.claims || o.clean);
    EXPECT_EQ(o.starting_palette(), std::nullopt);
    EXPECT_EQ(o.drop, std::nullopt);
    EXPECT_EQ(o.drop_frame, 1u);
    EXPECT_TRUE(o.strokes.empty());
    EXPECT_TRUE(o.stroke_frames.empty());
    EXPECT_EQ(o.scripted_gestures(true), std::nullopt);
}

TEST(AppOptions, pattern_names_follow_the_lookup_rules) {
    const struct {
        std::vector<std::string> args;
        Pattern pattern;
        bool named;
    } cases[] = {
        {{"--pattern", "stone"}, Pattern::Stone, true},
        {{"--pattern", "gel-git", "--pattern", "stone"}, Pattern::GelGit, true},  // first match wins
        {{"--pattern", "Intro"}, Pattern::Intro, false},                          // not a name
        {{"--pattern", "x", "--pattern", "stone"}, Pattern::Intro, false},        // no second try
        {{"--pattern"}, Pattern::Intro, false},                                   // last: no value
        {{"--Pattern", "stone"}, Pattern::Intro, false},
        {{"--pattern=stone"}, Pattern::Intro, false},
        {{"--pattern", "--settle"}, Pattern::Intro, false},
    };
    for (const auto& c : cases) {
        const AppOptions o = read(c.args);
        EXPECT_EQ(o.pattern, c.pattern) << testing::PrintToString(c.args);
        EXPECT_EQ(o.pattern_named, c.named) << testing::PrintToString(c.args);
    }
    // A flag counts anywhere, even where it is another option's value.
    EXPECT_TRUE(read({"--pattern", "--settle"}).settle);
}

TEST(AppOptions, palette_count_picks_the_starting_palette) {
    const struct {
        const char* value;
        std::optional<std::size_t> palette;
    } cases[] = {
        {"0", std::nullopt}, {"5", 0}, {"7", 2}, {"+7", 2}, {"4", 4}, {"4294967295", 0},
        {"-1", std::nullopt}, {"x", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
        {" 2", std::nullopt}, {"2.0", std::nullopt}, {"4294967296", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read({"--palette", c.value}).starting_palette(), c.palette) << '"' << c.value << '"';
}

TEST(AppOptions, flags) {
    const AppOptions o = read({"--lines", "--claims", "--clean", "--settle"});
    EXPECT_TRUE(o.lines && o.claims && o.clean && o.settle);
    EXPECT_FALSE(read({"--Lines", "--lines=1", "-clean"}).lines);
}

TEST(AppOptions, point_values_skip_unreadable_pieces) {
    using Point = std::optional<std::array<float, 2>>;
    const struct {
        const char* value;
        Point drop;
    } cases[] = {
        {"0.5,0.5", std::array{0.5f, 0.5f}},
        {" 0.25 , 0.75 ", std::array{0.25f, 0.75f}},  // pieces are trimmed
        {"a,0.2,0.3", std::array{0.2f, 0.3f}},         // unreadable pieces are skipped
        {"0.1,0.2,0.3", std::array{0.1f, 0.2f}},       // the first two count
        {"1e-1,,-2", std::array{0.1f, -2.0f}},
        {"0.5", std::nullopt},  // a single number is no point
        {"0.5;0.5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read({"--drop", c.value}).drop, c.drop) << '"' << c.value << '"';
}

TEST(AppOptions, stroke_needs_exactly_four_numbers) {
    using Four = std::optional<std::array<float, 4>>;
    const struct {
        const char* value;
        Four stroke;
    } cases[] = {
        {"0.1,0.5,0.9,0.5", std::array{0.1f, 0.5f, 0.9f, 0.5f}},
        {"x,0.1,0.5,0.9,0.5", std::array{0.1f, 0.5f, 0.9f, 0.5f}},
        {"0.1,0.5,0.9", std::nullopt},
        {"0.1,0.5,0.9,0.5,0.2", std::nullopt},
    };
    for (const auto& c : cases) {
        const AppOptions o = read({"--stroke", c.value});
        ASSERT_EQ(o.strokes.size(), 1u);
        EXPECT_EQ(o.strokes[0], c.stroke) << '"' << c.value << '"';
    }
}

TEST(AppOptions, frame_numbers) {
    const struct {
        std::vector<std::string> args;
        uint32_t drop_frame;
        std::array<uint32_t, 2> stroke_frames;
    } cases[] = {
        {{"--drop-frame", "12", "--stroke-frames", "10,20"}, 12, {10, 20}},
        {{"--drop-frame", "-1", "--stroke-frames", "-5,3.9"}, 1, {0, 3}},  // negatives give frame 0
        {{"--drop-frame", "x", "--stroke-frames", "5"}, 1, {1, 61}},        // unreadable: defaults
        {{"--stroke-frames", "nan,1e20"}, 1, {0, UINT32_MAX}},
        {{"--stroke-frames", "inf,-inf"}, 1, {UINT32_MAX, 0}},
    };
    for (const auto& c : cases) {
        const AppOptions o = read(c.args);
        EXPECT_EQ(o.drop_frame, c.drop_frame) << testing::PrintToString(c.args);
        const auto script = read_app_options([&] {
                                std::vector<std::string> a{"suvo", "--stroke", "0,0,1,1"};
                                a.insert(a.end(), c.args.begin(), c.args.end());
                                return a;
                            }())
                                .scripted_gestures(true);
        ASSERT_TRUE(script && script->gestures.size() == 1u);
        EXPECT_EQ(script->gestures[0].from_frame, c.stroke_frames[0]) << testing::PrintToString(c.args);
        EXPECT_EQ(script->gestures[0].to_frame, c.stroke_frames[1]) << testing::PrintToString(c.args);
    }
}

TEST(AppOptions, settling) {
    const struct {
        std::vector<std::string> args;
        bool headless, reduced_option, reduced_later;
        bool at_build, at_first_update;
    } cases[] = {
        {{}, false, false, false, false, false},                        // window: plays in real time
        {{}, true, false, false, true, false},                          // headless: complete at once
        {{}, false, true, false, true, false},                          // --reduced-motion
        {{}, false, false, true, false, true},                          // the system asks later
        {{"--pattern", "nonsense"}, true, false, false, true, false},   // an invalid name is no name
        {{"--pattern", "stone"}, true, true, true, false, false},       // a named pattern plays
        {{"--pattern", "stone", "--settle"}, false, false, false, true, false},
    };
    for (const auto& c : cases) {
        const AppOptions o = read(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args) + (c.headless ? " headless" : " window"));
        EXPECT_EQ(o.settle_at_build(c.headless, c.reduced_option), c.at_build);
        EXPECT_EQ(o.settle_at_first_update(c.headless, c.reduced_option, c.reduced_later), c.at_first_update);
    }
}

TEST(AppOptions, scripted_tap) {
    const AppOptions o = read({"--drop", "0.5,0.5"});
    EXPECT_EQ(o.scripted_gestures(false), std::nullopt) << "window runs take no script";
    const auto tap = o.scripted_gestures(true);
    ASSERT_TRUE(tap);
    EXPECT_EQ(tap->at_frame(0, 1440, 900), std::nullopt);
    EXPECT_EQ(tap->at_frame(2, 1440, 900), std::nullopt);
    const auto f = tap->at_frame(1, 1440, 900);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->position, (std::array<double, 2>{720, 450}));
    EXPECT_TRUE(f->down && f->up);
    EXPECT_FALSE(f->moved);

    // The tap wins over a drag; its frame comes from --drop-frame.
    const auto later = read({"--drop", "0.25,0.75", "--drop-frame", "4", "--stroke", "0,0,1,1"}).scripted_gestures(true);
    ASSERT_TRUE(later && later->gestures.size() == 1u);
    EXPECT_EQ(later->gestures[0].from_frame, 4u);
    EXPECT_EQ(later->gestures[0].to_frame, 4u);
    EXPECT_EQ(later->at_frame(4, 800, 600)->position, (std::array<double, 2>{200, 450}));
}

TEST(AppOptions, scripted_drag) {
    const auto drag = read({"--stroke", "0.1,0.5,0.9,0.5"}).scripted_gestures(true);
    ASSERT_TRUE(drag);
    const struct {
        uint32_t frame;
        bool present, down, moved, up;
        double x;
    } frames[] = {
        {0, false, false, false, false, 0},    {1, true, true, false, false, 144},
        {31, true, false, true, false, 720},   {61, true, false, true, true, 1296},
        {62, false, false, false, false, 0},
    };
    for (const auto& c : frames) {
        SCOPED_TRACE("frame " + std::to_string(c.frame));
        const auto f = drag->at_frame(c.frame, 1440, 900);
        ASSERT_EQ(f.has_value(), c.present);
        if (!f) continue;
        EXPECT_EQ(f->down, c.down);
        EXPECT_EQ(f->moved, c.moved);
        EXPECT_EQ(f->up, c.up);
        EXPECT_NEAR(f->position[0], c.x, 1e-3);
        EXPECT_NEAR(f->position[1], 450, 1e-3);
    }
    // Without exactly four numbers there is no drag at all.
    EXPECT_EQ(read({"--stroke", "0.1,0.5,0.9"}).scripted_gestures(true), std::nullopt);
    // One frame only: down and up together, at the start point.
    const auto single = read({"--stroke", "0.1,0.5,0.9,0.5", "--stroke-frames", "5,5"}).scripted_gestures(true);
    const auto f = single->at_frame(5, 1000, 1000);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->down && f->up);
    EXPECT_NEAR(f->position[0], 100, 1e-3);
    // Frames in reverse order never happen.
    const auto reversed = read({"--stroke", "0,0,1,1", "--stroke-frames", "9,3"}).scripted_gestures(true);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(reversed->at_frame(i, 100, 100), std::nullopt) << i;
}

// Repeated, the drags run one after another: the n-th --stroke-frames belongs to the n-th
// --stroke, a drag without frames of its own starts two frames after the one before it
// ends, and a drag that does not read is left out with its frames.
TEST(AppOptions, repeated_strokes_are_drags_one_after_another) {
    const auto script = read({"--stroke", "0,0.5,1,0.5", "--stroke-frames", "3,5", "--stroke", "1,0.2,0,0.2",
                              "--stroke", "bad", "--stroke-frames", "x", "--stroke-frames", "100,110", "--stroke",
                              "0.5,0,0.5,1"})
                            .scripted_gestures(true);
    ASSERT_TRUE(script);
    ASSERT_EQ(script->gestures.size(), 3u);
    EXPECT_EQ(script->gestures[0].from_frame, 3u);
    EXPECT_EQ(script->gestures[0].to_frame, 5u);
    EXPECT_EQ(script->gestures[1].from_frame, 7u);   // "x" does not read: after the first
    EXPECT_EQ(script->gestures[1].to_frame, 67u);
    EXPECT_EQ(script->gestures[2].from_frame, 69u);  // the third frames went with "bad"
    EXPECT_EQ(script->gestures[2].to_frame, 129u);
    struct Step {
        uint32_t frame;
        bool present, down, up;
        double x, y;
    };
    const Step steps[] = {
        {2, false, false, false, 0, 0},   {3, true, true, false, 0, 50},   {5, true, false, true, 100, 50},
        {6, false, false, false, 0, 0},   {7, true, true, false, 100, 20}, {67, true, false, true, 0, 20},
        {69, true, true, false, 50, 0},   {129, true, false, true, 50, 100}, {130, false, false, false, 0, 0},
    };
    for (const auto& c : steps) {
        SCOPED_TRACE("frame " + std::to_string(c.frame));
        const auto f = script->at_frame(c.frame, 100, 100);
        ASSERT_EQ(f.has_value(), c.present);
        if (!f) continue;
        EXPECT_EQ(f->down, c.down);
        EXPECT_EQ(f->up, c.up);
        EXPECT_NEAR(f->position[0], c.x, 1e-3);
        EXPECT_NEAR(f->position[1], c.y, 1e-3);
    }
    // An option taken as the value of the one before it starts no drag of its own.
    const AppOptions taken = read({"--stroke", "--stroke", "0,0,1,1"});
    ASSERT_EQ(taken.strokes.size(), 1u);
    EXPECT_EQ(taken.strokes[0], std::nullopt);
}

// The notes on the app's values use the app's own readers: a value is named exactly when
// read_app_options can't use it, with the names or the form it takes.
TEST(AppOptionNotes, a_value_is_named_exactly_when_the_app_cannot_read_it) {
    const struct {
        std::string option, value;
        bool reads;
        std::string tail;  // what the note says after the option and its value
    } cases[] = {
        {"--pattern", "stone", true, ""},
        {"--pattern", "marble", false,
         "is not a pattern; the patterns are intro, bouquet, gel-git, nonpareil, stone (playing intro)"},
        {"--pattern", "Intro", false,
         "is not a pattern; the patterns are intro, bouquet, gel-git, nonpareil, stone (playing intro)"},
        {"--palette", "+7", true, ""},
        {"--palette", "-1", false, "doesn't read as a whole number of 0 or more (using 0)"},
        {"--drop", "a,0.2,0.3", true, ""},
        {"--drop", "0.5", false, "doesn't read as x,y, fractions of the window such as 0.5,0.5 (ignored)"},
        {"--drop-frame", "x", false, "doesn't read as a whole number of 0 or more (using 1)"},
        {"--stroke", "0.1,0.5,0.9,0.5", true, ""},
        {"--stroke", "0.1,0.5,0.9", false,
         "doesn't read as x0,y0,x1,y1, fractions of the window such as 0.1,0.5,0.9,0.5 (ignored)"},
        {"--stroke-frames", "5,9", true, ""},
        {"--stroke-frames", "5", false, "doesn't read as a,b, two frame numbers such as 1,61 (using 1,61)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option + " " + c.value);
        const std::vector<std::string> args{"suvo", c.option, c.value};
        const AppOptions o = read_app_options(args);
        const bool read_by_app = c.option == "--pattern"      ? o.pattern_named
                                 : c.option == "--palette"    ? o.palette.has_value()
                                 : c.option == "--drop"       ? o.drop.has_value()
                                 : c.option == "--drop-frame" ? c.value == "1" || o.drop_frame != 1
                                 : c.option == "--stroke"     ? o.strokes.at(0).has_value()
                                                              : o.stroke_frames.at(0).has_value();
        EXPECT_EQ(read_by_app, c.reads);
        const auto lines = vesmarin::option_notes(args, vesmarin::runtime_options(), suvo::app_option_rows());
        if (c.reads) {
            EXPECT_TRUE(lines.empty()) << testing::PrintToString(lines);
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{"[vesmarin-native] " + c.option + " " + c.value + " " + c.tail + "\n"});
        }
    }
    // The app's names are known to the notes, and are what a near miss is pointed to.
    const std::vector<std::string> args{"suvo", "--palete", "2", "--pattern=stone", "--settle", "--clean"};
    EXPECT_EQ(vesmarin::option_notes(args, vesmarin::runtime_options(), suvo::app_option_rows()),
              (std::vector<std::string>{
                  "[vesmarin-native] --palete is not an option (ignored); did you mean --palette?\n",
                  "[vesmarin-native] --pattern=stone is not an option (ignored); write --pattern stone\n"}));
}

}  // namespace

// "--clean" reaches the app's configuration: the brand block is left out with it and
// kept without it, wherever the flag stands.
TEST(AppConfig, clean_leaves_out_the_brand_block) {
    const struct {
        std::vector<std::string> args;
        bool brand;
    } cases[] = {
        {{"suvo"}, true},
        {{"suvo", "--clean"}, false},
        {{"suvo", "--capture", "--clean"}, false},
        {{"suvo", "--Clean", "--clean=1"}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(suvo::app_config(c.args).brand.has_value(), c.brand) << testing::PrintToString(c.args);
}

// The README's Keys section is the table --help ends with, word for word: the app's keys,
// then those the runtime answers itself.
TEST(Help, the_readme_and_help_show_the_keys) {
    std::ifstream file(SUVO_SOURCE_DIR "/README.md");
    std::stringstream readme;
    readme << file.rdbuf();
    const vesmarin::AppConfig config = suvo::app_config({"suvo"});
    const std::string keys = vesmarin::keys_text(config);
    EXPECT_NE(readme.str().find("## Keys\n\n" + keys + "\n"), std::string::npos)
        << "The README's Keys section should read, up to the next paragraph:\n"
        << keys;
    const std::string help = vesmarin::help_text(config, "suvo");
    EXPECT_EQ(help.substr(help.size() - keys.size() - 8), "\nKeys:\n\n" + keys);
    for (const char* key : {"| click |", "| hold |", "| drag |", "| Space |", "| D, Delete, Backspace |", "| F |",
                            "| Tab, Shift+Tab |", "| Enter, Space |", "| Escape |", "| Ctrl+Q |"})
        EXPECT_NE(keys.find(key), std::string::npos) << key;
}

// The README's Options section is the text --help prints after its usage line, word for
// word: both come from the option tables in the code.
TEST(Help, the_readme_shows_the_option_tables_of_help) {
    std::ifstream file(SUVO_SOURCE_DIR "/README.md");
    std::stringstream readme;
    readme << file.rdbuf();
    const std::string text = vesmarin::options_text(suvo::app_config({"suvo"}));
    EXPECT_NE(readme.str().find("## Options\n\n" + text + "\n"), std::string::npos)
        << "The README's Options section should read, up to the next paragraph:\n"
        << text;
    EXPECT_NE(text.find("Suvo's own options:\n\n| Option | Argument | Default | Effect |\n"), std::string::npos);
    for (const auto& row : suvo::app_option_rows())
        EXPECT_NE(text.find("| `" + std::string(row.name) + "` |"), std::string::npos) << row.name;
}
