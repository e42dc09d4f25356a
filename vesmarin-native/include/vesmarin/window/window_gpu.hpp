// The GPU side of a window run: the window's surface, the sizes the app renders at, the
// presenter that configures the surface, and the facts of the "[stats]" start-up line.
//
// How to use it, step by step:
//   1. `make_window_gpu(maker, config, window, choice, latency)` when the window exists,
//      and again after a device loss: it creates the Gpu with the window's surface,
//      measures the Metrics and sets up a Presenter that has configured the surface.
//   2. On every resize, `window_metrics` and `fit_presenter` with the new client size.
//   3. With statistics on, `window_stats_setup` gives what the start-up line reports.
//
// What it does NOT do: no event handling, no pacing, no messages of its own; failures
// come back as the error text the caller puts in its own message.
#pragma once

#include "vesmarin/run/app.hpp"
#include "vesmarin/window/events.hpp"
#include "vesmarin/gpu/gpu.hpp"
#include "vesmarin/gpu/presenter.hpp"
#include "vesmarin/run/stats.hpp"

#include <memory>
#include <optional>
#include <string>

struct SDL_Window;

namespace vesmarin {

// Creates the surface of an SDL window on X11 or Wayland; null and `error` filled when
// the window has no native handle or runs on another window system.
WGPUSurface create_window_surface(SDL_Window* window, WGPUInstance instance, std::string& error);

// The Metrics of the window's client area at its scale factor, capped by the app's
// max_scale, with the render scale lowered where the device's limits require it (the
// upscale pass then fills the screen).
Metrics window_metrics(const WindowState& window, const AppConfig& config, const WGPULimits& limits);

// Configures the surface when it has no configuration yet or the client size changed,
// then matches the capped target to the render size. The surface configuration in use.
SurfaceSettings fit_presenter(Presenter& presenter, Gpu& gpu, const WindowState& window, const Metrics& metrics,
                              PresentChoice choice, uint32_t latency);

struct WindowGpu {
    std::unique_ptr<Gpu> gpu;
    std::unique_ptr<Presenter> presenter;
    Metrics metrics;
    SurfaceSettings surface;
    std::string error;  // when there is no gpu: create_gpu's text
};
// A Gpu for the window's surface, its Metrics and a Presenter with the surface configured.
WindowGpu make_window_gpu(const SurfaceMaker& make_surface, const AppConfig& config, const WindowState& window,
                          PresentChoice choice, uint32_t latency);

// What the "[stats]" start-up line of a window run reports.
StatsSetup window_stats_setup(const Gpu& gpu, const SurfaceSettings& surface, const Metrics& metrics,
                              std::optional<double> refresh_hz);

}  // namespace vesmarin
