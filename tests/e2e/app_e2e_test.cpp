// The whole program, end to end, in headless captures on the machine's GPU (lavapipe in
// CI): the app's own options (pattern, settle, palette, lines, a scripted tap and drag)
// seen in the pictures it saves.
//
// Every run names its pattern (an unnamed one would settle "intro" first, which takes
// minutes), uses a small frame and few frames: on lavapipe each simulated frame costs
// about half a second whatever its size. Only one run settles a pattern.
#include "app/suvo.hpp"
#include "vesmarin/cli/help.hpp"
#include "vesmarin/offscreen/images.hpp"

#include <gtest/gtest.h>

#include "program.hpp"
#include "scoped.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Rgb = std::array<int, 3>;

// The first palette's base and inks, as the program's table gives them.
constexpr Rgb OTTOMAN_BASE{0xec, 0xe3, 0xcf};
constexpr std::array<Rgb, 5> OTTOMAN_INKS{{
    {0x2f, 0x47, 0x66},
    {0xb5, 0x67, 0x5b},
    {0x87, 0x97, 0x6b},
    {0x5d, 0x45, 0x35},
    {0xd3, 0xa4, 0x47},
}};
// Bases of the five palettes, in index order.
constexpr std::array<Rgb, 5> BASES{{
    {0xec, 0xe3, 0xcf},  // Ottoman
    {0xf2, 0xef, 0xe8},  // Rose
    {0xe9, 0xdf, 0xc4},  // Saffron
    {0xef, 0xe9, 0xdc},  // Indigo
    {0x2a, 0x1d, 0x2c},  // Ember
}};

// Largest channel difference.
int distance(const Rgb& a, const Rgb& b) {
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

// Which of the first palette's colours a pixel shows: 0 for the base, k + 1 for ink k.
size_t nearest_colour(const Rgb& p) {
    size_t best = 0;
    int best_distance = distance(p, OTTOMAN_BASE);
    for (size_t k = 0; k < OTTOMAN_INKS.size(); ++k)
        if (int d = distance(p, OTTOMAN_INKS[k]); d < best_distance) best = k + 1, best_distance = d;
    return best;
}

// A pixel this far from the base colour is ink; the paper look (speckle, mottle,
// vignette, sheen) keeps the bare tray within about a dozen levels of it.
constexpr int INK_DISTANCE = 40;

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;

    Rgb at(uint32_t x, uint32_t y) const {
        const size_t i = (static_cast<size_t>(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
    // Where the interface (logo, e-mail item, legend) may draw in the frames below, whose
    // logical size is ten times their render size: a few pixels in three corners.
    bool interface(uint32_t x, uint32_t y) const {
        return (y < 6 && (x < 15 || x + 17 >= width)) || (x < 26 && y + 30 >= height);
    }
    size_t tray_pixels() const {
        size_t n = 0;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) n += !interface(x, y);
        return n;
    }
    bool is_ink(uint32_t x, uint32_t y, const Rgb& base = OTTOMAN_BASE) const {
        return !interface(x, y) && distance(at(x, y), base) > INK_DISTANCE;
    }
    size_t ink_pixels(const Rgb& base = OTTOMAN_BASE) const {
        size_t n = 0;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) n += is_ink(x, y, base);
        return n;
    }
    std::array<double, 3> mean() const {
        std::array<double, 3> m{};
        size_t n = 0;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                if (interface(x, y)) continue;
                const Rgb p = at(x, y);
                for (int c = 0; c < 3; ++c) m[c] += p[c];
                ++n;
            }
        for (double& v : m) v /= double(std::max<size_t>(n, 1));
        return m;
    }
    bool same_pixels(const Picture& other) const {
        return width == other.width && height == other.height && rgba == other.rgba;
    }
};

// Mean absolute channel difference of two pictures over the rows [y0, y1).
double row_difference(const Picture& a, const Picture& b, uint32_t y0, uint32_t y1) {
    double sum = 0;
    size_t n = 0;
    for (uint32_t y = y0; y < y1 && y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x, ++n) {
            const Rgb p = a.at(x, y), q = b.at(x, y);
            for (int c = 0; c < 3; ++c) sum += std::abs(p[c] - q[c]);
        }
    return n ? sum / (3.0 * n) : 0.0;
}

