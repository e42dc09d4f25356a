// The window's render scale while the picture moves: frame times in, shares out. Frames
// are simulated as a fixed part plus a part that grows with the pixels drawn.
#include "vesmarin/window/render_scale.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

using vesmarin::RenderScale;
using vesmarin::RenderScaleSettings;

namespace {

const double FLOOR = RenderScaleSettings{}.floor;

// A GPU: a frame at share s costs fixed + full * s^2 milliseconds.
struct Machine {
    double fixed = 0.0;
    double full = 0.0;
    double frame(double share) const { return fixed + full * share * share; }
};

// Runs `frames` moving frames; the shares drawn, in order.
std::vector<double> run(RenderScale& scale, const Machine& machine, int frames) {
    std::vector<double> shares;
    for (int i = 0; i < frames; ++i) {
        double s = scale.share(true);
        shares.push_back(s);
        scale.measured(machine.frame(s));
    }
    return shares;
}

struct ConvergeCase {
    const char* name;
    Machine machine;
    double least;  // the settled share lies in [least, most]
    double most;
};

void PrintTo(const ConvergeCase& c, std::ostream* os) { *os << c.name; }

class Converges : public testing::TestWithParam<ConvergeCase> {};

}  // namespace

// The share settles where a frame fits the target (33 ms) without running far under it,
// and then holds: no swinging between sizes frame after frame.
TEST_P(Converges, settles_where_frames_fit_and_stays) {
    const auto& c = GetParam();
    RenderScale scale;
    auto shares = run(scale, c.machine, 300);
    const double settled = shares.back();
    EXPECT_GE(settled, c.least);
    EXPECT_LE(settled, c.most);
    // The last 200 frames keep one share.
    std::set<double> late(shares.end() - 200, shares.end());
    EXPECT_EQ(late.size(), 1u);
    // Whole steps of 1/32, within the floor and the full size.
    for (double s : shares) {
        EXPECT_GE(s, FLOOR);
        EXPECT_LE(s, 1.0);
        EXPECT_NEAR(s * 32.0, std::round(s * 32.0), 1e-9);
    }
    // Drawn smaller, a frame fits the target unless even the floor cannot.
    if (settled < 1.0 && settled > FLOOR) EXPECT_LE(c.machine.frame(settled), 1000.0 / 30.0 * 1.15);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, Converges,
    testing::Values(
        // Fast enough at full size: never drawn smaller.
        ConvergeCase{"fast_gpu", {2.0, 10.0}, 1.0, 1.0},
        // A software GPU in a dense scene: 300 ms a full frame, 10 ms that never shrink.
        ConvergeCase{"software_gpu", {10.0, 300.0}, 0.25, 0.28125},
        // Twice the budget: about 1/sqrt(2) of each side.
        ConvergeCase{"twice_too_slow", {0.0, 66.0}, 0.6, 0.72},
        // So slow that even the floor misses the target: the floor, and no lower.
        ConvergeCase{"slower_than_the_floor", {0.0, 5000.0}, FLOOR, FLOOR}),
    [](const auto& info) { return std::string(info.param.name); });

// The moment the picture rests the next frame is full size; the next motion resumes at the
// share the last one ended with, not at the full size (which would cost a slow frame).
TEST(RenderScale, rest_draws_full_size_and_motion_resumes_where_it_was) {
    RenderScale scale;
    Machine slow{10.0, 500.0};
    auto shares = run(scale, slow, 100);
    const double moving = shares.back();
    ASSERT_LT(moving, 0.5);
    EXPECT_EQ(scale.share(false), 1.0);
    scale.measured(slow.frame(1.0));
    EXPECT_EQ(scale.share(false), 1.0);
    scale.measured(slow.frame(1.0));
    EXPECT_EQ(scale.share(true), moving);
}

// A machine that gets faster (another program stops) lets the share rise, a few steps at a
// time; one that gets slower makes it fall at once.
TEST(RenderScale, follows_a_machine_that_changes_speed) {
    RenderScale scale;
    auto slow = run(scale, {0.0, 300.0}, 100);
    const double slow_share = slow.back();
    auto faster = run(scale, {0.0, 60.0}, 200);
    EXPECT_GT(faster.back(), slow_share);
    for (size_t i = 1; i < faster.size(); ++i) EXPECT_LE(faster[i] - faster[i - 1], 4.0 / 32.0 + 1e-9) << i;
    auto slower = run(scale, {0.0, 600.0}, 3);
    EXPECT_LT(slower[1], faster.back()) << "one slow frame is enough to fall";
}

// Pauses (a stall, a window being dragged) and nonsense are not frame costs.
TEST(RenderScale, pauses_and_nonsense_times_are_ignored) {
    RenderScale scale;
    run(scale, {0.0, 20.0}, 50);
    ASSERT_EQ(scale.share(true), 1.0);
    for (double t : {60000.0, -1.0, 0.0, std::nan("")}) {
        scale.share(true);
        scale.measured(t);
    }
    EXPECT_EQ(scale.share(true), 1.0);
}

// Settings out of range fall back to sound ones instead of dividing by zero.
TEST(RenderScale, unusable_settings_fall_back) {
    RenderScaleSettings s;
    s.step = 0.0;
    s.target_ms = -5.0;
    s.floor = 3.0;
    RenderScale scale(s);
    auto shares = run(scale, {0.0, 500.0}, 20);
    for (double v : shares) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_EQ(v, 1.0) << "a floor above 1 keeps the full size";
    }
}
