// Frame pacing decisions, driven with made-up instants.
#include "vesmarin/window/pacing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vesmarin;
using namespace std::chrono_literals;

TEST(Pacing, idle_interval_follows_the_refresh_rate_within_1_ms_and_1_s) {
    struct Row {
        std::optional<double> hz;
        std::chrono::nanoseconds expected;
    };
    const Row rows[] = {
        {60.0, 16'666'667ns},
        {144.0, 6'944'444ns},
        {std::nullopt, 16'666'667ns},  // unknown: 60 Hz
        {0.0, 16'666'667ns},
        {-30.0, 16'666'667ns},
        {std::numeric_limits<double>::quiet_NaN(), 16'666'667ns},
        {1.0, 1s},
        {0.5, 1s},  // capped at one second
        {5000.0, 1ms},  // and at least a millisecond
        {std::numeric_limits<double>::infinity(), 1ms},
    };
    for (const Row& r : rows) EXPECT_EQ(idle_interval(r.hz), r.expected) << (r.hz ? *r.hz : -1.0);
}

TEST(Pacing, a_rendering_window_redraws_back_to_back) {
    Pacer p;
    auto t0 = PaceClock::time_point{} + 10s;
    p.start = t0;
    auto first = begin_redraw(p, false, t0 + 5ms);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->dt, 0.0f);  // no previous update
    EXPECT_NEAR(first->time, 0.005, 1e-9);
    EXPECT_EQ(about_to_wait(p, false, t0 + 6ms).kind, WaitPlan::Kind::Redraw);
    auto second = begin_redraw(p, false, t0 + 21ms);
    ASSERT_TRUE(second);
    EXPECT_NEAR(second->dt, 0.016f, 1e-6);
}

TEST(Pacing, idle_steps_wait_one_refresh_interval_without_drawing) {
    Pacer p;
    auto now = PaceClock::time_point{} + 1s;
    ASSERT_TRUE(begin_redraw(p, false, now));
    after_idle(p, now, 60.0);
    // Events in between (pointer moves) do not bring the next step forward.
    WaitPlan plan = about_to_wait(p, false, now + 3ms);
    EXPECT_EQ(plan.kind, WaitPlan::Kind::Until);
    EXPECT_EQ(plan.until, now + 16'666'667ns);
    EXPECT_EQ(about_to_wait(p, false, now + 16'666'667ns).kind, WaitPlan::Kind::Redraw);
    EXPECT_FALSE(p.deadline);

    // Over one simulated second at 60 Hz, that is 60 update steps.
    Pacer q;
    auto t = PaceClock::time_point{} + 1s;
    auto end = t + 1s;
    int steps = 0;
    while (t < end) {
        WaitPlan w = about_to_wait(q, false, t);
        if (w.kind == WaitPlan::Kind::Until) {
            t = w.until;
            continue;
        }
        ASSERT_TRUE(begin_redraw(q, false, t));
        ++steps;
        after_idle(q, t, 60.0);
    }
    EXPECT_EQ(steps, 60);
}

TEST(Pacing, a_hidden_window_does_nothing_and_returns_with_dt_zero) {
    Pacer p;
    auto now = PaceClock::time_point{} + 1s;
    ASSERT_TRUE(begin_redraw(p, false, now));
    after_idle(p, now, 60.0);
    // Minimized or occluded: no update, and no timer at all.
    EXPECT_FALSE(begin_redraw(p, true, now + 20ms));
    EXPECT_EQ(about_to_wait(p, true, now + 20ms).kind, WaitPlan::Kind::Events);
    // Shown again: the runner forgets the frame time, so the next step gets dt 0.
    forget_frame_time(p);
    auto back = begin_redraw(p, false, now + 5s);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->dt, 0.0f);
}

TEST(Pacing, surface_trouble_and_dropped_frames_retry_after_50_ms) {
    Pacer p;
    auto now = PaceClock::time_point{} + 1s;
    p.surface_trouble = true;
    WaitPlan plan = about_to_wait(p, false, now);
    EXPECT_EQ(plan.kind, WaitPlan::Kind::Until);
    EXPECT_EQ(plan.until, now + 50ms);
    EXPECT_FALSE(p.surface_trouble);  // cleared once acted on

    Pacer q;
    after_dropped_frame(q, now);
    EXPECT_EQ(about_to_wait(q, false, now + 49ms).kind, WaitPlan::Kind::Until);
    EXPECT_EQ(about_to_wait(q, false, now + 50ms).kind, WaitPlan::Kind::Redraw);
}

TEST(Pacing, a_failed_gpu_rebuild_is_retried_a_second_later) {
    Pacer p;
    auto now = PaceClock::time_point{} + 1s;
    after_failed_recovery(p, now);
    WaitPlan plan = about_to_wait(p, false, now + 10ms);
    EXPECT_EQ(plan.kind, WaitPlan::Kind::Until);
    EXPECT_EQ(plan.until, now + 1s);
}

// The event loop's wait: until the deadline in whole milliseconds rounded up (never 0,
// which would spin), bounded by a caller's own limit; no timer when there is neither.
TEST(Pacing, the_wait_lasts_until_the_deadline_in_whole_milliseconds) {
    auto now = PaceClock::time_point{} + 1s;
    struct Case {
        WaitPlan plan;
        std::optional<std::chrono::milliseconds> max_wait;
        std::optional<int64_t> ms;
    };
    const Case cases[] = {
        {{WaitPlan::Kind::Events, {}}, std::nullopt, std::nullopt},
        {{WaitPlan::Kind::Events, {}}, 20ms, 20},
        {{WaitPlan::Kind::Until, now + 16'666'667ns}, std::nullopt, 17},
        {{WaitPlan::Kind::Until, now + 50ms}, std::nullopt, 50},
        {{WaitPlan::Kind::Until, now + 10ns}, std::nullopt, 1},
        {{WaitPlan::Kind::Until, now - 5ms}, std::nullopt, 1},
        {{WaitPlan::Kind::Until, now + 1s}, 20ms, 20},
        {{WaitPlan::Kind::Until, now + 5ms}, 20ms, 5},
    };
    for (const Case& c : cases) EXPECT_EQ(wait_milliseconds(c.plan, now, c.max_wait), c.ms);
}
