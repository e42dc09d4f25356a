// Offscreen runs: a benchmark or a capture, on a simulated clock, without a window.
#pragma once

#include "vesmarin/app.hpp"
#include "vesmarin/images.hpp"
#include "vesmarin/options.hpp"

#include <cstdint>

namespace vesmarin {

// The most frames one offscreen run renders. A longer request (--at 1e300, a bench
// of 2^32 frames after its warm-up) could never finish: it ends with one line instead.
constexpr uint64_t MAXIMUM_OFFSCREEN_FRAMES = uint64_t{1} << 32;

// The frames an offscreen run asks for: a bench's measured plus warm-up frames, or a
// capture's max(1, round(at x fps)). A double, so that a request beyond any integer
// (1e300 frames) is still told apart from a possible one.
double offscreen_frame_count(const Options& options);

// Runs the bench or capture mode of `options`; returns the exit status.
int run_offscreen(const AppConfig& config, AppFactory factory, const Options& options, const Args& args);

// Compares a saved capture with a reference picture, prints the "[compare]" line and
// writes the difference picture beside the capture. Returns the exit status (1 when
// the reference does not open).
int compare(const std::string& capture_path, const std::string& reference_path, const Image& capture, double tolerance);

}  // namespace vesmarin