using testkit::ScopedEnv;
using testkit::slurp;

class Headless : public testing::Test {
protected:
    void SetUp() override {
        dir = testkit::fresh_test_folder("suvo-e2e");
    }
    // The pictures of a failed test stay behind to be looked at.
    void TearDown() override {
        if (HasFailure()) std::fprintf(stderr, "pictures kept in %s\n", dir.c_str());
        else fs::remove_all(dir);
    }

    // Runs a capture to `name`.png with the given options and reads the picture back;
    // an empty picture (and a test failure) when the run fails.
    Picture capture(const std::string& name, const std::vector<std::string>& options) {
        const std::string png = name + ".png";
        std::vector<std::string> args{"--capture", png};
        args.insert(args.end(), options.begin(), options.end());
        const testkit::Outcome run = testkit::run_suvo(dir, args, name);
        std::string cmd = "suvo";
        for (const auto& a : args) cmd += " " + a;
        EXPECT_EQ(run.status, 0) << cmd << "\n" << run.err;
        EXPECT_EQ(run.out, std::string("[capture] ").append(png).append("\n"));
        auto image = vesmarin::read_image((dir / png).string());
        EXPECT_TRUE(image.has_value()) << "no picture from " << cmd;
        if (!image) return {};
        return {image->width, image->height, std::move(image->rgba)};
    }

    fs::path dir;
};

