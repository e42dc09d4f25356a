// The window run on SDL2: SDL owns the event loop and the window; SdlWindow turns what
// SDL reports into WindowEvents and handle_event applies them, so this file stays a thin
// layer over the platform.
#include "vesmarin/window.hpp"

#include "vesmarin/audio.hpp"
#include "vesmarin/gpu.hpp"
#include "vesmarin/presenter.hpp"
#include "vesmarin/runtime.hpp"
#include "vesmarin/sdl_window.hpp"
#include "vesmarin/stats.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
// Xlib's macros (from SDL_syswm.h) would clash with Cursor::None.
#undef None

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace vesmarin {

namespace {

using Clock = PaceClock;

SDL_SystemCursor system_cursor(Cursor cursor) {
    switch (cursor) {
        case Cursor::Crosshair: return SDL_SYSTEM_CURSOR_CROSSHAIR;
        case Cursor::Default: return SDL_SYSTEM_CURSOR_ARROW;
        // SDL2 has no open or closed grab hand; the hand is the nearest shape it offers.
        case Cursor::Grab: return SDL_SYSTEM_CURSOR_HAND;
        case Cursor::Grabbing: return SDL_SYSTEM_CURSOR_HAND;
        case Cursor::Move: return SDL_SYSTEM_CURSOR_SIZEALL;
        case Cursor::None: return SDL_SYSTEM_CURSOR_ARROW;
        case Cursor::NotAllowed: return SDL_SYSTEM_CURSOR_NO;
        case Cursor::Pointer: return SDL_SYSTEM_CURSOR_HAND;
        case Cursor::Text: return SDL_SYSTEM_CURSOR_IBEAM;
    }
    return SDL_SYSTEM_CURSOR_ARROW;
}

std::string sdl_error() {
    const char* e = SDL_GetError();
    return e && *e ? e : "unknown error";
}

}  // namespace

struct WindowRunner::Impl {
    AppConfig config;
    AppFactory factory;
    Options options;
    Args args;
    PresentChoice choice = PresentChoice::Fifo;
    uint32_t latency = 2;

    bool sdl_started = false;
    SDL_Window* window = nullptr;
    std::optional<SdlWindow> sdl;  // the window's events and sizes in the runtime's terms
    uint64_t x11_window = 0;
    std::map<Cursor, SDL_Cursor*> cursors;
    SurfaceMaker surface_maker;

    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<Presenter> presenter;
    WindowState state;
    Pacer pacer;
    std::optional<double> refresh;

    bool built = false;
    bool exit = false;
    int status = 0;  // the run's exit status once the loop ends
    bool redraw_requested = false;
    bool recovering = false;  // the rebuilding line was printed for the current loss

    Impl(AppConfig c, AppFactory f, Options o, Args a)
        : config(std::move(c)), factory(std::move(f)), options(std::move(o)), args(std::move(a)) {
        choice = present_choice(options);
        latency = frame_latency(options);
    }

    ~Impl() { shutdown(); }

    void shutdown() {
        if (runtime && runtime->has_gpu() && runtime->gpu().device) wait_idle(runtime->gpu().device.get());
        // The presenter unconfigures the surface, so it goes before the Gpu; the app and
        // the runtime services go next, the window last.
        presenter.reset();
        if (runtime) runtime->shutdown();
        runtime.reset();
        for (auto& [cursor, c] : cursors) SDL_FreeCursor(c);
        cursors.clear();
        sdl.reset();
        if (window) SDL_DestroyWindow(window);
        window = nullptr;
        if (sdl_started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        sdl_started = false;
    }

    // --- sizes ---

    void read_size(uint32_t& width, uint32_t& height, float& scale) {
        SdlWindowSize s = sdl->size();
        width = s.width;
        height = s.height;
        scale = s.scale_factor;
    }

    std::optional<double> read_refresh() {
        int index = SDL_GetWindowDisplayIndex(window);
        SDL_DisplayMode mode{};
        if (index < 0 || SDL_GetCurrentDisplayMode(index, &mode) != 0) return std::nullopt;
        if (mode.refresh_rate <= 0) return std::nullopt;
        return static_cast<double>(mode.refresh_rate);
    }

    Metrics measure(const Gpu& gpu) const {
        float s = state.scale_factor;
        Metrics m = compute_metrics(static_cast<float>(state.width) / s, static_cast<float>(state.height) / s, s,
                                    config.max_scale, config.rem_rule);
        // A large screen (4K at scale 2, say) can need per-pixel buffers past what the
        // device allows: the app then renders smaller and the upscale pass fills the screen.
        return fit_metrics(m, gpu.limits, config.pixel_bytes);
    }

    // The window was resized, moved or rescaled (and is not minimized).
    void resize() {
        refresh = read_refresh();
        if (!runtime || !runtime->has_gpu()) return;
        Metrics m = measure(runtime->gpu());
        if (presenter) {
            Gpu& gpu = runtime->gpu();
            const SurfaceSettings& s = presenter->settings();
            if (!presenter->configured() || s.width != state.width || s.height != state.height)
                presenter->configure(gpu, state.width, state.height, choice, latency);
            presenter->set_render_size(gpu, m.render_width, m.render_height);
        }
        runtime->set_metrics(m);
    }

    // --- start-up ---

    std::optional<int> start() {
        // A toy left open should not keep the screen awake.
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        // The click that focuses the window is a click like any other (SDL would
        // swallow one that comes right after the window gained focus).
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        // Only real window systems: without a display SDL would fall back to its
        // offscreen driver, whose windows can never show a frame. SDL_VIDEODRIVER in the
        // environment still wins.
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11,wayland", SDL_HINT_DEFAULT);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            std::fprintf(stderr, "[vesmarin-native] no event loop: %s\n", sdl_error().c_str());
            return 1;
        }
        sdl_started = true;

        // SDL2 knows no scale factor on X11 (a window coordinate is a physical pixel
        // there), so the desktop's own setting is read the way GTK and Qt read it. The
        // window's logical size then takes that many pixels, like every other window on
        // that desktop.
        const char* driver = SDL_GetCurrentVideoDriver();
        float desktop_scale = driver && std::string(driver) == "x11" ? x11_desktop_scale() : 1.0f;
        auto units = [desktop_scale](float v) {
            double r = std::round(static_cast<double>(v) * desktop_scale);
            return r >= 1.0 ? (r < 16384.0 ? static_cast<int>(r) : 16384) : 1;  // also NaN
        };
        Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
        if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        window = SDL_CreateWindow(config.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                  units(config.window_width), units(config.window_height), flags);
        if (!window) {
            std::fprintf(stderr, "[vesmarin-native] no window: %s\n", sdl_error().c_str());
            return 1;
        }
        if (options.fullscreen) SDL_RaiseWindow(window);
        sdl.emplace(window, desktop_scale);
        state.fullscreen = options.fullscreen;

        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
            x11_window = static_cast<uint64_t>(info.info.x11.window);
        surface_maker = [this](WGPUInstance instance, std::string& error) -> WGPUSurface {
            return make_surface(instance, error);
        };

        read_size(state.width, state.height, state.scale_factor);
        state.minimized = state.width == 0 || state.height == 0;
        auto made = create_gpu(&surface_maker, config);
        if (!made.gpu) {
            std::fprintf(stderr, "[vesmarin-native] this needs a GPU with WebGPU support: %s\n", made.error.c_str());
            return 1;
        }
        Metrics metrics = measure(*made.gpu);
        presenter = std::make_unique<Presenter>(*made.gpu);
        SurfaceSettings applied = presenter->configure(*made.gpu, state.width, state.height, choice, latency);
        presenter->set_render_size(*made.gpu, metrics.render_width, metrics.render_height);
        refresh = read_refresh();
        if (options.stats) {
            StatsSetup setup;
            setup.adapter = made.gpu->adapter_name;
            setup.backend = backend_name(made.gpu->backend);
            setup.format = format_name(made.gpu->format);
            setup.present_mode = present_mode_name(applied.present_mode);
            setup.latency = applied.latency;
            setup.render_width = metrics.render_width;
            setup.render_height = metrics.render_height;
            setup.render_scale = metrics.render_scale;
            setup.srgb = format_is_srgb(made.gpu->format);
            setup.refresh_hz = refresh;
            std::fprintf(stderr, "%s\n", stats_start_line(setup).c_str());
        }

        runtime = std::make_unique<Runtime>(options, args, config, factory);
        runtime->fullscreen = state.fullscreen;
        runtime->build(std::move(made.gpu), metrics);
        if (!runtime->failure().empty()) {
            return runtime->report_failure();
        }
        runtime->input().focused = (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;
        pacer.start = Clock::now();
        built = true;
        redraw_requested = true;
        return std::nullopt;
    }

    WGPUSurface make_surface(WGPUInstance instance, std::string& error) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window, &info)) {
            error = "the window has no native handle: " + sdl_error();
            return nullptr;
        }
        WGPUSurfaceDescriptor d = WGPU_SURFACE_DESCRIPTOR_INIT;
        d.label = sv("vesmarin-surface");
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

    // --- device loss ---

    bool recover() {
        if (!recovering) {
            std::fprintf(stderr, "[vesmarin-native] rebuilding the GPU device, the surface and the app\n");
            recovering = true;
        }
        // The old surface lets go of the window before a new one takes it.
        presenter.reset();
        auto made = create_gpu(&surface_maker, config);
        if (!made.gpu || !made.gpu->surface) return false;
        auto fresh = std::make_unique<Presenter>(*made.gpu);
        Metrics m = measure(*made.gpu);
        fresh->configure(*made.gpu, state.width, state.height, choice, latency);
        fresh->set_render_size(*made.gpu, m.render_width, m.render_height);
        runtime->rebuild(std::move(made.gpu));
        presenter = std::move(fresh);
        recovering = false;
        return true;
    }

    // --- frames ---

    bool hidden() const { return state.minimized || state.occluded; }

    void apply_requests() {
        for (const WindowAction& a : plan_requests(state, runtime->requests(), false)) {
            switch (a.kind) {
                case WindowAction::Kind::Fullscreen:
                    SDL_SetWindowFullscreen(window, a.on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
                    break;
                case WindowAction::Kind::Title:
                    SDL_SetWindowTitle(window, a.title.c_str());
                    break;
                case WindowAction::Kind::CursorImage: {
                    SDL_Cursor*& c = cursors[a.cursor];
                    if (!c) c = SDL_CreateSystemCursor(system_cursor(a.cursor));
                    if (c) SDL_SetCursor(c);
                    break;
                }
                case WindowAction::Kind::CursorVisible:
                    SDL_ShowCursor(a.on ? SDL_ENABLE : SDL_DISABLE);
                    break;
            }
        }
        runtime->fullscreen = state.fullscreen;
    }

    void redraw() {
        if (!built) return;
        auto began = Clock::now();
        auto clock = begin_redraw(pacer, hidden(), began);
        if (!clock) return;
        if (runtime->gpu().device_lost->load()) {
            if (!recover()) {
                after_failed_recovery(pacer, Clock::now());
                return;
            }
        }
        runtime->fullscreen = state.fullscreen;
        Control control = runtime->update_step(clock->time, clock->dt);
        apply_requests();
        switch (control) {
            case Control::Exit:
                // The app's GPU objects could not be made (after a resize or a rebuild):
                // nothing it would draw may reach a submit.
                if (!runtime->failure().empty()) {
                    status = runtime->report_failure();
                }
                exit = true;
                return;
            case Control::Idle:
                after_idle(pacer, Clock::now(), refresh);
                return;
            case Control::Render:
                break;
        }
        if (!presenter || !presenter->configured()) return;
        auto acquire_ms = runtime->render_step(*presenter);
        if (presenter->take_surface_trouble()) pacer.surface_trouble = true;
        auto now = Clock::now();
        if (!acquire_ms) {
            after_dropped_frame(pacer, now);
            return;
        }
        if (Stats* stats = runtime->stats()) {
            double cpu = std::chrono::duration<double, std::milli>(now - began).count() - *acquire_ms;
            if (auto text = stats_after_frame(*stats, cpu, *acquire_ms, now)) std::fputs(text->c_str(), stderr);
        }
    }

    // --- events ---

    double event_time() const { return std::chrono::duration<double>(Clock::now() - pacer.start).count(); }

    void deliver(const WindowEvent& event) {
        EventEffects fx = handle_event(runtime->input(), state, event);
        if (fx.forget_frame_time) forget_frame_time(pacer);
        if (fx.resize) resize();
        if (fx.redraw) redraw_requested = true;
        if (fx.exit) exit = true;
        if (fx.leave_fullscreen) {
            runtime->requests().fullscreen = false;
            apply_requests();
        }
        if (fx.pause_audio && runtime->audio()) runtime->audio()->set_active(!*fx.pause_audio);
    }

    void dispatch(SDL_Event& ev) {
        if (!built) return;
        for (const WindowEvent& e : sdl->translate(ev, state, event_time())) deliver(e);
    }

    bool step(std::optional<std::chrono::milliseconds> max_wait) {
        if (!built) return false;
        SDL_Event ev;
        while (!exit && SDL_PollEvent(&ev)) dispatch(ev);
        if (exit) return false;
        if (redraw_requested) {
            redraw_requested = false;
            redraw();
            if (exit) return false;
        }
        auto now = Clock::now();
        WaitPlan plan = about_to_wait(pacer, hidden(), now);
        if (plan.kind == WaitPlan::Kind::Redraw) {
            redraw_requested = true;
            return true;
        }
        std::optional<int64_t> timeout;
        if (plan.kind == WaitPlan::Kind::Until) {
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(plan.until - now).count();
            timeout = std::max<int64_t>(1, (ns + 999'999) / 1'000'000);
        }
        if (max_wait) timeout = timeout ? std::min<int64_t>(*timeout, max_wait->count()) : max_wait->count();
        if (timeout) {
            // 0 is a timeout here (or an error, which the next wait reports).
            if (SDL_WaitEventTimeout(&ev, static_cast<int>(std::min<int64_t>(*timeout, 1'000'000))) == 1) dispatch(ev);
            return !exit;
        }
        if (SDL_WaitEvent(&ev) != 1) {
            // Waiting without a timer can only fail when the event loop itself broke.
            std::fprintf(stderr, "[vesmarin-native] the event loop stopped: %s\n", sdl_error().c_str());
            exit = true;
            return false;
        }
        dispatch(ev);
        return !exit;
    }
};

WindowRunner::WindowRunner(AppConfig config, AppFactory factory, Options options, Args args)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(factory), std::move(options), std::move(args))) {}
WindowRunner::~WindowRunner() = default;

std::optional<int> WindowRunner::start() { return impl_->start(); }
bool WindowRunner::step(std::optional<std::chrono::milliseconds> max_wait) { return impl_->step(max_wait); }
void WindowRunner::redraw() { impl_->redraw(); }
Runtime& WindowRunner::runtime() { return *impl_->runtime; }
Presenter* WindowRunner::presenter() { return impl_->presenter.get(); }
const WindowState& WindowRunner::window() const { return impl_->state; }
const Pacer& WindowRunner::pacer() const { return impl_->pacer; }
std::optional<double> WindowRunner::refresh_hz() const { return impl_->refresh; }
uint64_t WindowRunner::native_window() const { return impl_->x11_window; }
int WindowRunner::status() const { return impl_->status; }

int run_window(const AppConfig& config, AppFactory factory, const Options& options, const Args& args) {
    WindowRunner runner(config, std::move(factory), options, args);
    if (auto status = runner.start()) return *status;
    while (runner.step()) {
    }
    return runner.status();
}

}  // namespace vesmarin
