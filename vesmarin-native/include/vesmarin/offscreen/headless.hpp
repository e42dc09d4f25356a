// Offscreen runs: a benchmark or a capture, on a simulated clock, without a window.
//
// How to use it: `run_offscreen(config, factory, options, args)` from the run entry when
// the mode is a bench or a capture. The run is made of the pieces below, in this order:
// the frame count check, the check of the files it will write and the reading of the
// reference it compares with, the GPU, the size check, the runtime and the offscreen target,
// the header line, the frame loop (with the synthetic pointer of offscreen_pointer.hpp),
// then the bench report or the capture and its comparison.
//
// What it does NOT do: no window, no event loop, no device-loss recovery; nothing waits
// for the GPU inside a frame except to keep at most two frames in flight.
#pragma once

#include "vesmarin/run/app.hpp"
#include "vesmarin/offscreen/images.hpp"
#include "vesmarin/cli/options.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace vesmarin {

// The most frames one offscreen run renders. A longer request (--at 1e300, a bench
// of 2^32 frames after its warm-up) could never finish: it ends with one line instead.
constexpr uint64_t MAXIMUM_OFFSCREEN_FRAMES = uint64_t{1} << 32;

// The frames an offscreen run asks for: a bench's measured plus warm-up frames, or a
// capture's max(1, round(at x fps)). A double, so that a request beyond any integer
// (1e300 frames) is still told apart from a possible one.
double offscreen_frame_count(const Options& options);
// The line that refuses a run of `requested` frames, or none when it can be rendered.
std::optional<std::string> too_many_frames(double requested);

// The line that refuses a run whose capture (or, for a bench, --json report) could not be
// saved as named: its folder doesn't exist or can't be written, or the name is a folder.
// None when the save can be made as far as can be told before the run.
std::optional<std::string> unwritable_output(const Options& options);

// The sizes of an offscreen run: --size at --scale, capped by the app's max_scale.
Metrics offscreen_metrics(const Options& options, const AppConfig& config);
// The line that ends a run whose frame the GPU cannot hold (the app's per-pixel buffers
// or the capture's read-back), or none when it fits.
std::optional<std::string> oversized_frame(const Metrics& metrics, const WGPULimits& limits, uint32_t pixel_bytes);
// The header line on standard error: mode, sizes, frames, rate, adapter and format.
std::string offscreen_header(bool bench, const Metrics& metrics, uint64_t total, double fps, const std::string& adapter,
                             const std::string& backend, const std::string& format);

// The largest side of a capture drawn in tiles (App::large_picture): a capture larger than
// one frame but within this is drawn that way instead of being refused.
inline constexpr uint32_t MAXIMUM_TILED_SIDE = 16384;

// Runs the bench or capture mode of `options`; returns the exit status.
int run_offscreen(const AppConfig& config, AppFactory factory, const Options& options, const Args& args);

// Compares a saved capture with a reference picture, prints the "[compare]" line and
// writes the difference picture beside the capture. Returns the exit status (1 when
// the reference does not open).
int compare(const std::string& capture_path, const std::string& reference_path, const Image& capture, double tolerance);
// The same with the reference already decoded (a capture run reads it before rendering).
int compare_with(const std::string& capture_path, Image reference, const Image& capture, double tolerance);
// "[compare] {path} doesn't open: {reason}" and a line break.
std::string reference_failure_line(const std::string& reference_path, const std::string& reason);

}  // namespace vesmarin