// Small frames for every run; 160x100 where a drop must span a few pixels. The logical
// size is ten times the render size, so the interface (laid out in logical pixels) keeps
// to a few pixels of the corners and leaves the tray to be looked at.
const std::vector<std::string> TINY{"--size", "960x600", "--scale", "0.1"};
const std::vector<std::string> SMALL{"--size", "1600x1000", "--scale", "0.1"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// "--settle" plays the whole pattern before the first frame: frame 0 of a settled
// "stone" is covered with the first palette's inks (slots 0, 1, 2 and 4, those of its
// ground layers, in that order), while frame 0 of the same pattern played in time is
// bare tray.
TEST_F(Headless, settle_completes_the_pattern_before_the_first_frame) {
    const Picture bare = capture("bare", TINY + std::vector<std::string>{"--pattern", "stone", "--at", "0"});
    ASSERT_FALSE(bare.rgba.empty());
    EXPECT_EQ(bare.ink_pixels(), 0u);
    for (uint32_t y = 0; y < bare.height; ++y)
        for (uint32_t x = 0; x < bare.width; ++x)
            if (!bare.interface(x, y)) ASSERT_LE(distance(bare.at(x, y), OTTOMAN_BASE), 30) << x << "," << y;

    const Picture settled = capture("settled", TINY + std::vector<std::string>{"--pattern", "stone", "--settle", "--at", "0"});
    ASSERT_FALSE(settled.rgba.empty());
    const size_t pixels = settled.tray_pixels();
    EXPECT_GT(settled.ink_pixels(), pixels * 8 / 10) << "a settled stone pattern leaves little bare tray";

    // Later drops squeeze the earlier layers into rims and slivers, so the last layer's
    // ink (slot 4, gold, the most drops) covers most of the tray, two earlier ones show
    // plainly, and slot 3, which no layer uses, only in the soft edges between others.
    std::array<size_t, 6> share{};
    for (uint32_t y = 0; y < settled.height; ++y)
        for (uint32_t x = 0; x < settled.width; ++x)
            if (!settled.interface(x, y)) share[nearest_colour(settled.at(x, y))]++;
    auto share_of = [&](size_t slot) { return share[slot + 1]; };
    EXPECT_GT(share_of(4), pixels / 2);
    EXPECT_GT(share_of(1), pixels / 25);
    EXPECT_GT(share_of(2), pixels / 25);
    EXPECT_GT(share_of(0), 0u);
    EXPECT_LT(share_of(3), pixels / 100);
}

// "--palette N" chooses palette N mod 5 after the pattern is made; 0, and what does not
// read as a count, keep the first. The bare tray shows the chosen palette's base.
TEST_F(Headless, palette_option_chooses_the_tray_colour) {
    struct Case {
        std::vector<std::string> option;
        size_t palette;
    };
    const Case cases[] = {
        {{}, 0},
        {{"--palette", "0"}, 0},
        {{"--palette", "5"}, 0},
        {{"--palette", "-1"}, 0},
        {{"--palette", "4"}, 4},
        {{"--palette", "7"}, 2},
        {{"--palette", "+3"}, 3},
    };
    std::optional<Picture> first;
    int index = 0;
    for (const Case& c : cases) {
        const std::string label = c.option.empty() ? "none" : c.option[1];
        const Picture p = capture("palette" + std::to_string(index++),
                                  TINY + std::vector<std::string>{"--pattern", "stone", "--at", "0"} + c.option);
        ASSERT_FALSE(p.rgba.empty()) << label;
        const auto m = p.mean();
        const Rgb mean{int(std::lround(m[0])), int(std::lround(m[1])), int(std::lround(m[2]))};
        size_t nearest = 0;
        for (size_t k = 1; k < BASES.size(); ++k)
            if (distance(mean, BASES[k]) < distance(mean, BASES[nearest])) nearest = k;
        EXPECT_EQ(nearest, c.palette) << "--palette " << label << ": mean " << mean[0] << "," << mean[1] << "," << mean[2];
        // The paper's sheen lifts the dark tray a little more than the light ones.
        EXPECT_LE(distance(mean, BASES[c.palette]), 20) << "--palette " << label;
        if (c.palette == 4) {
            EXPECT_LT((m[0] + m[1] + m[2]) / 3, 80) << "Ember's tray is dark";
        }
        // Keeping the first palette means the very same picture.
        if (c.palette == 0) {
            if (!first) first = p;
            else EXPECT_TRUE(p.same_pixels(*first)) << "--palette " << label;
        }
    }
}

// "--drop x,y" taps at that fraction of the window at frame 1: a drop of the palette's
// first ink grows there. The tap comes before the pattern's first drop and interrupts
// it, so the rest of the tray stays bare.
TEST_F(Headless, a_scripted_tap_drops_the_first_ink_where_it_taps) {
    struct Case {
        std::string point;
        double x, y;  // fractions of the frame
    };
    const Case cases[] = {{"0.5,0.5", 0.5, 0.5}, {"0.25,0.3", 0.25, 0.3}};
    int index = 0;
    for (const Case& c : cases) {
        const Picture p = capture("tap" + std::to_string(index++),
                                  SMALL + std::vector<std::string>{"--pattern", "stone", "--drop", c.point, "--at", "0.4"});
        ASSERT_FALSE(p.rgba.empty()) << c.point;
        const double cx = c.x * p.width, cy = c.y * p.height;  // pixel coordinates of the tap
        double sx = 0, sy = 0;
        size_t n = 0, stray = 0;
        for (uint32_t y = 0; y < p.height; ++y)
            for (uint32_t x = 0; x < p.width; ++x) {
                if (!p.is_ink(x, y)) continue;
                sx += x + 0.5, sy += y + 0.5, ++n;
                if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) > 9.0) ++stray;
            }
        // 24 frames of growth open the drop to about 0.05 world units: 5 pixels here.
        ASSERT_GT(n, size_t(std::lround(M_PI * 3 * 3))) << c.point << ": no drop";
        EXPECT_LT(n, size_t(std::lround(M_PI * 7 * 7))) << c.point;
        EXPECT_EQ(stray, 0u) << c.point << ": ink away from the tap";
        EXPECT_NEAR(sx / n, cx, 1.0) << c.point;
        EXPECT_NEAR(sy / n, cy, 1.0) << c.point;
        const Rgb centre = p.at(uint32_t(cx), uint32_t(cy));
        // The paper's sheen lifts dark ink by a few tens of levels where it glows.
        EXPECT_EQ(nearest_colour(centre), 1u) << c.point << ": centre " << centre[0] << "," << centre[1] << "," << centre[2];
        EXPECT_LE(distance(centre, OTTOMAN_INKS[0]), 35) << c.point;
    }
}

