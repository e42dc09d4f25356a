// The marbler's tools scripted offscreen (--tool, --tool-size, --ink): a spray lands drops of
// the chosen ink inside its disc, and combs pulled through a settled tray leave contours
// that never cross (--stats with --svg counts them).
#include "vesmarin/offscreen/images.hpp"

#include <gtest/gtest.h>

#include "program.hpp"
#include "scoped.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Rgb = std::array<int, 3>;

int distance(const uint8_t* p, const Rgb& c) {
    return std::max({std::abs(p[0] - c[0]), std::abs(p[1] - c[1]), std::abs(p[2] - c[2])});
}

// The first palette's base and inks, as the palette table writes them.
constexpr Rgb OTTOMAN_BASE{0xec, 0xe3, 0xcf};
constexpr std::array<Rgb, 5> OTTOMAN_INKS{{{0x2f, 0x47, 0x66}, {0xb5, 0x67, 0x5b}, {0x87, 0x97, 0x6b},
                                           {0x5d, 0x45, 0x35}, {0xd3, 0xa4, 0x47}}};

// A click with the spray at the middle of a 640 x 400 frame: a burst of small drops, every
// one of the chosen ink (the third), landing inside the disc of 0.08 around the click (32
// pixels here). Each drop pushes those before it outwards, so the ink reaches at most as far
// as the disc grown by the area of eight of the largest drops, plus one drop's radius:
// sqrt(0.08^2 + 8 x 0.03^2) + 0.03 = 0.147 (59 pixels); and it lies around the click.
TEST(ToolsCapture, a_spray_click_lands_drops_of_the_chosen_ink_inside_its_disc) {
    testkit::TempDir dir("suvo-spray");
    ASSERT_FALSE(dir.path.empty());
    const testkit::Outcome run =
        testkit::run_suvo(dir.path,
                          {"--pattern", "stone", "--size", "640x400", "--scale", "1", "--tool", "spray", "--ink", "2",
                           "--drop", "0.5,0.5", "--at", "1.5", "--capture", "spray.png", "--clean"},
                          "spray", 300);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto image = vesmarin::read_image((dir.path / "spray.png").string());
    ASSERT_TRUE(image);
    size_t ink = 0, chosen = 0, outside = 0;
    double sx = 0.0, sy = 0.0;
    for (uint32_t y = 0; y < image->height; ++y)
        for (uint32_t x = 0; x < image->width; ++x) {
            // The tray right of the legend.
            if (x < 260) continue;
            const uint8_t* p = &image->rgba[(size_t(y) * image->width + x) * 4];
            if (distance(p, OTTOMAN_BASE) <= 40) continue;
            ++ink;
            sx += x + 0.5;
            sy += y + 0.5;
            size_t nearest = 0;
            for (size_t k = 1; k < OTTOMAN_INKS.size(); ++k)
                if (distance(p, OTTOMAN_INKS[k]) < distance(p, OTTOMAN_INKS[nearest])) nearest = k;
            chosen += nearest == 2;
            if (std::hypot(x + 0.5 - 320.0, y + 0.5 - 200.0) > 0.147 * 400 + 2) ++outside;
        }
    ASSERT_GT(ink, 200u) << "no spray";
    EXPECT_NEAR(sx / ink, 320.0, 12.0);
    EXPECT_NEAR(sy / ink, 200.0, 12.0);
    EXPECT_EQ(outside, 0u) << "ink beyond the spray's disc";
    EXPECT_GT(chosen, ink * 9 / 10) << "ink other than the chosen one";
}

struct CrossingLine {
    unsigned self = 0;
    unsigned long long pairs = 0;
};

std::optional<CrossingLine> crossing_line(const std::string& err) {
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        CrossingLine c;
        if (std::sscanf(line.c_str(), "[stats] crossings: %u self-crossing contours, %llu crossing pairs", &c.self,
                        &c.pairs) == 2)
            return c;
    }
    return std::nullopt;
}

// A comb pulled across a settled stone and back, and a wave pulled down through it: no
// contour crosses itself or another by more than a quarter pixel.
TEST(ToolsCapture, comb_and_wave_pulls_leave_no_crossing_contour) {
    struct Case {
        const char* tool;
        std::vector<std::string> strokes;
    };
    const Case cases[] = {
        {"comb", {"--stroke", "0.05,0.5,0.95,0.5", "--stroke-frames", "2,40", "--stroke", "0.95,0.52,0.05,0.52",
                  "--stroke-frames", "42,80"}},
        {"wave", {"--stroke", "0.5,0.05,0.5,0.95", "--stroke-frames", "2,60"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        testkit::TempDir dir("suvo-comb");
        ASSERT_FALSE(dir.path.empty());
        std::vector<std::string> args{"--pattern", "stone", "--settle", "--size", "320x200", "--scale", "1",
                                      "--tool", c.tool, "--at", "2", "--capture", "comb.png", "--svg", "comb.svg",
                                      "--stats"};
        args.insert(args.end(), c.strokes.begin(), c.strokes.end());
        const testkit::Outcome run = testkit::run_suvo(dir.path, args, c.tool, 600);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto found = crossing_line(run.err);
        ASSERT_TRUE(found) << run.err;
        EXPECT_EQ(found->self, 0u);
        EXPECT_EQ(found->pairs, 0u);
    }
}

// A spray dragged across a bare tray: dozens of small drops pushing each other, and not one
// contour crossing another.
TEST(ToolsCapture, a_spray_drag_leaves_no_crossing_contour) {
    testkit::TempDir dir("suvo-spray-drag");
    ASSERT_FALSE(dir.path.empty());
    const testkit::Outcome run = testkit::run_suvo(
        dir.path,
        {"--pattern", "stone", "--size", "320x200", "--scale", "1", "--tool", "spray", "--stroke", "0.3,0.3,0.7,0.7",
         "--stroke-frames", "2,100", "--at", "3", "--capture", "spray.png", "--svg", "spray.svg", "--stats"},
        "spray", 300);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto found = crossing_line(run.err);
    ASSERT_TRUE(found) << run.err;
    EXPECT_EQ(found->self, 0u);
    EXPECT_EQ(found->pairs, 0u);
    EXPECT_GT(testkit::slurp(dir.path / "spray.svg").size(), 2000u) << "no drops";
}

}  // namespace
