// Offscreen runs: a benchmark or a capture, on a simulated clock, without a window.
#pragma once

#include "vesmarin/app.hpp"
#include "vesmarin/images.hpp"
#include "vesmarin/options.hpp"

namespace vesmarin {

// Runs the bench or capture mode of `options`; returns the exit status.
int run_offscreen(const AppConfig& config, AppFactory factory, const Options& options, const Args& args);

// Compares a saved capture with a reference picture, prints the "[compare]" line and
// writes the difference picture beside the capture. Returns the exit status (1 when
// the reference does not open).
int compare(const std::string& capture_path, const std::string& reference_path, const Image& capture, double tolerance);

}  // namespace vesmarin
