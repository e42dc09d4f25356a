// Choosing the share of the render size moving frames are drawn at, from measured frame
// times.
#include "vesmarin/window/render_scale.hpp"

#include <algorithm>
#include <cmath>

namespace vesmarin {

namespace {

// A frame that ran this much over the target makes the share fall at once; a rise must
// promise a frame this far under it, so a share that just fits is kept.
constexpr double OVER = 1.15;
constexpr double UNDER = 0.85;
// How quickly the estimate follows new measurements.
constexpr double SMOOTHING = 0.3;
// Frames at one share before it may rise, and the most steps one rise takes.
constexpr uint32_t SETTLE_FRAMES = 12;
constexpr double RISE_STEPS = 4.0;
// A time this long is a pause (a stall, a window dragged), not a frame's cost; a software
// GPU drawing a large window can take a few seconds for one frame, which must count.
constexpr double LONGEST_FRAME_MS = 10000.0;

}  // namespace

RenderScale::RenderScale(RenderScaleSettings settings) : settings_(settings) {
    settings_.floor = std::clamp(settings_.floor, 0.01, 1.0);
    if (!(settings_.step > 0.0)) settings_.step = 1.0 / 32.0;
    if (!(settings_.target_ms > 0.0)) settings_.target_ms = 1000.0 / 30.0;
}

double RenderScale::share(bool moving) {
    moving_ = moving;
    current_ = moving ? moving_share_ : 1.0;
    return current_;
}

double RenderScale::fitting(double budget_ms) const {
    double share = std::sqrt(budget_ms / full_cost_);
    // Whole steps, rounded down so the promise holds; never below the floor or above 1.
    share = std::floor(share / settings_.step + 1e-9) * settings_.step;
    return std::clamp(share, settings_.floor, 1.0);
}

void RenderScale::measured(double frame_ms) {
    if (!(frame_ms > 0.0) || frame_ms > LONGEST_FRAME_MS) return;
    const double sample = frame_ms / (current_ * current_);
    full_cost_ = has_cost_ ? full_cost_ + SMOOTHING * (sample - full_cost_) : sample;
    has_cost_ = true;
    if (!moving_) return;
    since_change_ += 1;
    const double lower = fitting(settings_.target_ms);
    if (frame_ms > settings_.target_ms * OVER && lower < moving_share_) {
        moving_share_ = lower;
        since_change_ = 0;
        return;
    }
    const double higher = fitting(settings_.target_ms * UNDER);
    if (since_change_ >= SETTLE_FRAMES && higher > moving_share_) {
        moving_share_ = std::min(higher, moving_share_ + RISE_STEPS * settings_.step);
        since_change_ = 0;
    }
}

}  // namespace vesmarin
