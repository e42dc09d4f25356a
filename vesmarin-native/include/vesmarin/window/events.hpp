// Window events in a platform-neutral form, and what they do to the input record and
// the window's state.
//
// How to use it, step by step:
//   1. The window layer turns each platform event into one `WindowEvent` (positions in
//      physical pixels, wheel lines in the platform's sign convention, see below).
//   2. `handle_event(input, window, event)` updates `Input` and `WindowState` and
//      returns the `EventEffects` the runner must carry out (resize the surface,
//      request a redraw, leave fullscreen, exit ...).
//   3. After every update step, `plan_requests(window, requests, control_hovered)`
//      says which window changes to make, in the order fullscreen, title, cursor
//      image, cursor visibility; the window layer performs them in that order.
//
// What it does NOT do: it never touches a window, a GPU or a clock. Everything here is
// a plain function of its arguments, so every rule is checked without a display.
#pragma once

#include "vesmarin/run/app.hpp"
#include "vesmarin/window/input.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesmarin {

// The largest distance (logical pixels) between a left press and its release that still
// counts as a click.
inline constexpr float CLICK_DISTANCE = 6.0f;
// Pixels of wheel movement per line.
inline constexpr float WHEEL_LINE_PIXELS = 100.0f;

enum class TouchPhase : uint8_t { Start, Move, End, Cancel };

struct WindowEvent {
    enum class Kind : uint8_t {
        Resized,             // width, height: client size in physical pixels (0 x 0 = minimized)
        Moved,               // x, y: window position in physical pixels
        ScaleChanged,        // scale, width, height: the new factor and client size
        CloseRequested,
        FileDropped,         // path
        FileHovered,
        FileHoverCancelled,
        FocusGained,
        FocusLost,
        Key,                 // key, pressed, repeat, text
        Text,                // text: characters that no key press carried (an input method's
                             // commit, which may arrive after other events)
        Modifiers,           // alt, control, shift, meta
        CursorMoved,         // x, y: physical pixels in the client area
        CursorLeft,
        WheelLines,          // x, y: lines, positive y = scrolled up, positive x = scrolled left
        WheelPixels,         // x, y: physical pixels, same signs as WheelLines
        MouseButton,         // button (none = a button without a DOM bit), pressed
        Touch,               // touch_id, phase, x, y in physical pixels
        Occluded,            // occluded
    };
    Kind kind = Kind::CursorMoved;
    double time = 0.0;  // seconds since the run began
    float x = 0.0f, y = 0.0f;
    uint32_t width = 0, height = 0;
    float scale = 1.0f;
    std::optional<MouseButton> button;
    bool pressed = false;
    bool repeat = false;
    Key key;
    std::string text;  // Key: the characters the press produced; Text: the characters;
                       // FileDropped: the path
    bool alt = false, control = false, shift = false, meta = false;
    uint64_t touch_id = 0;
    TouchPhase phase = TouchPhase::Start;
    bool occluded = false;
};

// What the runner keeps about its window.
struct WindowState {
    float scale_factor = 1.0f;
    uint32_t width = 0, height = 0;  // client size, physical pixels
    bool minimized = false;
    bool occluded = false;
    bool fullscreen = false;
    // The cursor last set on the system and whether it is hidden.
    Cursor cursor_shown = Cursor::Default;
    bool cursor_hidden = false;
};

// What the runner must do after an event.
struct EventEffects {
    bool resize = false;          // re-measure, reconfigure the surface, tell the app
    bool redraw = false;          // request a redraw
    bool forget_frame_time = false;  // the next update step gets dt 0
    bool exit = false;            // end the event loop (the window closed, or Ctrl+Q)
    bool leave_fullscreen = false;  // Escape in fullscreen: windowed now, as after an update
    std::optional<bool> pause_audio;  // the window was hidden (true) or shown again (false)
};

EventEffects handle_event(Input& input, WindowState& window, const WindowEvent& event);

// The DOM-style comparison of held keys: equal names ignoring ASCII case, or, when either
// has no name, the same logical key.
bool same_key_ignoring_case(const Key& a, const Key& b);
// Whether text holds a control character (code points below 32, or 127 to 159).
bool has_control_character(const std::string& text);

// One change to make to the window, in the order they are listed by plan_requests.
struct WindowAction {
    enum class Kind : uint8_t { Fullscreen, Title, CursorImage, CursorVisible };
    Kind kind = Kind::Title;
    bool on = false;      // Fullscreen: enter; CursorVisible: show
    std::string title;    // Title
    Cursor cursor = Cursor::Default;  // CursorImage
};

// The app's requests after an update step, as window actions. Updates `window` to the
// state after them, clears the applied fullscreen and title requests, and keeps the
// cursor request (it is the app's current wish, not a one-off). `control_hovered`: an
// overlay control is under the pointer.
std::vector<WindowAction> plan_requests(WindowState& window, Requests& requests, bool control_hovered);

}  // namespace vesmarin
