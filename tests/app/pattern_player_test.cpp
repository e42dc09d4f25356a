// Playing a pattern through the simulation driver (host side only, no GPU).
#include "patterns/pattern_player.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace suvo;

namespace {

// Drives PatternPlayer with small hand-made event lists and checks what reaches the
// SimulationDriver. Each test loads events, then calls play with a time step. Drops that fall due
// land in the driver's pending queue, while strokes stage operations in the driver. The stroke
// tests call reset_operations before a further play, so what is staged afterwards belongs to that
// play alone. The helpers build drops on the horizontal axis and strokes along it, one unit long.
PatternEvent drop_at(double time, double x) {
    PatternEvent e;
    e.kind = PatternKind::Drop;
    e.time = time;
    e.radius = 0.05;
    e.centre = {x, 0.0};
    e.ink = 2;
    return e;
}

PatternEvent stroke(double start, double duration, PatternKind kind) {
    PatternEvent e;
    e.kind = kind;
    e.from = {-0.5, 0.0};
    e.to = {0.5, 0.0};
    e.normal = {0.0, 1.0};
    e.start = start;
    e.duration = duration;
    e.tool = 3;
    return e;
}

SimulationDriver driver() {
    SimulationDriver d;
    d.set_size(800, 500);
    return d;
}

}  // namespace

// The first two drops fall due within the 0.05 step and queue behind the pointer's drop; the one
// at 0.5 stays in events(). The target area is the radius squared, without pi: 0.05 * 0.05 =
// 0.0025.
TEST(PatternPlayer, releases_due_drops_to_the_back_of_the_queue) {
    SimulationDriver d = driver();
    PatternPlayer p;
    p.load({drop_at(0.01, 0.1), drop_at(0.02, 0.2), drop_at(0.5, 0.3)});
    d.queue_drop(PendingDrop{nullptr, 0.065, {0.9, 0.9}, 0, DropOrigin::Pointer});
    p.play(0.05, d);
    ASSERT_EQ(d.pending().size(), 3u);
    EXPECT_EQ(d.pending()[0].origin, DropOrigin::Pointer);
    EXPECT_EQ(d.pending()[1].centre.x, 0.1);
    EXPECT_EQ(d.pending()[2].centre.x, 0.2);
    EXPECT_EQ(d.pending()[2].colour, 2u);
    EXPECT_DOUBLE_EQ(d.pending()[2].tracker->rate, 4.0);
    EXPECT_DOUBLE_EQ(d.pending()[2].tracker->target_area, 0.0025);
    EXPECT_EQ(p.events().size(), 1u);
}

TEST(PatternPlayer, the_clock_holds_while_more_than_ten_drops_wait) {
    SimulationDriver d = driver();
    PatternPlayer p;
    std::vector<PatternEvent> events;
    for (int i = 0; i < 12; ++i) events.push_back(drop_at(0.0, i * 0.01));
    // Lies beyond the three plays of 0.05, which add up to 0.15, so the player still has an event
    // to come throughout the test.
    events.push_back(drop_at(0.2, 0.5));
    p.load(events);
    p.play(0.05, d);
    EXPECT_EQ(d.pending().size(), 12u);
    double clock = p.clock();
    p.play(0.05, d);
    EXPECT_EQ(p.clock(), clock) << "12 waiting: the clock holds";
    // Brings the queue from 12 to exactly 10. Ten is not more than ten, so this tests the limit
    // itself.
    for (int ring = 0; ring < 2; ++ring) {  // two frames place two waiting drops
        d.reset_operations();
        d.build_step(0.0);
    }
    p.play(0.05, d);
    EXPECT_GT(p.clock(), clock) << "10 waiting: it runs again";
}

