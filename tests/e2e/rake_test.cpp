// A rake by script: many fast pulls back and forth over a settled tray at a low frame
// rate, the sheet's contours checked for crossings afterwards (--stats with --svg). Each
// frame's pull is run as several steps, and with --stats those steps share one pair of
// timestamps.
#include <gtest/gtest.h>

#include "program.hpp"
#include "scoped.hpp"

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct CrossingLine {
    unsigned self = 0;
    unsigned long long pairs = 0, segments = 0;
};

std::optional<CrossingLine> crossing_line(const std::string& err) {
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        CrossingLine c;
        if (std::sscanf(line.c_str(),
                        "[stats] crossings: %u self-crossing contours, %llu crossing pairs, %llu crossing segments",
                        &c.self, &c.pairs, &c.segments) == 3)
            return c;
    }
    return std::nullopt;
}

// `pulls` strokes across the middle of the tray, each over four frames at 2 frames a
// second, alternately left to right and back, one row below the other.
std::vector<std::string> rake(int pulls) {
    std::vector<std::string> args;
    int frame = 2;
    for (int i = 0; i < pulls; ++i) {
        const double y = 0.1 + 0.8 * i / (pulls - 1);
        const double a = i % 2 ? 0.7 : 0.3, b = i % 2 ? 0.3 : 0.7;
        char stroke[64], frames[32];
        std::snprintf(stroke, sizeof stroke, "%.2f,%.4f,%.2f,%.4f", a, y, b, y);
        std::snprintf(frames, sizeof frames, "%d,%d", frame, frame + 3);
        args.insert(args.end(), {"--stroke", stroke, "--stroke-frames", frames});
        frame += 5;
    }
    args.insert(args.end(), {"--at", std::to_string((frame + 40) / 2)});
    return args;
}

// No contour crosses itself or another by more than a quarter pixel. Splitting on length
// alone left 38 contours crossing themselves and 2,600 crossing segments here; splitting
// on bends too, but not at sharp corners, left 15 crossing segments (at 320x200), most of
// them at the tips of tongues that drops had pressed thin.
TEST(Rake, fast_pulls_at_a_low_frame_rate_leave_no_crossing_contour) {
    testkit::TempDir dir("suvo-rake");
    ASSERT_FALSE(dir.path.empty());
    std::vector<std::string> args = {"--pattern", "stone", "--settle", "--size", "320x200", "--scale", "1",
                                     "--fps", "2", "--capture", "rake.png", "--svg", "rake.svg", "--stats"};
    const std::vector<std::string> strokes = rake(24);
    args.insert(args.end(), strokes.begin(), strokes.end());
    const testkit::Outcome run = testkit::run_suvo(dir.path, args, "rake", 600);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto found = crossing_line(run.err);
    ASSERT_TRUE(found) << run.err;
    EXPECT_EQ(found->self, 0u);
    EXPECT_EQ(found->pairs, 0u);
}

// Drops alone press contours into shells whose tips turn sharply. At this small size a
// segment is long against those tips, and the settled pattern had eleven crossing
// segments before sharp corners were split.
TEST(Rake, a_settled_pattern_at_a_small_size_has_no_crossing_contour) {
    testkit::TempDir dir("suvo-settled");
    ASSERT_FALSE(dir.path.empty());
    const testkit::Outcome run =
        testkit::run_suvo(dir.path,
                          {"--pattern", "stone", "--settle", "--size", "160x100", "--scale", "1", "--capture",
                           "stone.png", "--svg", "stone.svg", "--stats"},
                          "settled", 300);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto found = crossing_line(run.err);
    ASSERT_TRUE(found) << run.err;
    EXPECT_EQ(found->self, 0u);
    EXPECT_EQ(found->pairs, 0u);
}

}  // namespace
