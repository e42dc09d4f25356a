// The window run: one desktop window, the event loop on the main thread, the surface
// and the paced frame loop.
#pragma once

#include "vesmarin/app.hpp"
#include "vesmarin/options.hpp"

namespace vesmarin {

// Runs until the window closes or the app asks to exit; returns the exit status.
int run_window(const AppConfig& config, AppFactory factory, const Options& options, const Args& args);

}  // namespace vesmarin
