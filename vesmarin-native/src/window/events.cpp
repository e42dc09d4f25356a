// Window events applied to the input record and the window's state; platform-neutral, so
// it is tested without a display.
#include "vesmarin/window/events.hpp"

#include <algorithm>
#include <cmath>

namespace vesmarin {

namespace {

// Stamps the event with the position already in input, so callers must update pointer_x and
// pointer_y first. Move and Leave have no button of their own and pass Left to fill the field.
void push_pointer(Input& input, double time, PointerKind kind, MouseButton button, bool touch) {
    input.pointer_events.push_back({time, input.pointer_x, input.pointer_y, kind, button, uint8_t(touch ? 1 : 0)});
    input.last_event_time = time;
}

// Compares only the press point with the current one, not the path between them. A press at (10,
// 10) released at (13, 14) is 5 away; a distance equal to CLICK_DISTANCE still passes.
bool within_click_distance(const Input& input) {
    float dx = input.pointer_x - input.press_x;
    float dy = input.pointer_y - input.press_y;
    return std::sqrt(dx * dx + dy * dy) <= CLICK_DISTANCE;
}

// Keeps the press position for release_left to measure from. left_pressed is apart from left_held
// so that a press already released before the next update can still be seen.
void press_left(Input& input) {
    input.left_held = true;
    input.left_pressed = true;
    input.press_pending = true;
    input.press_x = input.pointer_x;
    input.press_y = input.pointer_y;
}

void release_left(Input& input) {
    input.left_held = false;
    input.left_released = true;
    // Needs a pending press: a release whose press was never seen, or was ended by cancel_buttons,
    // sets left_released but gives no click. The flag is read here before the next line clears it.
    input.click = input.press_pending && within_click_distance(input);
    input.press_pending = false;
}

// A press that ends without a release (focus lost, touch cancelled): the app sees the
// left button go up through left_released and a Cancel event, never a stuck button.
void cancel_buttons(Input& input, double time) {
    // With nothing held there is nothing to cancel, so losing focus with no button down adds no
    // Cancel event.
    if (input.buttons == 0 && !input.left_held) return;
    input.buttons = 0;
    input.left_held = false;
    input.left_released = true;
    input.press_pending = false;
    push_pointer(input, time, PointerKind::Cancel, MouseButton::Left, input.touch);
}

// Positions are divided by this value, so zero, negative, NaN and infinite scales all become 1.
float safe_scale(float scale) { return scale > 0.0f && std::isfinite(scale) ? scale : 1.0f; }

// Changes only A to Z. The bytes of multi-byte UTF-8 characters pass through unchanged, so
// accented letters still differ by case.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Sound and frames follow whether the window can be seen at all: minimized or covered
// both hide it, so leaving one while the other holds changes nothing (a window restored
// under another one stays silent until it is uncovered).
bool hidden(const WindowState& window) { return window.minimized || window.occluded; }

// was_hidden must be taken before the caller changes the window, or no change would ever be
// noticed here. pause_audio stays unset when visibility is the same, which the caller reads as
// leaving the sound alone. Becoming visible also drops the old frame time, so the hidden period
// does not count as one long frame.
void visibility(const WindowState& window, bool was_hidden, EventEffects& effects) {
    if (was_hidden == hidden(window)) return;
    effects.pause_audio = hidden(window);
    if (!hidden(window)) {
        effects.forget_frame_time = true;
        effects.redraw = true;
    }
}

void resized(WindowState& window, uint32_t width, uint32_t height, EventEffects& effects) {
    bool was_hidden = hidden(window);
    // A zero side means minimized, and the last real size is kept. After 800x600, a 0x0 event
    // leaves width 800 and height 600 and asks for no resize, so no zero size reaches the code
    // that sizes surfaces from these fields.
    window.minimized = width == 0 || height == 0;
    if (!window.minimized) {
        window.width = width;
        window.height = height;
        // Set even when the size is the same as before, because a move or a new scale also comes
        // through here and changes the metrics.
        effects.resize = true;
        effects.redraw = true;
    }
    visibility(window, was_hidden, effects);
}

// Works in two parts: the first keeps the list of touches for every finger, the second lets one
// finger, primary_touch, act as the left mouse button.
void touch_event(Input& input, const WindowEvent& e, float scale) {
    float x = e.x / scale, y = e.y / scale;
    auto it = std::find_if(input.touches.begin(), input.touches.end(), [&](const Touch& t) { return t.id == e.touch_id; });
    switch (e.phase) {
        case TouchPhase::Start:
            // A start for an id already in the list overwrites that entry, so an id never appears
            // twice.
            if (it == input.touches.end()) input.touches.push_back({e.touch_id, x, y});
            else *it = {e.touch_id, x, y};
            break;
        case TouchPhase::Move:
            if (it != input.touches.end()) *it = {e.touch_id, x, y};
            break;
        case TouchPhase::End:
        case TouchPhase::Cancel:
            if (it != input.touches.end()) input.touches.erase(it);
            break;
    }

    if (e.phase == TouchPhase::Start) {
        if (input.primary_touch) return;  // a second finger never moves the pointer
        input.primary_touch = e.touch_id;
        input.pointer_x = x;
        input.pointer_y = y;
        input.inside = true;
        input.touch = true;
        push_pointer(input, e.time, PointerKind::Move, MouseButton::Left, true);
        input.buttons |= button_bit(MouseButton::Left);
        push_pointer(input, e.time, PointerKind::Down, MouseButton::Left, true);
        input.activity = true;
        press_left(input);
        return;
    }
    // Stops here for fingers that do not drive the pointer. If fingers 1 and 2 are down and 1
    // lifts, primary_touch is empty and 2 does not take over; its moves only update the list until
    // a new finger starts. The same holds for a finger still down after focus was lost.
    if (input.primary_touch != e.touch_id) return;
    switch (e.phase) {
        case TouchPhase::Start: break;
        case TouchPhase::Move:
            input.pointer_x = x;
            input.pointer_y = y;
            input.inside = true;
            input.touch = true;
            push_pointer(input, e.time, PointerKind::Move, MouseButton::Left, true);
            break;
        case TouchPhase::End:
            input.primary_touch.reset();
            // The position is moved to where the finger lifted before release_left runs, because
            // that is the point the click distance is measured to.
            input.pointer_x = x;
            input.pointer_y = y;
            push_pointer(input, e.time, PointerKind::Move, MouseButton::Left, true);
            input.buttons &= uint8_t(~button_bit(MouseButton::Left));
            push_pointer(input, e.time, PointerKind::Up, MouseButton::Left, true);
            release_left(input);
            input.inside = false;
            push_pointer(input, e.time, PointerKind::Leave, MouseButton::Left, true);
            break;
        case TouchPhase::Cancel:
            input.primary_touch.reset();
            // Ends the press without a click and leaves the pointer at its last position, unlike a
            // normal lift.
            cancel_buttons(input, e.time);
            input.inside = false;
            push_pointer(input, e.time, PointerKind::Leave, MouseButton::Left, input.touch);
            break;
    }
}

void key_event(Input& input, const WindowState& window, const WindowEvent& e, EventEffects& effects) {
    const Key& key = e.key;
    if (!e.pressed) {
        // Case is ignored because Shift can change while a key is down: pressed as "A" and
        // released as "a", an exact comparison would leave "A" held.
        std::erase_if(input.keys_held, [&](const Key& held) { return same_key_ignoring_case(held, key); });
        input.keys_released.push_back(key);
        return;
    }
    // Stands before the repeat check, so holding a key down keeps typing its text.
    if (!e.text.empty() && !has_control_character(e.text)) input.text += e.text;
    if (e.repeat) {
        input.keys_repeated.push_back(key);
    } else {
        input.activity = true;
        if (std::find(input.keys_held.begin(), input.keys_held.end(), key) == input.keys_held.end())
            input.keys_held.push_back(key);
        input.keys_pressed.push_back(key);
        // Shift alone makes no shortcut, but is recorded with one. The modifier flags come from
        // earlier Modifiers events, so such an event must be delivered before the key it belongs
        // to.
        if (input.control || input.alt || input.meta)
            input.shortcuts.push_back({key, input.alt, input.control, input.shift, input.meta});
    }
    // The key has already been recorded above, so the app sees this Escape as well.
    if (window.fullscreen && key.kind == Key::Kind::Named && key.named == NamedKey::Escape)
        effects.leave_fullscreen = true;
    // Ctrl+Q quits, as in most desktop programs; Shift does not matter, Alt or Meta
    // with it make another shortcut.
    if (input.control && !input.alt && !input.meta && !e.repeat && same_key_ignoring_case(key, Key::character("q")))
        effects.exit = true;
}

}  // namespace

// Letter case matters only for keys that lack a name; when both have one, "q" and "Q" are the same
// key.
bool same_key_ignoring_case(const Key& a, const Key& b) {
    auto na = key_name(a), nb = key_name(b);
    if (na && nb) return equal_ignoring_ascii_case(*na, *nb);
    return a == b;
}

bool has_control_character(const std::string& text) {
    // Decode just enough UTF-8 to see C0, DEL and the C1 range (U+0080..U+009F, which
    // UTF-8 writes as C2 80..C2 9F).
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c == 127) return true;
        // C2 can only be a lead byte in UTF-8, so the byte after it completes the character. C2 85
        // is a control character and is caught, while C2 A0, the no-break space, passes. The bound
        // check covers text that ends in a lone C2.
        if (c == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// Changes input and window in place and returns what is left for the caller to do. Input gathers
// over many events until the frame clears it, while the effects belong to this event alone and
// must be applied before they are lost.
EventEffects handle_event(Input& input, WindowState& window, const WindowEvent& e) {
    EventEffects effects;
    using Kind = WindowEvent::Kind;
    // Turns physical pixels into logical ones: x = 300 at scale 1.5 becomes 200. It is the scale
    // from before the event, so Moved stores its new scale first and divides by that instead.
    float scale = safe_scale(window.scale_factor);
    switch (e.kind) {
        case Kind::Resized:
            resized(window, e.width, e.height, effects);
            break;
        case Kind::Moved:
            window.scale_factor = safe_scale(e.scale);
            input.window_position = std::make_pair(e.x / window.scale_factor, e.y / window.scale_factor);
            resized(window, e.width, e.height, effects);
            break;
        case Kind::ScaleChanged:
            window.scale_factor = safe_scale(e.scale);
            resized(window, e.width, e.height, effects);
            break;
        case Kind::CloseRequested:
            effects.exit = true;
            break;
        case Kind::FileDropped:
            // The drop takes the last known pointer position, since the event's own coordinates
            // are not used here.
            input.dropped_files.push_back({e.text, input.pointer_x, input.pointer_y});
            input.file_hovering = false;
            input.activity = true;
            break;
        case Kind::FileHovered:
            input.file_hovering = true;
            break;
        case Kind::FileHoverCancelled:
            input.file_hovering = false;
            break;
        case Kind::FocusGained:
            input.focused = true;
            break;
        case Kind::FocusLost:
            input.focused = false;
            input.focus_lost = true;
            // The releases of anything still held may go to another window, so all held state is
            // dropped here instead of waiting for them. focus_lost is kept apart from focused, so
            // that a quick loss and return can still be noticed.
            input.keys_held.clear();
            input.touches.clear();
            input.primary_touch.reset();
            input.alt = input.control = input.shift = input.meta = false;
            cancel_buttons(input, e.time);
            break;
        case Kind::Key:
            key_event(input, window, e, effects);
            break;
        case Kind::Text:
            // Typed text like that of a key press, under the same rule.
            if (!e.text.empty() && !has_control_character(e.text)) input.text += e.text;
            break;
        case Kind::Modifiers:
            input.alt = e.alt;
            input.control = e.control;
            input.shift = e.shift;
            input.meta = e.meta;
            break;
        case Kind::CursorMoved:
            input.pointer_x = e.x / scale;
            input.pointer_y = e.y / scale;
            input.inside = true;
            // A mouse move takes the pointer back from touch, so a later Cancel is marked as a
            // mouse event.
            input.touch = false;
            push_pointer(input, e.time, PointerKind::Move, MouseButton::Left, false);
            break;
        case Kind::CursorLeft:
            input.inside = false;
            push_pointer(input, e.time, PointerKind::Leave, MouseButton::Left, false);
            break;
        case Kind::WheelLines:
            // The sign is flipped, and lines become logical pixels with no division by scale,
            // unlike WheelPixels below. Events add up: e.y of 2 and then -1 leaves wheel_y lower
            // by one line. wheel_pixels describes only the latest event.
            input.wheel_x += -WHEEL_LINE_PIXELS * e.x;
            input.wheel_y += -WHEEL_LINE_PIXELS * e.y;
            input.wheel_events += 1;
            input.wheel_pixels = false;
            break;
        case Kind::WheelPixels:
            input.wheel_x -= e.x / scale;
            input.wheel_y -= e.y / scale;
            input.wheel_events += 1;
            input.wheel_pixels = true;
            break;
        case Kind::MouseButton: {
            if (!e.button) break;
            MouseButton b = *e.button;
            if (e.pressed) {
                input.buttons |= button_bit(b);
                push_pointer(input, e.time, PointerKind::Down, b, false);
                input.activity = true;
                if (b == MouseButton::Left) press_left(input);
            } else {
                input.buttons &= uint8_t(~button_bit(b));
                push_pointer(input, e.time, PointerKind::Up, b, false);
                if (b == MouseButton::Left) release_left(input);
            }
            break;
        }
        case Kind::Touch:
            touch_event(input, e, scale);
            break;
        case Kind::Occluded: {
            bool was_hidden = hidden(window);
            window.occluded = e.occluded;
            visibility(window, was_hidden, effects);
            break;
        }
    }
    return effects;
}

// Compares the requests with what the window last showed and returns only the differences. The
// window state is updated at once, as though the actions were done, so the caller must carry out
// each of them, in order. Fullscreen and title are used up by the call; the cursor is a lasting
// wish, and asking for the same one again gives no action.
std::vector<WindowAction> plan_requests(WindowState& window, Requests& requests, bool control_hovered) {
    std::vector<WindowAction> actions;
    if (requests.fullscreen) {
        if (*requests.fullscreen != window.fullscreen) {
            WindowAction a;
            a.kind = WindowAction::Kind::Fullscreen;
            a.on = *requests.fullscreen;
            actions.push_back(a);
            window.fullscreen = *requests.fullscreen;
        }
        // Cleared even when it matched the current state, or it could fire later, after the user
        // has left fullscreen.
        requests.fullscreen.reset();
    }
    if (requests.title) {
        WindowAction a;
        a.kind = WindowAction::Kind::Title;
        a.title = std::move(*requests.title);
        actions.push_back(std::move(a));
        requests.title.reset();
    }
    bool hide = requests.cursor == Cursor::None;
    // A hidden cursor keeps its last image: there is no image for None.
    if (!hide) {
        // A hovered control overrides the app's cursor image, but does not bring back a cursor the
        // app has hidden.
        Cursor shown = control_hovered ? Cursor::Pointer : requests.cursor;
        if (shown != window.cursor_shown) {
            WindowAction a;
            a.kind = WindowAction::Kind::CursorImage;
            a.cursor = shown;
            actions.push_back(a);
            window.cursor_shown = shown;
        }
    }
    // Comes after the image, so that going from None to Text sets the Text image first and the
    // cursor does not appear with an old shape.
    if (hide != window.cursor_hidden) {
        WindowAction a;
        a.kind = WindowAction::Kind::CursorVisible;
        a.on = !hide;
        actions.push_back(a);
        window.cursor_hidden = hide;
    }
    return actions;
}

}  // namespace vesmarin
