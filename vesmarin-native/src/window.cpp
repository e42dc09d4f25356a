// The window run on SDL2: SDL owns the event loop and the window; everything SDL
// reports is turned into a WindowEvent right here and handled by handle_event, so
// this file stays a thin layer over the platform.
#include "vesmarin/window.hpp"

#include "vesmarin/gpu.hpp"
#include "vesmarin/presenter.hpp"
#include "vesmarin/runtime.hpp"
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

// --- keys ---

std::optional<NamedKey> named_key(SDL_Keycode sym) {
    switch (sym) {
        case SDLK_LALT: case SDLK_RALT: return NamedKey::Alt;
        case SDLK_LCTRL: case SDLK_RCTRL: return NamedKey::Control;
        case SDLK_LSHIFT: case SDLK_RSHIFT: return NamedKey::Shift;
        case SDLK_LGUI: case SDLK_RGUI: return NamedKey::Super;
        case SDLK_RETURN: case SDLK_RETURN2: case SDLK_KP_ENTER: return NamedKey::Enter;
        case SDLK_TAB: return NamedKey::Tab;
        case SDLK_SPACE: return NamedKey::Space;
        case SDLK_DOWN: return NamedKey::ArrowDown;
        case SDLK_LEFT: return NamedKey::ArrowLeft;
        case SDLK_RIGHT: return NamedKey::ArrowRight;
        case SDLK_UP: return NamedKey::ArrowUp;
        case SDLK_END: return NamedKey::End;
        case SDLK_HOME: return NamedKey::Home;
        case SDLK_PAGEDOWN: return NamedKey::PageDown;
        case SDLK_PAGEUP: return NamedKey::PageUp;
        case SDLK_BACKSPACE: return NamedKey::Backspace;
        case SDLK_DELETE: return NamedKey::Delete;
        case SDLK_ESCAPE: return NamedKey::Escape;
        case SDLK_F1: return NamedKey::F1;
        case SDLK_F2: return NamedKey::F2;
        case SDLK_F3: return NamedKey::F3;
        case SDLK_F4: return NamedKey::F4;
        case SDLK_F5: return NamedKey::F5;
        case SDLK_F6: return NamedKey::F6;
        case SDLK_F7: return NamedKey::F7;
        case SDLK_F8: return NamedKey::F8;
        case SDLK_F9: return NamedKey::F9;
        case SDLK_F10: return NamedKey::F10;
        case SDLK_F11: return NamedKey::F11;
        case SDLK_F12: return NamedKey::F12;
        default: return std::nullopt;
    }
}

std::string utf8(uint32_t c) {
    std::string s;
    if (c < 0x80) s += char(c);
    else if (c < 0x800) { s += char(0xC0 | (c >> 6)); s += char(0x80 | (c & 0x3F)); }
    else if (c < 0x10000) { s += char(0xE0 | (c >> 12)); s += char(0x80 | ((c >> 6) & 0x3F)); s += char(0x80 | (c & 0x3F)); }
    else { s += char(0xF0 | (c >> 18)); s += char(0x80 | ((c >> 12) & 0x3F)); s += char(0x80 | ((c >> 6) & 0x3F)); s += char(0x80 | (c & 0x3F)); }
    return s;
}

// The logical key of a press. `text` is what the press typed (the text event SDL sends
// right after it), which is the DOM key of a character key: "a", "A", "!", "é".
Key key_from_sdl(const SDL_Keysym& keysym, const std::string& text) {
    if (auto named = named_key(keysym.sym)) return Key::named_key(*named, static_cast<uint32_t>(keysym.sym));
    if (!text.empty() && !has_control_character(text)) return Key::character(text);
    SDL_Keycode sym = keysym.sym;
    // Keys that type nothing (Control held, for one) still name their character.
    if (sym >= 32 && sym < 0x40000000 && sym != 127) {
        uint32_t c = static_cast<uint32_t>(sym);
        if (c >= 'a' && c <= 'z' && (keysym.mod & KMOD_SHIFT)) c = c - 'a' + 'A';
        return Key::character(utf8(c));
    }
    Key key;
    if (sym == SDLK_UNKNOWN) {
        key.kind = Key::Kind::Unidentified;
        key.code = static_cast<uint32_t>(keysym.scancode);
    } else {
        key = Key::named_key(NamedKey::Other, static_cast<uint32_t>(sym));
    }
    return key;
}

std::optional<MouseButton> mouse_button(uint8_t button) {
    switch (button) {
        case SDL_BUTTON_LEFT: return MouseButton::Left;
        case SDL_BUTTON_RIGHT: return MouseButton::Right;
        case SDL_BUTTON_MIDDLE: return MouseButton::Middle;
        case SDL_BUTTON_X1: return MouseButton::Back;
        case SDL_BUTTON_X2: return MouseButton::Forward;
        default: return std::nullopt;
    }
}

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
    uint32_t window_id = 0;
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
    uint16_t mod_state = 0;
    // What each held physical key pressed, so its release names the same key even when
    // Shift changed in between ("!" pressed, Shift let go, "1" released).
    std::map<SDL_Scancode, Key> pressed_keys;
    float last_pointer_x = -1.0f, last_pointer_y = -1.0f;  // physical pixels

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
        if (window) SDL_DestroyWindow(window);
        window = nullptr;
        if (sdl_started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        sdl_started = false;
    }

    // --- sizes ---

    void read_size(uint32_t& width, uint32_t& height, float& scale) {
        int pw = 0, ph = 0, lw = 0, lh = 0;
        SDL_GetWindowSizeInPixels(window, &pw, &ph);
        SDL_GetWindowSize(window, &lw, &lh);
        width = static_cast<uint32_t>(std::max(pw, 0));
        height = static_cast<uint32_t>(std::max(ph, 0));
        scale = lw > 0 && pw > 0 ? static_cast<float>(pw) / static_cast<float>(lw) : state.scale_factor;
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

        auto logical = [](float v) {
            double r = std::round(static_cast<double>(v));
            return r >= 1.0 ? (r < 16384.0 ? static_cast<int>(r) : 16384) : 1;  // also NaN
        };
        Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
        if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        window = SDL_CreateWindow(config.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                  logical(config.window_width), logical(config.window_height), flags);
        if (!window) {
            std::fprintf(stderr, "[vesmarin-native] no window: %s\n", sdl_error().c_str());
            return 1;
        }
        if (options.fullscreen) SDL_RaiseWindow(window);
        window_id = SDL_GetWindowID(window);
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
            report_failure();
            return 1;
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

    void report_failure() const {
        std::fprintf(stderr, "[vesmarin-native] the app can't run on this GPU: %s\n", runtime->failure().c_str());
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
                    report_failure();
                    status = 1;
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
        // fx.pause_audio: there is no audio output in this runtime yet.
    }

    WindowEvent make(WindowEvent::Kind kind) const {
        WindowEvent e;
        e.kind = kind;
        e.time = event_time();
        return e;
    }

    void pointer_to(int x, int y) {
        // SDL reports window coordinates; the events carry physical pixels.
        float px = static_cast<float>(x) * state.scale_factor, py = static_cast<float>(y) * state.scale_factor;
        if (px == last_pointer_x && py == last_pointer_y) return;
        last_pointer_x = px;
        last_pointer_y = py;
        WindowEvent e = make(WindowEvent::Kind::CursorMoved);
        e.x = px;
        e.y = py;
        deliver(e);
    }

    void modifiers(uint16_t mod) {
        uint16_t relevant = mod & (KMOD_ALT | KMOD_CTRL | KMOD_SHIFT | KMOD_GUI);
        if (relevant == mod_state) return;
        mod_state = relevant;
        WindowEvent e = make(WindowEvent::Kind::Modifiers);
        e.alt = (relevant & KMOD_ALT) != 0;
        e.control = (relevant & KMOD_CTRL) != 0;
        e.shift = (relevant & KMOD_SHIFT) != 0;
        e.meta = (relevant & KMOD_GUI) != 0;
        deliver(e);
    }

    void size_event(bool as_move, int x, int y) {
        uint32_t w = 0, h = 0;
        float scale = state.scale_factor;
        read_size(w, h, scale);
        WindowEvent e = make(as_move ? WindowEvent::Kind::Moved
                             : scale != state.scale_factor ? WindowEvent::Kind::ScaleChanged
                                                           : WindowEvent::Kind::Resized);
        e.width = w;
        e.height = h;
        e.scale = scale;
        e.x = static_cast<float>(x) * scale;
        e.y = static_cast<float>(y) * scale;
        deliver(e);
    }

    void window_event(const SDL_WindowEvent& w) {
        using Kind = WindowEvent::Kind;
        switch (w.event) {
            case SDL_WINDOWEVENT_SIZE_CHANGED:
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_MAXIMIZED:
            case SDL_WINDOWEVENT_DISPLAY_CHANGED:
                size_event(false, 0, 0);
                break;
            case SDL_WINDOWEVENT_MINIMIZED: {
                WindowEvent e = make(Kind::Resized);  // a minimized window has no client area
                deliver(e);
                break;
            }
            case SDL_WINDOWEVENT_MOVED:
                size_event(true, w.data1, w.data2);
                break;
            case SDL_WINDOWEVENT_CLOSE:
                deliver(make(Kind::CloseRequested));
                break;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                deliver(make(Kind::FocusGained));
                break;
            case SDL_WINDOWEVENT_FOCUS_LOST:
                pressed_keys.clear();
                mod_state = 0;
                deliver(make(Kind::FocusLost));
                break;
            case SDL_WINDOWEVENT_LEAVE:
                last_pointer_x = last_pointer_y = -1.0f;
                deliver(make(Kind::CursorLeft));
                break;
            case SDL_WINDOWEVENT_HIDDEN:
            case SDL_WINDOWEVENT_SHOWN: {
                WindowEvent e = make(Kind::Occluded);
                e.occluded = w.event == SDL_WINDOWEVENT_HIDDEN;
                deliver(e);
                break;
            }
            default:
                break;
        }
    }

    void key_event(const SDL_KeyboardEvent& k) {
        WindowEvent e = make(WindowEvent::Kind::Key);
        e.pressed = k.state == SDL_PRESSED;
        e.repeat = k.repeat != 0;
        if (e.pressed) {
            // SDL sends the typed text as its own event right after the key.
            SDL_Event next;
            if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 && next.type == SDL_TEXTINPUT &&
                SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT) == 1)
                e.text = next.text.text;
            e.key = key_from_sdl(k.keysym, e.text);
            if (!e.repeat) pressed_keys[k.keysym.scancode] = e.key;
            else if (auto it = pressed_keys.find(k.keysym.scancode); it != pressed_keys.end()) e.key = it->second;
        } else if (auto it = pressed_keys.find(k.keysym.scancode); it != pressed_keys.end()) {
            e.key = it->second;
            pressed_keys.erase(it);
        } else {
            e.key = key_from_sdl(k.keysym, {});
        }
        modifiers(k.keysym.mod);
        deliver(e);
    }

    void dispatch(SDL_Event& ev) {
        if (!built) return;
        using Kind = WindowEvent::Kind;
        switch (ev.type) {
            case SDL_QUIT:
                deliver(make(Kind::CloseRequested));
                break;
            case SDL_WINDOWEVENT:
                if (ev.window.windowID == window_id) window_event(ev.window);
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                if (ev.key.windowID == window_id || ev.key.windowID == 0) key_event(ev.key);
                break;
            case SDL_MOUSEMOTION:
                if (ev.motion.which == SDL_TOUCH_MOUSEID) break;  // touches arrive as touches
                pointer_to(ev.motion.x, ev.motion.y);
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                if (ev.button.which == SDL_TOUCH_MOUSEID) break;
                pointer_to(ev.button.x, ev.button.y);  // the press lands where SDL saw it
                WindowEvent e = make(Kind::MouseButton);
                e.button = mouse_button(ev.button.button);
                e.pressed = ev.type == SDL_MOUSEBUTTONDOWN;
                deliver(e);
                break;
            }
            case SDL_MOUSEWHEEL: {
                if (ev.wheel.which == SDL_TOUCH_MOUSEID) break;
                // SDL: x positive to the right, y positive away from the user (up).
                WindowEvent e = make(Kind::WheelLines);
                e.x = -ev.wheel.preciseX;
                e.y = ev.wheel.preciseY;
                deliver(e);
                break;
            }
            case SDL_FINGERDOWN:
            case SDL_FINGERMOTION:
            case SDL_FINGERUP: {
                WindowEvent e = make(Kind::Touch);
                e.touch_id = static_cast<uint64_t>(ev.tfinger.fingerId);
                e.phase = ev.type == SDL_FINGERDOWN ? TouchPhase::Start
                          : ev.type == SDL_FINGERUP ? TouchPhase::End
                                                    : TouchPhase::Move;
                e.x = ev.tfinger.x * static_cast<float>(state.width);
                e.y = ev.tfinger.y * static_cast<float>(state.height);
                deliver(e);
                break;
            }
            case SDL_DROPBEGIN:
                deliver(make(Kind::FileHovered));
                break;
            case SDL_DROPFILE: {
                WindowEvent e = make(Kind::FileDropped);
                if (ev.drop.file) e.text = ev.drop.file;
                SDL_free(ev.drop.file);
                deliver(e);
                break;
            }
            case SDL_DROPTEXT:
                SDL_free(ev.drop.file);
                break;
            case SDL_DROPCOMPLETE:
                deliver(make(Kind::FileHoverCancelled));
                break;
            default:
                break;
        }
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