// "--stroke" drags the pointer across the tray and combs the ink on its way: compared
// with the same drag far above the tray (the same press, so the pattern stops at the same
// frame), the pictures differ only in a band around the stroke's row, and the ink there
// is carried in the stroke's direction. The row is the one of the middle half that
// crosses the most ink, so that there is something to comb.
TEST_F(Headless, a_scripted_stroke_combs_a_band_along_its_row) {
    // The pattern lays drops for 19 frames; the drag runs from frame 20 to frame 30. The
    // ink follows the pointer with a lag (each piece of the drag hands on 1 - exp(-2.4 dt)
    // of its motion a frame), so the capture waits 36 frames more.
    const std::vector<std::string> common =
        SMALL + std::vector<std::string>{"--pattern", "stone", "--stroke-frames", "20,30", "--at", "1.1"};
    const Picture away = capture("away", common + std::vector<std::string>{"--stroke", "0.1,-1,0.9,-1"});
    ASSERT_FALSE(away.rgba.empty());
    const uint32_t w = away.width, h = away.height;

    auto ink_in_row = [&](const Picture& p, uint32_t y) {
        size_t n = 0;
        for (uint32_t x = w / 10; x < w * 9 / 10; ++x) n += p.is_ink(x, y);
        return n;
    };
    uint32_t row = h / 4;
    for (uint32_t y = h / 4; y < h * 3 / 4; ++y)
        if (ink_in_row(away, y) > ink_in_row(away, row)) row = y;
    ASSERT_GT(ink_in_row(away, row), w / 10) << "too little ink to comb";

    char stroke[64];
    std::snprintf(stroke, sizeof stroke, "0.1,%.4f,0.9,%.4f", (row + 0.5) / h, (row + 0.5) / h);
    const Picture combed = capture("combed", common + std::vector<std::string>{"--stroke", stroke});
    ASSERT_FALSE(combed.rgba.empty());

    // The stylus moves ink within a few of its widths (0.02 world units) of its path.
    const uint32_t band = h / 10;
    const double inside = row_difference(combed, away, row - band, row + band + 1);
    // Rows farther than this from the stroke keep their ink; only the paper's faint
    // streaks, which follow the nearest ink edge, may shift by a level here and there.
    const uint32_t far = h * 3 / 10;
    double outside = 0;
    uint32_t outside_rows = 0;
    for (uint32_t y = 0; y < h; ++y)
        if (y + far < row || y > row + far) outside += row_difference(combed, away, y, y + 1), ++outside_rows;
    ASSERT_GT(outside_rows, 0u);
    outside /= outside_rows;
    EXPECT_GT(inside, 3.0) << "stroke along row " << row << " barely changed it";
    EXPECT_LT(outside, 0.25) << "rows far from the stroke changed";
    EXPECT_GT(inside, 20 * outside);

    // The stylus carries the ink on its path forwards (the flow turns back only beside
    // it): after a rightward stroke the ink on the stroke's own rows sits farther right.
    auto ink_x = [&](const Picture& p) {
        double sum = 0;
        size_t n = 0;
        for (uint32_t y = row - 1; y <= row + 1; ++y)
            for (uint32_t x = 0; x < w; ++x)
                if (p.is_ink(x, y)) sum += x, ++n;
        return n ? sum / n : 0.0;
    };
    EXPECT_GT(ink_x(combed), ink_x(away) + 2.0);
}

