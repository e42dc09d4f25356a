// Frame pacing of a window: when to update, when to draw, how long to wait.
//
// How to use it, step by step:
//   1. Keep one `Pacer` per window, its `start` set when the run begins.
//   2. On a redraw: `begin_redraw` gives the frame's time and dt, or none while the
//      window is minimized or occluded (then nothing else happens this redraw).
//   3. After the update step: `after_idle` when the app had nothing to draw; after the
//      render step: `after_dropped_frame` when no frame came out; after a failed GPU
//      rebuild: `after_failed_recovery`.
//   4. Before waiting for events: `about_to_wait` says whether to wait for events only,
//      wait until an instant, or redraw right away.
//
// What it does NOT do: it never reads the clock or sleeps. Every instant is passed in,
// so the decisions are plain functions that tests drive with made-up times.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace vesmarin {

using PaceClock = std::chrono::steady_clock;

// The next attempt after a frame without a surface texture.
inline constexpr std::chrono::milliseconds DROPPED_FRAME_RETRY{50};
// The next attempt after a GPU rebuild that failed.
inline constexpr std::chrono::milliseconds RECOVERY_RETRY{1000};
// Bounds of the Idle step interval, and the interval when the refresh rate is unknown.
inline constexpr std::chrono::nanoseconds IDLE_INTERVAL_MIN{1'000'000};
inline constexpr std::chrono::nanoseconds IDLE_INTERVAL_MAX{1'000'000'000};
inline constexpr double FALLBACK_REFRESH_HZ = 60.0;

// One refresh interval of a monitor at `refresh_hz` (unknown, zero, negative or not a
// number: 60 Hz), clamped to 1 ms .. 1 s.
std::chrono::nanoseconds idle_interval(std::optional<double> refresh_hz);

struct Pacer {
    PaceClock::time_point start{};
    std::optional<PaceClock::time_point> previous_update;
    std::optional<PaceClock::time_point> deadline;
    bool surface_trouble = false;
};

struct FrameClock {
    double time = 0.0;  // seconds since start
    float dt = 0.0f;    // seconds since the previous update step, 0 when there was none
};

// `hidden`: minimized or occluded.
std::optional<FrameClock> begin_redraw(Pacer& pacer, bool hidden, PaceClock::time_point now);
// The window came back from minimized or hidden: its next update step gets dt 0.
void forget_frame_time(Pacer& pacer);
void after_idle(Pacer& pacer, PaceClock::time_point now, std::optional<double> refresh_hz);
void after_dropped_frame(Pacer& pacer, PaceClock::time_point now);
void after_failed_recovery(Pacer& pacer, PaceClock::time_point now);

struct WaitPlan {
    enum class Kind { Events, Until, Redraw };
    Kind kind = Kind::Events;
    PaceClock::time_point until{};  // Until: the instant to wake
};
WaitPlan about_to_wait(Pacer& pacer, bool hidden, PaceClock::time_point now);

// How long the event loop waits for events under `plan` (not a Redraw plan), in whole
// milliseconds: until the plan's instant, rounded up and at least 1 ms, and never longer
// than `max_wait` when one is given. None: wait for events without a timer.
std::optional<int64_t> wait_milliseconds(const WaitPlan& plan, PaceClock::time_point now,
                                         std::optional<std::chrono::milliseconds> max_wait);

}  // namespace vesmarin
