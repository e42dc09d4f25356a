// What SDL2 reports about one window, in the runtime's terms: its events as
// WindowEvents, its client size in physical pixels and its scale factor.
//
// How to use it, step by step:
//   1. Create the SDL window, then one `SdlWindow` for it, giving the desktop's scale
//      where SDL knows none (`x11_desktop_scale()` on X11, else 1).
//   2. For every event taken from SDL's queue call `translate(event, state, time)` and
//      hand the returned WindowEvents to handle_event in order, before translating the
//      next SDL event (the translation reads the state those events leave behind).
//   3. `size()` reads the client size and the scale factor at any time. On X11 the size
//      is the X server's: SDL's own can stay at a size it set itself (see size()).
//
// The window's own set-up (hints, creation, refresh rate, cursors and the actions that
// carry out the app's requests) is here too, below the event translation.
//
// What it does NOT do: it never takes events from the queue by itself, except the text
// SDL queues right behind a key press, which belongs to that press; the translation
// never changes the window. The header names no SDL type beyond the opaque ones, so the
// runtime's users need no SDL headers.
#pragma once

#include "vesmarin/window/events.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

union SDL_Event;
struct SDL_Window;
struct SDL_Cursor;

namespace vesmarin {

struct SdlWindowSize {
    uint32_t width = 0, height = 0;  // client area, physical pixels
    // Physical pixels per unit of SDL's window coordinates (pointer positions, window
    // size and position): 2 on a HiDPI Wayland or macOS desktop, always 1 on X11.
    float pixels_per_unit = 1.0f;
    // Physical pixels per logical pixel: SDL's own factor times the desktop scale.
    float scale_factor = 1.0f;
};

class SdlWindow {
public:
    // `desktop_scale`: the factor SDL does not know about (X11's desktop scale), 1 elsewhere.
    SdlWindow(SDL_Window* window, float desktop_scale);

    // The WindowEvents one SDL event means, in order (none for events of other windows
    // and those the runtime ignores). Drop events' file names are freed here.
    std::vector<WindowEvent> translate(SDL_Event& event, const WindowState& state, double time);

    SdlWindowSize size();
    uint32_t window_id() const { return window_id_; }
    float desktop_scale() const { return desktop_scale_; }

private:
    void pointer_to(std::vector<WindowEvent>& out, int x, int y, double time);
    void size_event(std::vector<WindowEvent>& out, const WindowState& state, bool as_move, int x, int y, double time);
    void window_event(std::vector<WindowEvent>& out, const WindowState& state, const SDL_Event& event, double time);
    void key_event(std::vector<WindowEvent>& out, const SDL_Event& event, double time);
    // The text of the key press just taken, when SDL queued it right behind the press;
    // taken off the queue with it.
    std::string take_typed_text();
    bool ours(uint32_t id) const { return id == window_id_ || id == 0; }

    // The client size as the X server has it, or none off X11 (or when it can't be read).
    std::optional<std::pair<uint32_t, uint32_t>> x11_client_size() const;

    SDL_Window* window_ = nullptr;
    uint32_t window_id_ = 0;
    // On X11, Xlib (loaded at run time, as SDL loads it) to ask the server for the size.
    struct X11Geometry;
    std::shared_ptr<X11Geometry> x11_;
    float desktop_scale_ = 1.0f;
    float pixels_per_unit_ = 1.0f;  // as last read
    uint16_t mod_state_ = 0;
    // What each held physical key pressed, so its release names the same key even when
    // Shift changed in between ("!" pressed, Shift let go, "1" released). Keyed by SDL's
    // scancode.
    std::map<int, Key> pressed_keys_;
    float last_pointer_x_ = -1.0f, last_pointer_y_ = -1.0f;  // physical pixels
};

// --- the window itself ---

// The hints the window run gives SDL before its video starts, each for its own reason
// (see the definition).
void set_window_hints();

// Where a window could be shown, as the environment names it.
struct DisplayNames {
    std::string display;          // DISPLAY (X11)
    std::string wayland_display;  // WAYLAND_DISPLAY, else WAYLAND_SOCKET
    std::string video_driver;     // SDL_VIDEODRIVER, the user's own choice
};
DisplayNames display_names();
// Whether any display is named at all: without one no window system is tried (their
// libraries would print lines of their own first).
bool names_a_display(const DisplayNames& names);
// The one line for a window run that found no display: what was looked for, whether a
// server was asked (and did not answer), and what works without one.
std::string no_display_line(const DisplayNames& names, bool asked, const std::string& reason);
// SDL window units for a logical length on a desktop at `desktop_scale`: rounded, at
// least 1 (also for NaN) and at most 16384.
int window_units(float logical, float desktop_scale);
// Creates the run's window: title, logical size at the desktop's scale, resizable,
// HiDPI-aware, borderless fullscreen (and raised) when asked, and no smaller than the
// minimum logical size when one is given (a zero side: no limit). Null on failure, with
// SDL's error in `error`.
SDL_Window* create_sdl_window(const std::string& title, float logical_width, float logical_height, bool fullscreen,
                              float desktop_scale, std::string& error, float min_width = 0.0f, float min_height = 0.0f);
// The display frequency of the window's monitor in hertz; none when unknown.
std::optional<double> display_refresh_hz(SDL_Window* window);
// The X11 window id, or 0 on other window systems.
uint64_t x11_window_id(SDL_Window* window);
// SDL's last error, or "unknown error".
std::string sdl_error();

// The system cursors the app asks for, made once each and freed with this object.
class SdlCursors {
public:
    SdlCursors() = default;
    SdlCursors(const SdlCursors&) = delete;
    SdlCursors& operator=(const SdlCursors&) = delete;
    ~SdlCursors();
    void show(Cursor cursor);

private:
    std::map<Cursor, SDL_Cursor*> cursors_;
};

// Carries out one of plan_requests' window actions on the SDL window.
void perform(SDL_Window* window, SdlCursors& cursors, const WindowAction& action);

// The desktop's scale on X11, where SDL2 always reports 1: the Xft.dpi resource divided
// by 96, as Qt reads it (GTK's text follows the same setting), else GDK_SCALE (a whole
// number, as GTK takes it), else 1. `resources` is the X server's resource string (what
// `xrdb -query` lists), `gdk_scale` the environment variable (null when unset). A result
// below 1 counts as 1 and one above 8 as 8; values that are not positive numbers are
// passed over.
float desktop_scale_from(std::string_view resources, const char* gdk_scale);
// The same for the X display SDL uses (DISPLAY); 1 when it cannot be read.
float x11_desktop_scale();

}  // namespace vesmarin