// "--lines" blackens the pixels along every contour and leaves the rest of the picture
// as it was.
TEST_F(Headless, lines_darken_the_contours_only) {
    const std::vector<std::string> scene = SMALL + std::vector<std::string>{"--pattern", "stone", "--at", "0.15"};
    const Picture plain = capture("plain", scene);
    const Picture lined = capture("lined", scene + std::vector<std::string>{"--lines"});
    ASSERT_FALSE(plain.rgba.empty());
    ASSERT_FALSE(lined.rgba.empty());
    ASSERT_GT(plain.ink_pixels(), 20u) << "no drops yet to draw lines around";

    auto brightness = [](const Rgb& c) { return (c[0] + c[1] + c[2]) / 3; };
    size_t black = 0, moved_far_from_ink = 0;
    int darkest_plain = 255;
    for (uint32_t y = 0; y < plain.height; ++y)
        for (uint32_t x = 0; x < plain.width; ++x) {
            if (!plain.interface(x, y)) darkest_plain = std::min(darkest_plain, brightness(plain.at(x, y)));
            black += brightness(lined.at(x, y)) < 25;
            // A pixel with no ink within two pixels lies well away from any contour.
            bool near_ink = false;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int nx = int(x) + dx, ny = int(y) + dy;
                    if (nx >= 0 && ny >= 0 && nx < int(plain.width) && ny < int(plain.height))
                        near_ink = near_ink || distance(plain.at(nx, ny), OTTOMAN_BASE) > 12;
                }
            if (!near_ink && plain.at(x, y) != lined.at(x, y)) ++moved_far_from_ink;
        }
    EXPECT_GT(darkest_plain, 35) << "without lines nothing is near black";
    EXPECT_GT(black, 20u) << "with lines the contours are drawn near black";
    EXPECT_EQ(moved_far_from_ink, 0u);
}

// The same command gives the same picture, byte for byte: pattern drops, the press that
// interrupts them, combing and refinement all run the same way every time.
TEST_F(Headless, the_same_command_gives_the_same_picture) {
    const std::vector<std::string> command =
        TINY + std::vector<std::string>{"--pattern", "gel-git", "--stroke", "0.2,0.3,0.8,0.7", "--stroke-frames", "8,16",
                                        "--at", "0.3"};
    const Picture once = capture("once", command);
    const Picture again = capture("again", command);
    ASSERT_FALSE(once.rgba.empty());
    EXPECT_GT(once.ink_pixels(), 30u) << "a picture worth comparing has ink";
    EXPECT_TRUE(once.same_pixels(again));
}

// "--help" prints the usage line and the option tables, "--version" the program's and
// wgpu-native's versions, both on standard output with status 0, and neither makes a
// window or a GPU: they answer on a machine with neither a display nor a GPU driver, and
// --help wins over a capture that would need both.
TEST_F(Headless, help_and_version_answer_without_a_display_or_gpu) {
    ScopedEnv none{{"DISPLAY", nullptr},
                   {"WAYLAND_DISPLAY", nullptr},
                   {"VK_ICD_FILENAMES", "/nonexistent.json"},
                   {"__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent.json"},
                   {"LIBGL_DRIVERS_PATH", "/nonexistent"}};
    const std::string help = vesmarin::help_text(suvo::app_config({"suvo"}), "suvo");
    for (const auto& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"--capture", "h.png", "--help"},
                             std::vector<std::string>{"--version", "--help"}}) {
        const testkit::Outcome r = testkit::run_suvo(dir, args, "help", 60);
        SCOPED_TRACE(testing::PrintToString(args));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, help);
        EXPECT_EQ(r.err, "");
    }
    // The usage line, what Suvo is, then the tables.
    EXPECT_EQ(help.rfind("Usage: suvo [options] [sheet.svg]\n\nSuvo is a paper-marbling toy.", 0), 0u) << help;
    EXPECT_NE(help.find(".\n\nOptions are looked up by name;"), std::string::npos) << help;
    EXPECT_FALSE(fs::exists(dir / "h.png"));

    const testkit::Outcome v = testkit::run_suvo(dir, {"--version"}, "version", 60);
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_TRUE(std::regex_match(v.out, std::regex("Suvo 0\\.1\\.0\nwgpu-native [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << v.out;
    EXPECT_EQ(v.err, "");
}
