// SDL2's events and sizes turned into the runtime's WindowEvents; the one file that
// speaks SDL's event types.
#include "vesmarin/window/sdl_window.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
// Xlib's macros (from SDL_syswm.h) would clash with Cursor::None.
#undef None

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vesmarin {

namespace {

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

WindowEvent make(WindowEvent::Kind kind, double time) {
    WindowEvent e;
    e.kind = kind;
    e.time = time;
    return e;
}

// --- the desktop's scale ---

constexpr float MAXIMUM_DESKTOP_SCALE = 8.0f;

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A positive finite number written whole in `text`, else none.
std::optional<double> positive_number(std::string_view text) {
    std::string s(trim_blanks(text));
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v) || v <= 0.0) return std::nullopt;
    return v;
}

float clamp_scale(double scale) { return static_cast<float>(std::clamp(scale, 1.0, double(MAXIMUM_DESKTOP_SCALE))); }

}  // namespace

float desktop_scale_from(std::string_view resources, const char* gdk_scale) {
    // The resource string holds one "name:\tvalue" line per resource; the last line of a
    // name wins, as in xrdb's own database.
    std::optional<double> dpi;
    while (!resources.empty()) {
        size_t end = resources.find('\n');
        std::string_view line = resources.substr(0, end);
        resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || trim_blanks(line.substr(0, colon)) != "Xft.dpi") continue;
        if (auto v = positive_number(line.substr(colon + 1))) dpi = *v;
    }
    if (dpi) return clamp_scale(*dpi / 96.0);
    // GTK takes GDK_SCALE as a whole number.
    if (gdk_scale) {
        if (auto v = positive_number(gdk_scale); v && *v == std::floor(*v)) return clamp_scale(*v);
    }
    return 1.0f;
}

float x11_desktop_scale() {
    // Xlib is opened at run time, as SDL itself does: a Wayland-only system runs without it.
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return desktop_scale_from({}, std::getenv("GDK_SCALE"));
    using Open = void* (*)(const char*);
    using Resources = char* (*)(void*);
    using Close = int (*)(void*);
    auto open = reinterpret_cast<Open>(dlsym(lib, "XOpenDisplay"));
    auto resources = reinterpret_cast<Resources>(dlsym(lib, "XResourceManagerString"));
    auto close = reinterpret_cast<Close>(dlsym(lib, "XCloseDisplay"));
    std::string text;
    if (open && resources && close) {
        // A connection of our own, opened now: the resources are read when it opens, so
        // they are the desktop's current ones.
        if (void* display = open(nullptr)) {
            if (const char* r = resources(display)) text = r;
            close(display);
        }
    }
    dlclose(lib);
    return desktop_scale_from(text, std::getenv("GDK_SCALE"));
}

struct SdlWindow::X11Geometry {
    using GetGeometry = int (*)(void*, unsigned long, unsigned long*, int*, int*, unsigned*, unsigned*, unsigned*,
                                unsigned*);
    void* lib = nullptr;
    void* display = nullptr;
    unsigned long window = 0;
    GetGeometry get_geometry = nullptr;
    ~X11Geometry() {
        if (lib) dlclose(lib);
    }
};

SdlWindow::SdlWindow(SDL_Window* window, float desktop_scale)
    : window_(window),
      window_id_(window ? SDL_GetWindowID(window) : 0),
      desktop_scale_(desktop_scale > 0.0f && std::isfinite(desktop_scale) ? desktop_scale : 1.0f) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
        auto x = std::make_shared<X11Geometry>();
        x->lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x->lib) {
            x->get_geometry = reinterpret_cast<X11Geometry::GetGeometry>(dlsym(x->lib, "XGetGeometry"));
            x->display = info.info.x11.display;
            x->window = static_cast<unsigned long>(info.info.x11.window);
            if (x->get_geometry && x->display) x11_ = std::move(x);
        }
    }
    size();
}

