// The GPU side of a window run: surface, render sizes, presenter and the start-up facts.
#include "vesmarin/window/window_gpu.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
// Xlib's macros (from SDL_syswm.h) would clash with Cursor::None.
#undef None

namespace vesmarin {

// Connects an SDL window to WebGPU and works out the sizes it draws at. make_window_gpu runs the
// chain for start-up and for recovery after a device loss: create_gpu is handed the surface maker,
// the new device's limits shape the metrics, and fit_presenter applies both sizes, the window's to
// the surface and the metrics' to the render target. A resize repeats only the last two steps on
// the existing device. Failures come back as error text with a null surface or gpu.
WGPUSurface create_window_surface(SDL_Window* window, WGPUInstance instance, std::string& error) {
    SDL_SysWMinfo info;
    // SDL reads this version to know which struct layout the caller was built with, so it must be
    // filled in before the query.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info)) {
        const char* e = SDL_GetError();
        error = std::string("the window has no native handle: ") + (e && *e ? e : "unknown error");
        return nullptr;
    }
    WGPUSurfaceDescriptor d = WGPU_SURFACE_DESCRIPTOR_INIT;
    d.label = sv("vesmarin-surface");
    // Both sources are declared outside the switch because the descriptor only points at the
    // chosen one, which must still exist when the surface is created.
    WGPUSurfaceSourceXlibWindow xlib = WGPU_SURFACE_SOURCE_XLIB_WINDOW_INIT;
    WGPUSurfaceSourceWaylandSurface wayland = WGPU_SURFACE_SOURCE_WAYLAND_SURFACE_INIT;
    switch (info.subsystem) {
        case SDL_SYSWM_X11:
            xlib.display = info.info.x11.display;
            xlib.window = static_cast<uint64_t>(info.info.x11.window);
            d.nextInChain = &xlib.chain;
            break;
        case SDL_SYSWM_WAYLAND:
            wayland.display = info.info.wl.display;
            wayland.surface = info.info.wl.surface;
            d.nextInChain = &wayland.chain;
            break;
        default:
            error = std::string("the window system \"") + SDL_GetCurrentVideoDriver() + "\" isn't supported";
            return nullptr;
    }
    WGPUSurface surface = wgpuInstanceCreateSurface(instance, &d);
    if (!surface) error = "the window's surface could not be made";
    return surface;
}

// The window's size is in physical pixels, so it is divided by the scale first: 2560x1440 at scale
// 2 goes in as 1280x720 logical.
Metrics window_metrics(const WindowState& window, const AppConfig& config, const WGPULimits& limits) {
    float s = window.scale_factor;
    Metrics m = compute_metrics(static_cast<float>(window.width) / s, static_cast<float>(window.height) / s, s,
                                config.max_scale, config.rem_rule);
    // A large screen (4K at scale 2, say) can need per-pixel buffers past what the
    // device allows: the app then renders smaller and the upscale pass fills the screen.
    return fit_metrics(m, limits, config.pixel_bytes);
}

SurfaceSettings fit_presenter(Presenter& presenter, Gpu& gpu, const WindowState& window, const Metrics& metrics,
                              PresentChoice choice, uint32_t latency) {
    const SurfaceSettings& s = presenter.settings();
    // A change of scale alone, with the pixel size unchanged, skips the reconfigure and only moves
    // the render size below.
    if (!presenter.configured() || s.width != window.width || s.height != window.height)
        presenter.configure(gpu, window.width, window.height, choice, latency);
    presenter.set_render_size(gpu, metrics.render_width, metrics.render_height);
    return presenter.settings();
}

WindowGpu make_window_gpu(const SurfaceMaker& make_surface, const AppConfig& config, const WindowState& window,
                          PresentChoice choice, uint32_t latency) {
    WindowGpu made;
    auto result = create_gpu(&make_surface, config);
    if (!result.gpu) {
        made.error = std::move(result.error);
        return made;
    }
    // Returning before gpu is set lets callers test made.gpu alone for every failure.
    if (!result.gpu->surface) {
        made.error = "the window's surface could not be made";
        return made;
    }
    made.metrics = window_metrics(window, config, result.gpu->limits);
    made.presenter = std::make_unique<Presenter>(*result.gpu);
    made.surface = fit_presenter(*made.presenter, *result.gpu, window, made.metrics, choice, latency);
    // Moved last, since the steps above still read the Gpu through result.
    made.gpu = std::move(result.gpu);
    return made;
}

StatsSetup window_stats_setup(const Gpu& gpu, const SurfaceSettings& surface, const Metrics& metrics,
                              std::optional<double> refresh_hz) {
    StatsSetup setup;
    setup.adapter = gpu.adapter_name;
    setup.backend = backend_name(gpu.backend);
    setup.format = format_name(gpu.format);
    setup.present_mode = present_mode_name(surface.present_mode);
    setup.latency = surface.latency;
    setup.render_width = metrics.render_width;
    setup.render_height = metrics.render_height;
    setup.render_scale = metrics.render_scale;
    setup.srgb = format_is_srgb(gpu.format);
    setup.refresh_hz = refresh_hz;
    return setup;
}

}  // namespace vesmarin
