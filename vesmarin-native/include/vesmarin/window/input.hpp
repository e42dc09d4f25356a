// The input record: pointer, buttons, keys, wheel, touches and dropped files, in the
// conventions of web documents (logical pixels, origin top-left, y down, DOM button bits
// and key names).
//
// The window fills it from platform events, offscreen runs from synthetic ones; the app
// reads it during its update. Per-frame fields are cleared by `clear_frame` after each
// update step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesmarin {

enum class PointerKind : uint8_t { Cancel = 0, Down = 1, Leave = 2, Move = 3, Up = 4 };
enum class MouseButton : uint8_t { Back = 0, Forward = 1, Left = 2, Middle = 3, Right = 4 };

// Bit of a button in Input::buttons (DOM order: Left 1, Right 2, Middle 4, Back 8, Forward 16).
uint8_t button_bit(MouseButton button);

struct PointerEvent {
    double time = 0.0;
    float x = 0.0f, y = 0.0f;
    PointerKind kind = PointerKind::Move;
    MouseButton button = MouseButton::Left;
    uint8_t touch = 0;
};

enum class NamedKey : uint8_t {
    Alt, Control, Shift, Super, Enter, Tab, Space,
    ArrowDown, ArrowLeft, ArrowRight, ArrowUp, End, Home, PageDown, PageUp,
    Backspace, Delete, Escape,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Other,  // a named key without a DOM name here; `code` tells which
};

// One logical key as the platform reports it.
struct Key {
    enum class Kind : uint8_t { Named, Character, Unidentified, Dead };
    Kind kind = Kind::Unidentified;
    NamedKey named = NamedKey::Other;
    std::string text;    // Character: its text; Dead: its optional character
    uint32_t code = 0;   // platform code (Unidentified, Named Other)

    static Key named_key(NamedKey k, uint32_t code = 0) { return Key{Kind::Named, k, {}, code}; }
    static Key character(std::string t) { return Key{Kind::Character, NamedKey::Other, std::move(t), 0}; }
    bool operator==(const Key&) const = default;
};

// DOM-style name: a character key's text, the names of the named keys ("Enter",
// " " for Space, "ArrowUp", "F1" ...); none for other keys.
std::optional<std::string> key_name(const Key& key);

struct DroppedFile {
    std::string path;
    float x = 0.0f, y = 0.0f;
};

// A key pressed while Control, Alt or Meta was held, with the modifiers of that moment.
// The frame's `control` and the like are the state at the end of its events: a quick
// Ctrl+Z may have let go of Control again before the update reads them.
struct Shortcut {
    Key key;
    bool alt = false, control = false, shift = false, meta = false;
};

enum class Cursor : uint8_t { Crosshair, Default, Grab, Grabbing, Move, None, NotAllowed, Pointer, Text };

struct Touch {
    uint64_t id = 0;
    float x = 0.0f, y = 0.0f;
};

struct Input {
    float pointer_x = 0.0f, pointer_y = 0.0f;
    float pointer_delta_x = 0.0f, pointer_delta_y = 0.0f;
    float pointer_normalized_x = 0.0f, pointer_normalized_y = 0.0f;
    float pointer_clip_x = 0.0f, pointer_clip_y = 0.0f;
    bool inside = false;
    bool touch = false;
    uint8_t buttons = 0;
    bool left_held = false;
    bool left_pressed = false;
    bool left_released = false;
    bool press_pending = false;
    float press_x = 0.0f, press_y = 0.0f;
    bool click = false;
    std::vector<PointerEvent> pointer_events;
    double last_event_time = 0.0;
    float wheel_x = 0.0f, wheel_y = 0.0f;
    uint32_t wheel_events = 0;
    bool wheel_pixels = false;
    std::vector<Key> keys_held;
    std::vector<Key> keys_pressed;
    std::vector<Key> keys_repeated;
    std::vector<Key> keys_released;
    std::vector<Shortcut> shortcuts;  // presses (not repeats) with Control, Alt or Meta held
    std::string text;
    bool alt = false, control = false, shift = false, meta = false;
    bool focused = false;
    bool focus_lost = false;
    bool activity = false;
    std::vector<DroppedFile> dropped_files;
    bool file_hovering = false;
    std::optional<std::pair<float, float>> window_position;
    std::vector<Touch> touches;
    std::optional<uint64_t> primary_touch;

    // Where the pointer was at the previous update step (for pointer_delta).
    std::optional<std::pair<float, float>> previous_pointer;

    // Derives pointer_normalized, pointer_clip and pointer_delta for one update step.
    void derive_pointer(float logical_width, float logical_height);
    // Clears the per-frame fields after an update step.
    void clear_frame();
};

}  // namespace vesmarin
