// The share of the render size at which a window draws the app's picture, frame by frame.
//
// A frame whose picture moves (the app says so with `FrameContext::moving()`) may be drawn
// smaller and stretched onto the window, so that the window keeps its frame rate on a slow
// GPU; the moment the picture rests, frames are drawn at the full size again. The share is
// per side (0.5 draws a quarter of the pixels) and chosen from the measured frame times.
//
// How to use it, step by step:
//   1. `RenderScale scale;` once per window (the settings' defaults hold 30 frames a
//      second, never below 7/32 of each side).
//   2. Before drawing a frame: `double share = scale.share(moving);`.
//   3. After it: `scale.measured(milliseconds)`, the frame's time (the GPU's, or the wall
//      time from one drawn frame to the next).
//
// How it chooses: a frame's cost is taken to grow with its pixels, so the cost of a
// full-size frame is estimated from each measured one (time / share^2, smoothed) and the
// share that fits the target is its square root's ratio. Shares are whole steps of 1/32,
// they fall at once when frames run over the target but rise only after a dozen frames at
// the new share and by a few steps at a time, so the size settles instead of swinging
// between two values; a rest returns the full size and the next motion resumes at the
// share the last one ended with.
//
// Everything here is a plain function of what it is told, so every rule is checked
// without a GPU or a display.
#pragma once

#include <cstdint>

namespace vesmarin {

struct RenderScaleSettings {
    double target_ms = 1000.0 / 30.0;  // frame time to hold while the picture moves
    // The smallest share of each side. A software GPU drawing a large window sits here
    // while the ink moves; at 7/32 it keeps a steady 24 frames a second or more where a
    // quarter fell short, and in motion the two look alike. Below it thin threads of ink
    // break up.
    double floor = 7.0 / 32.0;
    double step = 1.0 / 32.0;          // shares are whole multiples of this
};

class RenderScale {
public:
    explicit RenderScale(RenderScaleSettings settings = {});

    // The share to draw the next frame at: full when the picture rests.
    double share(bool moving);
    // The time the frame drawn at the last share took, in milliseconds.
    void measured(double frame_ms);
    // The share of the last frame.
    double current() const { return current_; }

private:
    // The largest whole-step share whose estimated frame fits in `budget_ms`.
    double fitting(double budget_ms) const;

    RenderScaleSettings settings_;
    double current_ = 1.0;
    bool moving_ = false;
    double moving_share_ = 1.0;  // the share of motion, kept while the picture rests
    double full_cost_ = 0.0;     // estimated milliseconds of a full-size frame
    bool has_cost_ = false;
    uint32_t since_change_ = 0;  // frames measured at the current moving share
};

}  // namespace vesmarin
