// The window run on SDL2: SDL owns the event loop and the window. The pieces live
// elsewhere, each doing one thing: SdlWindow turns what SDL reports into WindowEvents and
// handle_event applies them (events.cpp); the window's hints, creation, cursors and
// request actions are in sdl_window.cpp; its surface, sizes and presenter in
// window_gpu.cpp; the decisions of pacing in pacing.cpp. What is left here is their order.
#include "vesmarin/window/window.hpp"

#include "vesmarin/audio/audio.hpp"
#include "vesmarin/gpu/gpu.hpp"
#include "vesmarin/gpu/presenter.hpp"
#include "vesmarin/run/runtime.hpp"
#include "vesmarin/window/sdl_window.hpp"
#include "vesmarin/run/stats.hpp"
#include "vesmarin/window/window_gpu.hpp"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vesmarin {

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
    std::optional<SdlCursors> cursors;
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
    bool surface_lost = false;  // the run ends because the display went away
    // For tests only, never for users: VESMARIN_TEST_LOSE_DEVICE names a file whose
    // appearance loses the device (see lose_device_for_test).
    std::string test_loss_file;

    Impl(AppConfig c, AppFactory f, Options o, Args a)
        : config(std::move(c)), factory(std::move(f)), options(std::move(o)), args(std::move(a)) {
        choice = present_choice(options);
        latency = frame_latency(options);
        if (const char* file = std::getenv("VESMARIN_TEST_LOSE_DEVICE")) test_loss_file = file;
    }

    ~Impl() { shutdown(); }

    void shutdown() {
        if (runtime && runtime->has_gpu() && runtime->gpu().device) wait_idle(runtime->gpu().device.get());
        // The presenter unconfigures the surface, so it goes before the Gpu; the app and
        // the runtime services go next, the window last.
        presenter.reset();
        if (runtime) runtime->shutdown();
        runtime.reset();
        cursors.reset();
        sdl.reset();
        if (window) SDL_DestroyWindow(window);
        window = nullptr;
        if (sdl_started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        sdl_started = false;
    }

    // --- start-up ---

    // The event loop and the window; the exit status when either cannot be made.
    std::optional<int> open_window() {
        const DisplayNames names = display_names();
        if (!names_a_display(names)) {
            std::fprintf(stderr, "%s\n", no_display_line(names, false, "").c_str());
            return 1;
        }
        set_window_hints();
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            std::fprintf(stderr, "%s\n", no_display_line(names, true, sdl_error()).c_str());
            return 1;
        }
        sdl_started = true;
        // SDL2 knows no scale factor on X11 (a window coordinate is a physical pixel
        // there), so the desktop's own setting is read the way GTK and Qt read it. The
        // window's logical size then takes that many pixels, like every other window on
        // that desktop.
        const char* driver = SDL_GetCurrentVideoDriver();
        float desktop_scale = driver && std::string(driver) == "x11" ? x11_desktop_scale() : 1.0f;
        std::string error;
        window = create_sdl_window(config.title, config.window_width, config.window_height, options.fullscreen,
                                   desktop_scale, error, config.min_window_width, config.min_window_height);
        if (!window) {
            std::fprintf(stderr, "[vesmarin-native] no window: %s\n", error.c_str());
            return 1;
        }
        sdl.emplace(window, desktop_scale);
        cursors.emplace();
        x11_window = x11_window_id(window);
        state.fullscreen = options.fullscreen;
        SdlWindowSize size = sdl->size();
        state.width = size.width;
        state.height = size.height;
        state.scale_factor = size.scale_factor;
        state.minimized = state.width == 0 || state.height == 0;
        surface_maker = [this](WGPUInstance instance, std::string& error) -> WGPUSurface {
            return create_window_surface(window, instance, error);
        };
        return std::nullopt;
    }

    std::optional<int> start() {
        if (auto failed = open_window()) return failed;
        WindowGpu made = make_window_gpu(surface_maker, config, state, choice, latency);
        if (!made.gpu) {
            std::fprintf(stderr, "[vesmarin-native] this needs a GPU with WebGPU support: %s\n", made.error.c_str());
            return 1;
        }
        presenter = std::move(made.presenter);
        refresh = display_refresh_hz(window);
        if (options.stats)
            std::fprintf(stderr, "%s\n",
                         stats_start_line(window_stats_setup(*made.gpu, made.surface, made.metrics, refresh)).c_str());

        runtime = std::make_unique<Runtime>(options, args, config, factory);
        runtime->fullscreen = state.fullscreen;
        runtime->build(std::move(made.gpu), made.metrics);
        if (!runtime->failure().empty()) return runtime->report_failure();
        // A window that starts with the focus says so as the platform would, as an event.
        if (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) {
            WindowEvent focused;
            focused.kind = WindowEvent::Kind::FocusGained;
            handle_event(runtime->input(), state, focused);
        }
        pacer.start = PaceClock::now();
        built = true;
        redraw_requested = true;
        return std::nullopt;
    }

    // The window was resized, moved or rescaled (and is not minimized).
    void resize() {
        refresh = display_refresh_hz(window);
        if (!runtime || !runtime->has_gpu()) return;
        Metrics m = window_metrics(state, config, runtime->gpu().limits);
        if (presenter) fit_presenter(*presenter, runtime->gpu(), state, m, choice, latency);
        runtime->set_metrics(m);
    }

    // --- device loss ---

    // Test-only: once the file named by VESMARIN_TEST_LOSE_DEVICE exists, it is removed
    // and the device destroyed, as a driver reset does: every buffer and mapping of the
    // app goes with it, and the frame goes through the same recovery as a real loss. A
    // file rather than a frame number, because a test can only tell from outside when the
    // window has come to rest. The device-lost callback takes a destroyed device for our
    // own release, so the flag is raised here.
    void lose_device_for_test() {
        if (test_loss_file.empty() || !runtime || !runtime->has_gpu()) return;
        std::error_code failed;
        if (!std::filesystem::remove(test_loss_file, failed)) return;
        Gpu& gpu = runtime->gpu();
        if (!gpu.device || gpu.device_lost->load()) return;
        std::fprintf(stderr, "[vesmarin-native] the GPU was lost: destroyed for a test\n");
        wgpuDeviceDestroy(gpu.device.get());
        gpu.device_lost->store(true);
    }

    bool recover() {
        if (!recovering) {
            std::fprintf(stderr, "[vesmarin-native] rebuilding the GPU device, the surface and the app\n");
            recovering = true;
        }
        // The old surface lets go of the window before a new one takes it.
        presenter.reset();
        WindowGpu made = make_window_gpu(surface_maker, config, state, choice, latency);
        if (!made.gpu) return false;
        runtime->rebuild(std::move(made.gpu), made.metrics);
        presenter = std::move(made.presenter);
        recovering = false;
        return true;
    }

    // --- frames ---

    bool hidden() const { return state.minimized || state.occluded; }

    void apply_requests() {
        for (const WindowAction& a : plan_requests(state, runtime->requests(), runtime->control_hovered())) perform(window, *cursors, a);
        runtime->fullscreen = state.fullscreen;
    }

    // SDL keeps a size it set itself (leaving fullscreen puts the windowed size back) and
    // then takes the window system's report of that very size for no change, so no event
    // tells of it; the surface would stay at the fullscreen size, or a window grown back
    // would show its old frame in a corner. The size is read again before every frame.
    void catch_up_size() {
        if (!sdl || hidden()) return;
        const SdlWindowSize s = sdl->size();
        if (s.width == 0 || s.height == 0) return;  // minimizing is the events' to tell
        if (s.width == state.width && s.height == state.height && s.scale_factor == state.scale_factor) return;
        WindowEvent e;
        e.kind = s.scale_factor != state.scale_factor ? WindowEvent::Kind::ScaleChanged : WindowEvent::Kind::Resized;
        e.time = event_time();
        e.width = s.width;
        e.height = s.height;
        e.scale = s.scale_factor;
        deliver(e);
    }

    void redraw() {
        if (!built) return;
        catch_up_size();
        auto began = PaceClock::now();
        auto clock = begin_redraw(pacer, hidden(), began);
        if (!clock) return;
        lose_device_for_test();
        if (runtime->gpu().device_lost->load()) {
            if (!recover()) {
                after_failed_recovery(pacer, PaceClock::now());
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
                after_idle(pacer, PaceClock::now(), refresh);
                return;
            case Control::Render:
                break;
        }
        if (presenter && presenter->surface_gone()) {
            display_gone();
            return;
        }
        if (!presenter || !presenter->configured()) return;
        auto acquire_ms = runtime->render_step(*presenter);
        if (presenter->surface_gone()) {
            display_gone();
            return;
        }
        if (presenter->take_surface_trouble()) pacer.surface_trouble = true;
        auto now = PaceClock::now();
        if (!acquire_ms) {
            after_dropped_frame(pacer, now);
            return;
        }
        if (Stats* stats = runtime->stats()) {
            double cpu = std::chrono::duration<double, std::milli>(now - began).count() - *acquire_ms;
            if (auto text = stats_after_frame(*stats, cpu, *acquire_ms, now)) std::fputs(text->c_str(), stderr);
        }
    }

    // The window's surface offers nothing any more: its display went away. The run ends
    // with one line, and the app still closes as at the user's word (its device is
    // fine), so the tray is kept before the window goes.
    void display_gone() {
        if (exit) return;
        std::fprintf(stderr, "[vesmarin-native] the window's display went away: stopping\n");
        status = 1;
        surface_lost = true;
        exit = true;
    }

    // --- events ---

    double event_time() const { return std::chrono::duration<double>(PaceClock::now() - pacer.start).count(); }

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
        auto now = PaceClock::now();
        WaitPlan plan = about_to_wait(pacer, hidden(), now);
        if (plan.kind == WaitPlan::Kind::Redraw) {
            redraw_requested = true;
            return true;
        }
        // No frame follows at once: the one held back goes to the screen before the wait.
        if (presenter && runtime->has_gpu()) presenter->deliver(runtime->gpu());
        if (auto timeout = wait_milliseconds(plan, now, max_wait)) {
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
void WindowRunner::closing() {
    if (impl_->built && (impl_->status == 0 || impl_->surface_lost) && impl_->runtime) impl_->runtime->closing();
}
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
    runner.closing();
    return runner.status();
}

}  // namespace vesmarin
