// The window run: one desktop window, the event loop on the main thread, the surface
// and the paced frame loop.
//
// How to use it: `run_window(config, factory, options, args)` from the run entry. It
// returns when the window is closed or the app asks to exit.
//
// `WindowRunner` is the same run taken apart, for code that needs to watch it step by
// step (tests under a virtual display): `start()`, then `step()` until it returns
// false. `redraw()` is one frame exactly as the event loop runs it.
//
// What it does NOT do: it never runs off the main thread, and it owns exactly one window.
#pragma once

#include "vesmarin/run/app.hpp"
#include "vesmarin/window/events.hpp"
#include "vesmarin/cli/options.hpp"
#include "vesmarin/window/pacing.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace vesmarin {

class Presenter;
class Runtime;

// Runs until the window closes or the app asks to exit; returns the exit status.
int run_window(const AppConfig& config, AppFactory factory, const Options& options, const Args& args);

class WindowRunner {
public:
    WindowRunner(AppConfig config, AppFactory factory, Options options, Args args);
    ~WindowRunner();
    WindowRunner(const WindowRunner&) = delete;
    WindowRunner& operator=(const WindowRunner&) = delete;

    // Starts the event loop and creates the window, the GPU context, the presenter and
    // the app. None when all is up; otherwise the exit status, its message printed.
    std::optional<int> start();
    // Handles the pending events, redraws when one is due, then waits for events or the
    // pacing deadline, at most `max_wait` (none: as long as pacing says). False once
    // the loop has ended (window closed, or the app asked to exit).
    bool step(std::optional<std::chrono::milliseconds> max_wait = std::nullopt);
    // One redraw request: device-loss recovery, the update step, the window requests,
    // and the render step when the app wants a frame.
    void redraw();
    // Once the loop has ended: lets the app keep what it must (App::closing) unless the
    // run ended because the app could not run.
    void closing();

    Runtime& runtime();
    Presenter* presenter();
    const WindowState& window() const;
    const Pacer& pacer() const;
    std::optional<double> refresh_hz() const;
    // The X11 window id (0 on other window systems).
    uint64_t native_window() const;
    // The exit status of the run: 1 when it ended because the app could not run.
    int status() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesmarin
