// The input record's helpers: DOM button bits and key names, the pointer derived in
// logical pixels, and what is cleared after each frame.
#include "vesmarin/window/input.hpp"

#include <algorithm>

namespace vesmarin {

// Maps mouse buttons and keys to the values the DOM uses for them, and maintains the parts of the
// input record that change with each frame. derive_pointer works out the normalized and clip
// positions and the movement since its previous call. clear_frame then drops the deltas, the key
// and text lists and the one-frame flags, so they must be read between the two calls.
uint8_t button_bit(MouseButton button) {
    switch (button) {
        case MouseButton::Left: return 1;
        case MouseButton::Right: return 2;
        case MouseButton::Middle: return 4;
        case MouseButton::Back: return 8;
        case MouseButton::Forward: return 16;
    }
    return 0;
}

// A character key gives its own text, while a named key goes through the table below. An empty
// result means the key has no name to report.
std::optional<std::string> key_name(const Key& key) {
    switch (key.kind) {
        case Key::Kind::Character: return key.text;
        case Key::Kind::Unidentified:
        case Key::Kind::Dead: return std::nullopt;
        case Key::Kind::Named: break;
    }
    switch (key.named) {
        case NamedKey::Alt: return "Alt";
        case NamedKey::Control: return "Control";
        case NamedKey::Shift: return "Shift";
        case NamedKey::Super: return "Meta";
        case NamedKey::Enter: return "Enter";
        case NamedKey::Tab: return "Tab";
        case NamedKey::Space: return " ";
        case NamedKey::ArrowDown: return "ArrowDown";
        case NamedKey::ArrowLeft: return "ArrowLeft";
        case NamedKey::ArrowRight: return "ArrowRight";
        case NamedKey::ArrowUp: return "ArrowUp";
        case NamedKey::End: return "End";
        case NamedKey::Home: return "Home";
        case NamedKey::PageDown: return "PageDown";
        case NamedKey::PageUp: return "PageUp";
        case NamedKey::Backspace: return "Backspace";
        case NamedKey::Delete: return "Delete";
        case NamedKey::Escape: return "Escape";
        case NamedKey::Other: return std::nullopt;
        default: break;
    }
    // Relies on F1 to F12 being consecutive enumerators: F5 gives 4 and becomes "F5". Anything
    // outside 0 to 11 ends with no name.
    int f = static_cast<int>(key.named) - static_cast<int>(NamedKey::F1);
    if (f >= 0 && f < 12) return "F" + std::to_string(f + 1);
    return std::nullopt;
}

void Input::derive_pointer(float logical_width, float logical_height) {
    // The floor of 1 avoids division by zero when the window has no size.
    pointer_normalized_x = pointer_x / std::max(1.0f, logical_width);
    pointer_normalized_y = pointer_y / std::max(1.0f, logical_height);
    // Maps 0..1 to -1..1: x 200 in a width of 800 gives 0.25, then -0.5.
    pointer_clip_x = 2.0f * pointer_normalized_x - 1.0f;
    // Y is flipped because clip space points up: the top edge gives 1, the bottom -1.
    pointer_clip_y = 1.0f - 2.0f * pointer_normalized_y;
    if (previous_pointer) {
        pointer_delta_x = pointer_x - previous_pointer->first;
        pointer_delta_y = pointer_y - previous_pointer->second;
    } else {
        pointer_delta_x = pointer_delta_y = 0.0f;
    }
    previous_pointer = std::make_pair(pointer_x, pointer_y);
}

void Input::clear_frame() {
    // previous_pointer is kept, so the next derive_pointer still measures movement from the last
    // position.
    pointer_delta_x = pointer_delta_y = 0.0f;
    left_pressed = false;
    left_released = false;
    click = false;
    pointer_events.clear();
    wheel_x = wheel_y = 0.0f;
    wheel_events = 0;
    wheel_pixels = false;
    keys_pressed.clear();
    keys_repeated.clear();
    keys_released.clear();
    shortcuts.clear();
    text.clear();
    focus_lost = false;
    activity = false;
    dropped_files.clear();
}

}  // namespace vesmarin