TEST(PatternPlayer, an_eased_stroke_ends_exactly_at_one_and_is_fastest_midway) {
    SimulationDriver d = driver();
    PatternPlayer p;
    p.load({stroke(0.0, 1.0, PatternKind::EasedStroke)});
    std::vector<double> progress;
    // The stroke counts as an event until the first play starts it, so both conditions are needed.
    // Forty plays are twice the 20 that a duration of 1.0 takes at 0.05.
    for (int i = 0; i < 40 && (p.has_events() || p.has_strokes()); ++i) {
        d.reset_operations();
        p.play(0.05, d);
        if (p.has_strokes()) progress.push_back(p.strokes()[0].u);
        else progress.push_back(1.0);
    }
    ASSERT_GE(progress.size(), 20u);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_FALSE(p.has_strokes());
    double early = progress[1] - progress[0];
    // Entry i is taken after i + 1 plays, so this difference covers about 0.50 to 0.55 of the
    // stroke, against 0.05 to 0.10 for the early one.
    double middle = progress[10] - progress[9];
    EXPECT_LT(early, middle);
    EXPECT_DOUBLE_EQ(PatternPlayer::stroke_point(stroke(0, 1, PatternKind::LinearStroke), 1.0).x, 0.5);
}

TEST(PatternPlayer, interruption_keeps_pointer_drops_and_lets_strokes_coast_to_a_stop) {
    SimulationDriver d = driver();
    PatternPlayer p;
    p.load({drop_at(0.0, 0.1), stroke(0.0, 2.0, PatternKind::LinearStroke), drop_at(1.0, 0.2)});
    p.play(0.05, d);
    d.reset_operations();
    p.play(0.05, d);
    // Queued behind the pattern's own drop, so interrupt has to pick drops by origin; clearing the
    // whole queue would lose this one.
    d.queue_drop(PendingDrop{nullptr, 0.065, {0.9, 0.9}, 0, DropOrigin::Pointer});
    ASSERT_TRUE(p.has_strokes());
    double rate = p.strokes()[0].rate;
    p.interrupt(d);
    EXPECT_FALSE(p.has_events());
    ASSERT_EQ(d.pending().size(), 1u);
    EXPECT_EQ(d.pending()[0].origin, DropOrigin::Pointer);
    d.reset_operations();
    p.play(0.05, d);
    ASSERT_TRUE(p.has_strokes());
    // The rate decays exponentially at 4 per second: one step of 0.05 leaves exp(-0.2), about 0.82
    // of it.
    EXPECT_NEAR(p.strokes()[0].rate, rate * std::exp(-4.0 * 0.05), 1e-12);
    EXPECT_GT(d.operation_count(), 0u);
    for (int i = 0; i < 200 && p.has_strokes(); ++i) {
        d.reset_operations();
        p.play(0.05, d);
    }
    EXPECT_FALSE(p.has_strokes());
    EXPECT_LT(p.clock(), 1.0 + 200 * 0.05);
}

// A long stroke at a low frame rate (the whole path due in one step): its sub-steps keep
// to a third of sigma and the stroke lags behind its clock, catching up over the steps
// after, until the whole path has reached the ink.
TEST(PatternPlayer, a_stroke_past_the_step_budget_carries_over_instead_of_stretching) {
    SimulationDriver d = driver();
    PatternPlayer p;
    PatternEvent long_pull = stroke(0.0, 0.5, PatternKind::LinearStroke);
    long_pull.from = {-3.0, 0.0};
    long_pull.to = {3.0, 0.0};
    p.load({long_pull});
    double moved = 0.0, longest = 0.0;
    int plays = 0;
    // A step of 1.0 is twice the stroke's duration, so its whole path of 6 units is due at the
    // first play. The later plays only work off what is left.
    for (; plays < 100 && (p.has_events() || p.has_strokes()); ++plays) {
        d.reset_operations();
        p.play(1.0, d);
        for (uint32_t i = 0; i < d.operation_count(); ++i) {
            const Operation& op = d.staged()[i];
            const double step = std::hypot(double(op.motion[2]), double(op.motion[3]));
            // Keeps the largest ratio of a sub-step to its limit of 0.33 sigma; 1.0 means a
            // sub-step exactly at the limit.
            longest = std::max(longest, step / (0.33 * double(op.head[1])));
            moved += step;
        }
    }
    EXPECT_FALSE(p.has_strokes());
    EXPECT_GT(plays, 2) << "the path fitted one step: the test asks too little";
    EXPECT_LE(longest, 1.0 + 1e-5);
    EXPECT_NEAR(moved, 6.0, 1e-3);
}
