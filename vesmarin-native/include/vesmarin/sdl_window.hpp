// What SDL2 reports about one window, in the runtime's terms: its events as
// WindowEvents, its client size in physical pixels and its scale factor.
//
// How to use it, step by step:
//   1. Create the SDL window, then one `SdlWindow` for it, giving the desktop's scale
//      where SDL knows none (`x11_desktop_scale()` on X11, else 1).
//   2. For every event taken from SDL's queue call `translate(event, state, time)` and
//      hand the returned WindowEvents to handle_event in order, before translating the
//      next SDL event (the translation reads the state those events leave behind).
//   3. `size()` reads the client size and the scale factor at any time.
//
// What it does NOT do: it never takes events from the queue by itself, except the text
// SDL queues right behind a key press, which belongs to that press; it never changes the
// window. The header names no SDL type beyond the two opaque ones, so the runtime's
// users need no SDL headers.
#pragma once

#include "vesmarin/events.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

union SDL_Event;
struct SDL_Window;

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
    bool ours(uint32_t id) const { return id == window_id_ || id == 0; }

    SDL_Window* window_ = nullptr;
    uint32_t window_id_ = 0;
    float desktop_scale_ = 1.0f;
    float pixels_per_unit_ = 1.0f;  // as last read
    uint16_t mod_state_ = 0;
    // What each held physical key pressed, so its release names the same key even when
    // Shift changed in between ("!" pressed, Shift let go, "1" released). Keyed by SDL's
    // scancode.
    std::map<int, Key> pressed_keys_;
    float last_pointer_x_ = -1.0f, last_pointer_y_ = -1.0f;  // physical pixels
};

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