std::optional<std::pair<uint32_t, uint32_t>> SdlWindow::x11_client_size() const {
    if (!x11_) return std::nullopt;
    unsigned long root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!x11_->get_geometry(x11_->display, x11_->window, &root, &x, &y, &width, &height, &border, &depth))
        return std::nullopt;
    return std::make_pair(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

SdlWindowSize SdlWindow::size() {
    SdlWindowSize s;
    int pw = 0, ph = 0, lw = 0, lh = 0;
    SDL_GetWindowSizeInPixels(window_, &pw, &ph);
    SDL_GetWindowSize(window_, &lw, &lh);
    s.width = static_cast<uint32_t>(std::max(pw, 0));
    s.height = static_cast<uint32_t>(std::max(ph, 0));
    // SDL keeps the size it set itself: entering fullscreen where no window manager
    // carries it out, or leaving it, changes SDL's size and not the window's, and the
    // server's report of the window's unchanged size is then no change to SDL. On X11
    // (a window coordinate is a physical pixel there) the server's size is the truth.
    // A minimized window keeps SDL's answer of nothing.
    if (pw > 0 && ph > 0)
        if (auto real = x11_client_size(); real && real->first > 0 && real->second > 0) {
            s.width = real->first;
            s.height = real->second;
        }
    // A minimized window may report nothing; the last ratio stands then.
    if (lw > 0 && pw > 0) pixels_per_unit_ = static_cast<float>(pw) / static_cast<float>(lw);
    s.pixels_per_unit = pixels_per_unit_;
    s.scale_factor = pixels_per_unit_ * desktop_scale_;
    return s;
}

void SdlWindow::pointer_to(std::vector<WindowEvent>& out, int x, int y, double time) {
    // SDL reports window coordinates; the events carry physical pixels. The desktop's
    // scale plays no part here: on X11 a window coordinate is a physical pixel.
    float px = static_cast<float>(x) * pixels_per_unit_, py = static_cast<float>(y) * pixels_per_unit_;
    if (px == last_pointer_x_ && py == last_pointer_y_) return;
    last_pointer_x_ = px;
    last_pointer_y_ = py;
    WindowEvent e = make(WindowEvent::Kind::CursorMoved, time);
    e.x = px;
    e.y = py;
    out.push_back(e);
}

void SdlWindow::size_event(std::vector<WindowEvent>& out, const WindowState& state, bool as_move, int x, int y,
                           double time) {
    SdlWindowSize s = size();
    WindowEvent e = make(as_move ? WindowEvent::Kind::Moved
                         : s.scale_factor != state.scale_factor ? WindowEvent::Kind::ScaleChanged
                                                                : WindowEvent::Kind::Resized,
                         time);
    e.width = s.width;
    e.height = s.height;
    e.scale = s.scale_factor;
    e.x = static_cast<float>(x) * s.pixels_per_unit;
    e.y = static_cast<float>(y) * s.pixels_per_unit;
    out.push_back(e);
}

void SdlWindow::window_event(std::vector<WindowEvent>& out, const WindowState& state, const SDL_Event& ev, double time) {
    using Kind = WindowEvent::Kind;
    const SDL_WindowEvent& w = ev.window;
    switch (w.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
            size_event(out, state, false, 0, 0, time);
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            out.push_back(make(Kind::Resized, time));  // a minimized window has no client area: 0 x 0
            break;
        case SDL_WINDOWEVENT_MOVED:
            size_event(out, state, true, w.data1, w.data2, time);
            break;
        case SDL_WINDOWEVENT_CLOSE:
            out.push_back(make(Kind::CloseRequested, time));
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            out.push_back(make(Kind::FocusGained, time));
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            pressed_keys_.clear();
            mod_state_ = 0;
            out.push_back(make(Kind::FocusLost, time));
            break;
        case SDL_WINDOWEVENT_LEAVE:
            last_pointer_x_ = last_pointer_y_ = -1.0f;
            out.push_back(make(Kind::CursorLeft, time));
            break;
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_SHOWN: {
            WindowEvent e = make(Kind::Occluded, time);
            e.occluded = w.event == SDL_WINDOWEVENT_HIDDEN;
            out.push_back(e);
            break;
        }
        default:
            break;
    }
}

void SdlWindow::key_event(std::vector<WindowEvent>& out, const SDL_Event& ev, double time) {
    const SDL_KeyboardEvent& k = ev.key;
    WindowEvent e = make(WindowEvent::Kind::Key, time);
    e.pressed = k.state == SDL_PRESSED;
    e.repeat = k.repeat != 0;
    auto scancode = static_cast<int>(k.keysym.scancode);
    if (e.pressed) {
        e.text = take_typed_text();
        e.key = key_from_sdl(k.keysym, e.text);
        if (!e.repeat) pressed_keys_[scancode] = e.key;
        else if (auto it = pressed_keys_.find(scancode); it != pressed_keys_.end()) e.key = it->second;
    } else if (auto it = pressed_keys_.find(scancode); it != pressed_keys_.end()) {
        e.key = it->second;
        pressed_keys_.erase(it);
    } else {
        e.key = key_from_sdl(k.keysym, {});
    }

    uint16_t relevant = k.keysym.mod & (KMOD_ALT | KMOD_CTRL | KMOD_SHIFT | KMOD_GUI);
    if (relevant != mod_state_) {
        mod_state_ = relevant;
        WindowEvent m = make(WindowEvent::Kind::Modifiers, time);
        m.alt = (relevant & KMOD_ALT) != 0;
        m.control = (relevant & KMOD_CTRL) != 0;
        m.shift = (relevant & KMOD_SHIFT) != 0;
        m.meta = (relevant & KMOD_GUI) != 0;
        out.push_back(m);
    }
    out.push_back(std::move(e));
}

std::string SdlWindow::take_typed_text() {
    // SDL queues the text a plain key press types right behind the key. Text that comes
    // later, or alone (an input method's commit), arrives as a Text event instead.
    SDL_Event next;
    if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 && next.type == SDL_TEXTINPUT &&
        ours(next.text.windowID) && SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT) == 1)
        return next.text.text;
    return {};
}

std::vector<WindowEvent> SdlWindow::translate(SDL_Event& ev, const WindowState& state, double time) {
    using Kind = WindowEvent::Kind;
    std::vector<WindowEvent> out;
    switch (ev.type) {
        case SDL_QUIT:
            out.push_back(make(Kind::CloseRequested, time));
            break;
        case SDL_WINDOWEVENT:
            if (ev.window.windowID == window_id_) window_event(out, state, ev, time);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (ours(ev.key.windowID)) key_event(out, ev, time);
            break;
        case SDL_TEXTINPUT:
            if (ours(ev.text.windowID)) {
                WindowEvent e = make(Kind::Text, time);
                e.text = ev.text.text;
                out.push_back(std::move(e));
            }
            break;
        case SDL_MOUSEMOTION:
            if (ev.motion.which == SDL_TOUCH_MOUSEID) break;  // touches arrive as touches
            pointer_to(out, ev.motion.x, ev.motion.y, time);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            if (ev.button.which == SDL_TOUCH_MOUSEID) break;
            pointer_to(out, ev.button.x, ev.button.y, time);  // the press lands where SDL saw it
            WindowEvent e = make(Kind::MouseButton, time);
            e.button = mouse_button(ev.button.button);
            e.pressed = ev.type == SDL_MOUSEBUTTONDOWN;
            out.push_back(e);
            break;
        }
        case SDL_MOUSEWHEEL: {
            if (ev.wheel.which == SDL_TOUCH_MOUSEID) break;
            // SDL2 measures the wheel in notches only: preciseX/Y are the same notches with
            // the fractions of smooth-scrolling devices, never pixels, so every wheel event
            // is a line delta. The integer fields are the fallback for events made without
            // the precise ones (SDL before 2.0.18, or pushed by hand).
            // SDL_MOUSEWHEEL_FLIPPED only says that the system already inverted the values
            // for "natural" scrolling: they point the way the user wants the content to
            // scroll, which is what a web document's wheel deltas report, so they are
            // taken as they come whatever the direction (X11 reports the same inverted
            // values as NORMAL).
            float x = ev.wheel.preciseX, y = ev.wheel.preciseY;
            if (x == 0.0f && y == 0.0f) {
                x = static_cast<float>(ev.wheel.x);
                y = static_cast<float>(ev.wheel.y);
            }
            // SDL: x positive to the right, y positive away from the user (up).
            WindowEvent e = make(Kind::WheelLines, time);
            e.x = -x;
            e.y = y;
            out.push_back(e);
            break;
        }
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            if (ev.tfinger.windowID != 0 && ev.tfinger.windowID != window_id_) break;
            WindowEvent e = make(Kind::Touch, time);
            e.touch_id = static_cast<uint64_t>(ev.tfinger.fingerId);
            e.phase = ev.type == SDL_FINGERDOWN ? TouchPhase::Start
                      : ev.type == SDL_FINGERUP ? TouchPhase::End
                                                : TouchPhase::Move;
            // Fingers come normalized to the window's client area.
            e.x = ev.tfinger.x * static_cast<float>(state.width);
            e.y = ev.tfinger.y * static_cast<float>(state.height);
            out.push_back(e);
            break;
        }
        case SDL_DROPBEGIN:
            out.push_back(make(Kind::FileHovered, time));
            break;
        case SDL_DROPFILE: {
            WindowEvent e = make(Kind::FileDropped, time);
            if (ev.drop.file) e.text = ev.drop.file;
            SDL_free(ev.drop.file);
            ev.drop.file = nullptr;
            out.push_back(std::move(e));
            break;
        }
        case SDL_DROPTEXT:
            SDL_free(ev.drop.file);
            ev.drop.file = nullptr;
            break;
        case SDL_DROPCOMPLETE:
            out.push_back(make(Kind::FileHoverCancelled, time));
            break;
        default:
            break;
    }
    return out;
}

// --- the window itself ---

namespace {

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

}  // namespace

std::string sdl_error() {
    const char* e = SDL_GetError();
    return e && *e ? e : "unknown error";
}

void set_window_hints() {
    // A toy left open should not keep the screen awake.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // The click that focuses the window is a click like any other (SDL would swallow one
    // that comes right after the window gained focus).
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Only real window systems: without a display SDL would fall back to its offscreen
    // driver, whose windows can never show a frame. SDL_VIDEODRIVER in the environment
    // still wins. Wayland is tried only where a compositor could be reached: without a
    // display named and without a runtime directory, the Wayland library would print its
    // own "XDG_RUNTIME_DIR is invalid" line above the run's own "no event loop".
    const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
    const char* wayland_socket = std::getenv("WAYLAND_SOCKET");
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    const bool wayland_reachable = (wayland_display && *wayland_display) || (wayland_socket && *wayland_socket) ||
                                   (runtime_dir && runtime_dir[0] == '/');
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, wayland_reachable ? "x11,wayland" : "x11", SDL_HINT_DEFAULT);
}

DisplayNames display_names() {
    auto get = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    DisplayNames names{get("DISPLAY"), get("WAYLAND_DISPLAY"), get("SDL_VIDEODRIVER")};
    if (names.wayland_display.empty()) names.wayland_display = get("WAYLAND_SOCKET");
    return names;
}

bool names_a_display(const DisplayNames& names) {
    return !names.display.empty() || !names.wayland_display.empty() || !names.video_driver.empty();
}

std::string no_display_line(const DisplayNames& names, bool asked, const std::string& reason) {
    std::string line = "[vesmarin-native] no display found: ";
    if (!asked) {
        line += "DISPLAY and WAYLAND_DISPLAY are not set";
    } else {
        auto named = [](const char* variable, const std::string& value) {
            return value.empty() ? std::string(variable) + " is not set" : std::string(variable) + "=" + value;
        };
        line += "no display server answered (" + named("DISPLAY", names.display) + ", " +
                named("WAYLAND_DISPLAY", names.wayland_display);
        // With the user's own driver choice, SDL's reason is about that choice.
        if (!names.video_driver.empty()) {
            line += ", SDL_VIDEODRIVER=" + names.video_driver;
            if (!reason.empty()) line += ": " + reason;
        }
        line += ")";
    }
    return line + "; run it in a desktop session, or use --capture or --bench, which need no display";
}

int window_units(float logical, float desktop_scale) {
    double r = std::round(static_cast<double>(logical) * desktop_scale);
    return r >= 1.0 ? (r < 16384.0 ? static_cast<int>(r) : 16384) : 1;  // also NaN
}

SDL_Window* create_sdl_window(const std::string& title, float logical_width, float logical_height, bool fullscreen,
                              float desktop_scale, std::string& error, float min_width, float min_height) {
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_Window* window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          window_units(logical_width, desktop_scale),
                                          window_units(logical_height, desktop_scale), flags);
    if (!window) {
        error = sdl_error();
        return nullptr;
    }
    // Below this the interface would overlap itself. The window manager keeps the limit
    // (SDL hands it over as the window's minimum size hint).
    if (min_width > 0.0f && min_height > 0.0f)
        SDL_SetWindowMinimumSize(window, window_units(min_width, desktop_scale), window_units(min_height, desktop_scale));
    if (fullscreen) SDL_RaiseWindow(window);
    return window;
}

std::optional<double> display_refresh_hz(SDL_Window* window) {
    int index = SDL_GetWindowDisplayIndex(window);
    SDL_DisplayMode mode{};
    if (index < 0 || SDL_GetCurrentDisplayMode(index, &mode) != 0) return std::nullopt;
    if (mode.refresh_rate <= 0) return std::nullopt;
    return static_cast<double>(mode.refresh_rate);
}

uint64_t x11_window_id(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        return static_cast<uint64_t>(info.info.x11.window);
    return 0;
}

SdlCursors::~SdlCursors() {
    for (auto& [cursor, c] : cursors_) SDL_FreeCursor(c);
}

void SdlCursors::show(Cursor cursor) {
    SDL_Cursor*& c = cursors_[cursor];
    if (!c) c = SDL_CreateSystemCursor(system_cursor(cursor));
    if (c) SDL_SetCursor(c);
}

void perform(SDL_Window* window, SdlCursors& cursors, const WindowAction& action) {
    switch (action.kind) {
        case WindowAction::Kind::Fullscreen:
            SDL_SetWindowFullscreen(window, action.on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
            break;
        case WindowAction::Kind::Title:
            SDL_SetWindowTitle(window, action.title.c_str());
            break;
        case WindowAction::Kind::CursorImage:
            cursors.show(action.cursor);
            break;
        case WindowAction::Kind::CursorVisible:
            SDL_ShowCursor(action.on ? SDL_ENABLE : SDL_DISABLE);
            break;
    }
}

}  // namespace vesmarin
