// A window's frame pacing: when to update, draw and wait.
#include "vesmarin/window/pacing.hpp"

#include <algorithm>
#include <cmath>

namespace vesmarin {

// Decides whether a window's loop redraws now, sleeps until a deadline or waits for events. The
// after_ functions set the deadline in the shared Pacer, about_to_wait turns it into a plan, and
// wait_milliseconds turns the plan into a timeout. begin_redraw supplies the clock for a visible
// frame.
std::chrono::nanoseconds idle_interval(std::optional<double> refresh_hz) {
    double hz = refresh_hz && *refresh_hz > 0.0 ? *refresh_hz : FALLBACK_REFRESH_HZ;  // NaN is not > 0
    double ns = 1e9 / hz;
    // Both limits are tested while the value is still a double, so a tiny rate cannot overflow the
    // integer conversion.
    if (ns < double(IDLE_INTERVAL_MIN.count())) return IDLE_INTERVAL_MIN;
    if (ns > double(IDLE_INTERVAL_MAX.count())) return IDLE_INTERVAL_MAX;
    return std::chrono::nanoseconds(static_cast<int64_t>(std::llround(ns)));
}

std::optional<FrameClock> begin_redraw(Pacer& pacer, bool hidden, PaceClock::time_point now) {
    FrameClock clock;
    clock.time = std::chrono::duration<double>(now - pacer.start).count();
    if (pacer.previous_update) clock.dt = std::chrono::duration<float>(now - *pacer.previous_update).count();
    // Returns before previous_update is stored, so hidden time counts in the next dt unless
    // forget_frame_time is called.
    if (hidden) return std::nullopt;
    pacer.previous_update = now;
    return clock;
}

void forget_frame_time(Pacer& pacer) { pacer.previous_update.reset(); }

void after_idle(Pacer& pacer, PaceClock::time_point now, std::optional<double> refresh_hz) {
    pacer.deadline = now + idle_interval(refresh_hz);
}

void after_dropped_frame(Pacer& pacer, PaceClock::time_point now) { pacer.deadline = now + DROPPED_FRAME_RETRY; }

void after_failed_recovery(Pacer& pacer, PaceClock::time_point now) { pacer.deadline = now + RECOVERY_RETRY; }

WaitPlan about_to_wait(Pacer& pacer, bool hidden, PaceClock::time_point now) {
    if (hidden) return {WaitPlan::Kind::Events, {}};
    if (pacer.surface_trouble) {
        // Consumed once, replacing any earlier deadline; while hidden, the flag stays set.
        pacer.surface_trouble = false;
        pacer.deadline = now + DROPPED_FRAME_RETRY;
    }
    if (pacer.deadline && *pacer.deadline > now) return {WaitPlan::Kind::Until, *pacer.deadline};
    // A deadline equal to now has passed. Once cleared, further calls ask for a redraw until a new
    // one is set.
    pacer.deadline.reset();
    return {WaitPlan::Kind::Redraw, {}};
}

std::optional<int64_t> wait_milliseconds(const WaitPlan& plan, PaceClock::time_point now,
                                         std::optional<std::chrono::milliseconds> max_wait) {
    // Empty means no time limit, which is also what a Redraw plan gives without max_wait.
    std::optional<int64_t> timeout;
    if (plan.kind == WaitPlan::Kind::Until) {
        // 1,200,000 ns becomes 2 ms; a deadline already passed becomes 1.
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(plan.until - now).count();
        // Rounded up, so the loop never wakes a hair before the deadline and spins.
        timeout = std::max<int64_t>(1, (ns + 999'999) / 1'000'000);
    }
    if (max_wait) timeout = timeout ? std::min<int64_t>(*timeout, max_wait->count()) : max_wait->count();
    return timeout;
}

}  // namespace vesmarin
