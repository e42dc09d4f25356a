// Window events to Input: every rule is checked on the plain event function, without a
// window. The SDL layer only translates SDL's events into these.
#include "vesmarin/window/events.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace vesmarin;
using Kind = WindowEvent::Kind;

namespace {

// Fields not set here keep WindowEvent's defaults, so a case states what its rule depends on. An
// Occluded event left this way, for example, is used below to mean "no longer covered".
WindowEvent ev(Kind kind) {
    WindowEvent e;
    e.kind = kind;
    return e;
}
// Coordinates are physical pixels. The handler divides them by the window's scale factor, so x =
// 210 at scale 2 must show up in Input as 105.
WindowEvent move_to(float x, float y) {
    WindowEvent e = ev(Kind::CursorMoved);
    e.x = x;
    e.y = y;
    return e;
}
// Sets no position: a press or release takes place wherever the last move left the pointer, so
// cases about clicks must move first.
WindowEvent button(MouseButton b, bool pressed) {
    WindowEvent e = ev(Kind::MouseButton);
    e.button = b;
    e.pressed = pressed;
    return e;
}
// Text travels beside the key because the two are judged apart: one event may count as a key press
// and still type nothing. By default an event types nothing and is no repeat.
WindowEvent key(Key k, bool pressed, std::string text = {}, bool repeat = false) {
    WindowEvent e = ev(Kind::Key);
    e.key = std::move(k);
    e.pressed = pressed;
    e.text = std::move(text);
    e.repeat = repeat;
    return e;
}
// The id ties the phases of one finger together, and the handler uses it to tell the primary
// finger from others. Positions are physical pixels, as for the cursor.
WindowEvent touch(uint64_t id, TouchPhase phase, float x, float y) {
    WindowEvent e = ev(Kind::Touch);
    e.touch_id = id;
    e.phase = phase;
    e.x = x;
    e.y = y;
    return e;
}
// `kind` chooses between WheelLines and WheelPixels. Values go in with the window system's sign,
// which is the opposite of the sign Input reports.
WindowEvent wheel(Kind kind, float x, float y) {
    WindowEvent e = ev(kind);
    e.x = x;
    e.y = y;
    return e;
}
// A size of 0 x 0 is how a minimized window announces itself, so this helper also builds the
// minimize event.
WindowEvent resized(uint32_t w, uint32_t h) {
    WindowEvent e = ev(Kind::Resized);
    e.width = w;
    e.height = h;
    return e;
}
// The table loop intercepts this kind before the handler sees it, so a table case can't test
// closing the window. That effect is checked in the fullscreen test further down.
WindowEvent frame_end() { return ev(Kind::CloseRequested); }  // marker, see run()

// Reduces the events to their kinds, so one comparison of vectors checks order and count together.
std::vector<PointerKind> kinds(const Input& input) {
    std::vector<PointerKind> out;
    for (auto& p : input.pointer_events) out.push_back(p.kind);
    return out;
}

// A sequence of events; `frame_end()` in it stands for the end of an update step
// (Input::clear_frame), so cases can span frames.
struct Case {
    // Also becomes the test's name in GoogleTest, so it must be unique in the table and consist of
    // letters, digits and underscores.
    const char* name;
    // Physical pixels for one logical pixel, set on the window before the first event.
    float scale;
    std::vector<WindowEvent> events;
    // Runs once, after the whole sequence. `last` holds the effects of the last event that reached
    // the handler; a frame end doesn't replace it.
    std::function<void(const Input&, const EventEffects& last)> check;
};

// Holds the lower-case character. The shifted key is a different value, Key::character("A"), and
// the release case below relies on that difference.
const Key A = Key::character("a");
const Key ENTER = Key::named_key(NamedKey::Enter);
const Key ESCAPE = Key::named_key(NamedKey::Escape);

}  // namespace

class InputRules : public ::testing::TestWithParam<Case> {};

// Input and window are new for each case, so no held button or key carries over from one row to
// the next.
TEST_P(InputRules, events_update_input_as_the_web_does) {
    const Case& c = GetParam();
    Input input;
    WindowState window;
    window.scale_factor = c.scale;
    // The same size that the window-move case sends, so there just the position and the scale
    // change.
    window.width = 800;
    window.height = 600;
    EventEffects last;
    for (const WindowEvent& e : c.events) {
        // Clears what belongs to one frame, such as left_pressed, while a held button and its
        // pending press live on. The `continue` keeps the marker from reaching the handler as a
        // real close request.
        if (e.kind == Kind::CloseRequested) {
            input.clear_frame();
            continue;
        }
        last = handle_event(input, window, e);
    }
    c.check(input, last);
}

// The function given as the last argument names each test after its case, so a failure report or a
// filter shows the rule instead of an index.
INSTANTIATE_TEST_SUITE_P(
    Table, InputRules,
    ::testing::Values(
        Case{"press_and_release_5_px_apart_is_a_click", 1.0f,
             {move_to(100, 100), button(MouseButton::Left, true), move_to(103, 104), button(MouseButton::Left, false)},
             [](const Input& in, const EventEffects&) {
                 // The pointer goes 3 across and 4 down, a distance of sqrt(9 + 16) = 5, which
                 // still counts as a click. The next case shows that 7 doesn't.
                 EXPECT_TRUE(in.click);
                 // Press and release are both reported although the button is up again by the time
                 // the update looks. With left_held alone, a quick click inside one frame would go
                 // unnoticed.
                 EXPECT_TRUE(in.left_pressed);
                 EXPECT_TRUE(in.left_released);
                 EXPECT_FALSE(in.left_held);
                 EXPECT_EQ(in.buttons, 0);
             }},
        Case{"press_and_release_7_px_apart_is_no_click", 1.0f,
             {move_to(100, 100), button(MouseButton::Left, true), move_to(107, 100), button(MouseButton::Left, false)},
             [](const Input& in, const EventEffects&) {
                 // Distance rules out the click but not the release, so code that ends a drag on
                 // left_released still gets its signal.
                 EXPECT_FALSE(in.click);
                 EXPECT_TRUE(in.left_released);
             }},
        Case{"click_distance_is_in_logical_pixels", 2.0f,
             // 10 physical pixels at scale 2 are 5 logical ones.
             {move_to(200, 200), button(MouseButton::Left, true), move_to(210, 200), button(MouseButton::Left, false)},
             [](const Input& in, const EventEffects&) {
                 // Measured in physical pixels the distance would be 10, more than the 7 that is
                 // already too far in the case above.
                 EXPECT_TRUE(in.click);
                 EXPECT_FLOAT_EQ(in.pointer_x, 105.0f);
                 // The press position stays at 200 / 2 = 100 while the pointer goes on to 105. The
                 // click distance is taken between these two.
                 EXPECT_FLOAT_EQ(in.press_x, 100.0f);
             }},
        Case{"release_in_a_later_frame_still_clicks", 1.0f,
             {move_to(50, 50), button(MouseButton::Left, true), frame_end(), button(MouseButton::Left, false)},
             [](const Input& in, const EventEffects&) {
                 // The click is decided at the release, so the pending press has to survive
                 // clear_frame. If it were dropped with the frame, a click held across an update
                 // would be lost.
                 EXPECT_TRUE(in.click);
                 EXPECT_FALSE(in.left_pressed);  // that was the previous frame
                 EXPECT_TRUE(in.left_released);
             }},
        Case{"buttons_use_dom_bits_and_unknown_buttons_are_ignored", 1.0f,
             {button(MouseButton::Right, true), button(MouseButton::Middle, true), button(MouseButton::Back, true),
              button(MouseButton::Forward, true), [] { WindowEvent e = ev(Kind::MouseButton); e.pressed = true; return e; }()},
             [](const Input& in, const EventEffects&) {
                 // Right is 2, middle 4, back 8 and forward 16, together 30. Bit 1 belongs to the
                 // left button and stays clear, which agrees with left_held being false.
                 EXPECT_EQ(in.buttons, 2 | 4 | 8 | 16);
                 EXPECT_FALSE(in.left_held);
                 // Five presses went in. The one whose button was left at its default adds neither
                 // a bit nor a pointer event.
                 EXPECT_EQ(in.pointer_events.size(), 4u);
                 EXPECT_EQ(in.pointer_events[0].button, MouseButton::Right);
             }},
        Case{"losing_focus_mid_drag_cancels_instead_of_leaving_the_button_held", 1.0f,
             {move_to(10, 10), button(MouseButton::Left, true), frame_end(), move_to(30, 10),
              key(Key::named_key(NamedKey::Shift), true), [] { WindowEvent e = ev(Kind::Modifiers); e.shift = true; return e; }(),
              ev(Kind::FocusLost)},
             [](const Input& in, const EventEffects&) {
                 // The release may go to another window once focus is gone, so the handler has to
                 // let go of the button itself.
                 EXPECT_EQ(in.buttons, 0);
                 EXPECT_FALSE(in.left_held);
                 // Reported without any button event having come, so that a drag in progress can
                 // end.
                 EXPECT_TRUE(in.left_released);
                 // With the press forgotten, a release that arrives later has nothing to complete
                 // into a click.
                 EXPECT_FALSE(in.press_pending);
                 EXPECT_FALSE(in.click);
                 // Down is absent because it belonged to the frame before the marker. Cancel
                 // stands in for Up, so a reader can tell an aborted drag from a finished one.
                 EXPECT_EQ(kinds(in), (std::vector<PointerKind>{PointerKind::Move, PointerKind::Cancel}));
                 // The cancel carries the last pointer position, 30, and not the 10 where the
                 // press began.
                 EXPECT_FLOAT_EQ(in.pointer_events.back().x, 30.0f);
                 // Shift went down and never came up. Held keys and modifier flags are both
                 // emptied, or Shift would seem held when focus returns.
                 EXPECT_TRUE(in.keys_held.empty());
                 EXPECT_FALSE(in.shift);
                 EXPECT_TRUE(in.focus_lost);
                 EXPECT_FALSE(in.focused);
             }},
        Case{"losing_focus_with_nothing_held_appends_no_cancel", 1.0f, {ev(Kind::FocusGained), ev(Kind::FocusLost)},
             [](const Input& in, const EventEffects&) {
                 // A cancel answers a press. With no button down there is nothing to abort, and a
                 // release flag would end a drag that never started.
                 EXPECT_TRUE(in.pointer_events.empty());
                 EXPECT_FALSE(in.left_released);
             }},
        Case{"auto_repeat_types_every_time_but_presses_once", 1.0f,
             {key(A, true, "a"), key(A, true, "a", true), key(A, true, "a", true)},
             [](const Input& in, const EventEffects&) {
                 // Of three events the first is the press and the two marked as repeats go to
                 // keys_repeated. The held list keeps a single entry, while each event adds its
                 // text, giving "aaa".
                 EXPECT_EQ(in.keys_pressed, std::vector<Key>{A});
                 EXPECT_EQ(in.keys_held, std::vector<Key>{A});
                 EXPECT_EQ(in.keys_repeated.size(), 2u);
                 EXPECT_EQ(in.text, "aaa");
                 EXPECT_TRUE(in.activity);
             }},
        Case{"enter_is_a_key_without_text", 1.0f, {key(ENTER, true, "\r")},
             [](const Input& in, const EventEffects&) {
                 // The carriage return that came with the key is dropped, so Enter is seen as a
                 // key and no control character lands in typed text.
                 EXPECT_EQ(in.keys_pressed, std::vector<Key>{ENTER});
                 EXPECT_EQ(key_name(in.keys_pressed[0]), "Enter");
                 EXPECT_EQ(in.text, "");
             }},
        Case{"delete_and_c1_controls_type_nothing_but_letters_do", 1.0f,
             {key(Key::character("x"), true, "\x7f"), key(Key::character("y"), true, "\xc2\x85"),
              key(Key::character("é"), true, "é")},
             [](const Input& in, const EventEffects&) { EXPECT_EQ(in.text, "é"); }},
        Case{"releasing_shifted_A_releases_a_held_a", 1.0f,
             {key(A, true, "a"), key(Key::named_key(NamedKey::Escape), true), key(Key::character("A"), false)},
             [](const Input& in, const EventEffects&) {
                 // Shift changes the character between press and release, so "a" goes down and "A"
                 // comes up. The match ignores case, or "a" would stay held; Escape isn't matched
                 // and remains.
                 EXPECT_EQ(in.keys_held, std::vector<Key>{ESCAPE});
                 // The release list records the key as the event gave it, "A", even though the
                 // entry it removed from the held list was "a".
                 EXPECT_EQ(in.keys_released, std::vector<Key>{Key::character("A")});
             }},
        Case{"unnamed_keys_release_only_the_same_key", 1.0f,
             {[] { Key k; k.code = 7; return key(k, true); }(), [] { Key k; k.code = 8; return key(k, false); }()},
             [](const Input& in, const EventEffects&) { EXPECT_EQ(in.keys_held.size(), 1u); }},
        Case{"one_wheel_line_down_is_plus_100", 1.0f, {wheel(Kind::WheelLines, 0.0f, -1.0f), wheel(Kind::WheelLines, 1.0f, 0.0f)},
             [](const Input& in, const EventEffects&) {
                 // One line counts as 100 and the sign is flipped on both axes: -1 down becomes
                 // +100, and +1 in x becomes -100. The two events add up within the frame.
                 EXPECT_FLOAT_EQ(in.wheel_y, 100.0f);
                 EXPECT_FLOAT_EQ(in.wheel_x, -100.0f);
                 EXPECT_EQ(in.wheel_events, 2u);
                 EXPECT_FALSE(in.wheel_pixels);
             }},
        Case{"pixel_wheel_is_logical_and_positive_down", 2.0f, {wheel(Kind::WheelPixels, 0.0f, -40.0f)},
             [](const Input& in, const EventEffects&) {
                 // -40 is flipped and divided by the scale, giving 40 / 2 = 20. The factor of 100
                 // applies to lines and not to pixels.
                 EXPECT_FLOAT_EQ(in.wheel_y, 20.0f);
                 EXPECT_TRUE(in.wheel_pixels);
             }},
        Case{"primary_touch_drives_the_pointer_and_clicks", 2.0f,
             {touch(1, TouchPhase::Start, 200, 100), touch(1, TouchPhase::Move, 204, 100), touch(1, TouchPhase::End, 206, 100)},
             [](const Input& in, const EventEffects&) {
                 // Start moves the pointer to the finger before pressing, so the press lands in
                 // the right place. End moves to the final spot, releases and then leaves, since
                 // no pointer remains once the finger is up.
                 EXPECT_EQ(kinds(in), (std::vector<PointerKind>{PointerKind::Move, PointerKind::Down, PointerKind::Move,
                                                                PointerKind::Move, PointerKind::Up, PointerKind::Leave}));
                 // Each event carries the finger's id, even the closing Leave, so a reader can
                 // follow one finger through the whole list.
                 for (auto& p : in.pointer_events) EXPECT_EQ(p.touch, 1);
                 EXPECT_TRUE(in.click);  // 3 logical pixels
                 // The position of the End event counts too: 206 / 2 = 103. It stays readable
                 // after the pointer has left.
                 EXPECT_FLOAT_EQ(in.pointer_x, 103.0f);
                 EXPECT_EQ(in.buttons, 0);
                 EXPECT_FALSE(in.inside);
                 // Stays true after the last finger is up and `touches` is empty, so it can't be
                 // read as "a finger is down".
                 EXPECT_TRUE(in.touch);
                 EXPECT_TRUE(in.touches.empty());
                 EXPECT_FALSE(in.primary_touch);
             }},
        Case{"a_second_finger_does_not_move_the_pointer", 1.0f,
             {touch(1, TouchPhase::Start, 10, 10), touch(2, TouchPhase::Start, 300, 300), touch(2, TouchPhase::Move, 310, 300),
              touch(2, TouchPhase::End, 310, 300)},
             [](const Input& in, const EventEffects&) {
                 // Finger 2 starts at 300 and moves to 310, yet the pointer stays with finger 1 at
                 // 10, and lifting finger 2 doesn't release the button.
                 EXPECT_FLOAT_EQ(in.pointer_x, 10.0f);
                 EXPECT_TRUE(in.left_held);
                 EXPECT_EQ(in.touches.size(), 1u);
                 EXPECT_EQ(in.primary_touch, 1u);
                 // Both come from finger 1's Start, a Move and a Down. Finger 2 is tracked in
                 // `touches` alone and adds no pointer events.
                 EXPECT_EQ(in.pointer_events.size(), 2u);
             }},
        Case{"a_cancelled_primary_touch_cancels_the_press", 1.0f,
             {touch(1, TouchPhase::Start, 10, 10), touch(1, TouchPhase::Cancel, 10, 10)},
             [](const Input& in, const EventEffects&) {
                 EXPECT_EQ(kinds(in), (std::vector<PointerKind>{PointerKind::Move, PointerKind::Down, PointerKind::Cancel,
                                                                PointerKind::Leave}));
                 EXPECT_FALSE(in.left_held);
                 // The finger never moved, so by distance this would have been a click. The cancel
                 // rules it out, while the release is still reported.
                 EXPECT_TRUE(in.left_released);
                 EXPECT_FALSE(in.click);
             }},
        Case{"dropped_file_lands_at_the_pointer", 1.0f,
             {move_to(40, 50), ev(Kind::FileHovered), [] { WindowEvent e = ev(Kind::FileDropped); e.text = "/tmp/a b.png"; return e; }()},
             [](const Input& in, const EventEffects&) {
                 // Stops the test here if the list is empty, since the next lines index into it.
                 ASSERT_EQ(in.dropped_files.size(), 1u);
                 EXPECT_EQ(in.dropped_files[0].path, "/tmp/a b.png");
                 // The drop event is given no position, so the file takes the pointer's last one,
                 // 50 in y.
                 EXPECT_FLOAT_EQ(in.dropped_files[0].y, 50.0f);
                 EXPECT_FALSE(in.file_hovering);
                 EXPECT_TRUE(in.activity);
             }},
        Case{"cursor_left_keeps_the_last_position", 1.0f, {move_to(5, 6), ev(Kind::CursorLeft)},
             [](const Input& in, const EventEffects&) {
                 EXPECT_FALSE(in.inside);
                 EXPECT_EQ(in.pointer_events.back().kind, PointerKind::Leave);
                 // Leave repeats the last known position instead of falling back to zero.
                 EXPECT_FLOAT_EQ(in.pointer_events.back().y, 6.0f);
             }},
        Case{"moving_the_window_records_its_logical_position", 1.0f,
             {[] { WindowEvent e = ev(Kind::Moved); e.x = 300; e.y = 200; e.scale = 2.0f; e.width = 800; e.height = 600; return e; }()},
             [](const Input& in, const EventEffects& fx) {
                 ASSERT_TRUE(in.window_position);
                 // 300 is divided by the scale the event itself brings, 2, and not by the 1 the
                 // window started with.
                 EXPECT_FLOAT_EQ(in.window_position->first, 150.0f);
                 // Width and height are still 800 x 600, but the scale went from 1 to 2, and that
                 // alone must ask for a resize.
                 EXPECT_TRUE(fx.resize);
             }}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// One window goes through all three steps, and each expectation depends on the state the step
// before left behind.
TEST(WindowEvents, minimizing_pauses_and_restoring_redraws_with_dt_reset) {
    Input input;
    WindowState window;
    window.width = 800;
    window.height = 600;
    EventEffects fx = handle_event(input, window, resized(0, 0));
    EXPECT_TRUE(window.minimized);
    EXPECT_FALSE(fx.resize);  // a 0 x 0 client area never reaches the surface
    EXPECT_FALSE(fx.redraw);
    // pause_audio is an optional: true pauses, false resumes and empty means no change. It is
    // compared with a value here because a bare truth test would only tell whether a value is
    // present.
    EXPECT_EQ(fx.pause_audio, true);
    // The last real size is kept, so 0 x 0 is never stored as the window's size.
    EXPECT_EQ(window.width, 800u);

    fx = handle_event(input, window, resized(800, 600));
    EXPECT_FALSE(window.minimized);
    // 800 x 600 equals the size already stored, so comparing sizes alone would miss this. Coming
    // back from minimized asks for the resize regardless.
    EXPECT_TRUE(fx.resize);
    EXPECT_TRUE(fx.redraw);
    // Otherwise the next dt would span the whole time the window was minimized.
    EXPECT_TRUE(fx.forget_frame_time);
    EXPECT_EQ(fx.pause_audio, false);

    fx = handle_event(input, window, resized(1024, 600));  // a plain resize keeps dt
    EXPECT_TRUE(fx.resize);
    EXPECT_FALSE(fx.forget_frame_time);
    // Passes when the optional is empty, meaning sound is left alone. A held false, which means
    // resume, would fail this check.
    EXPECT_FALSE(fx.pause_audio);
}

TEST(WindowEvents, occlusion_pauses_unless_minimized_and_showing_again_redraws) {
    Input input;
    WindowState window;
    WindowEvent hide = ev(Kind::Occluded);
    hide.occluded = true;
    WindowEvent show = ev(Kind::Occluded);
    EXPECT_EQ(handle_event(input, window, hide).pause_audio, true);
    EventEffects fx = handle_event(input, window, show);
    EXPECT_EQ(fx.pause_audio, false);
    EXPECT_TRUE(fx.redraw);
    EXPECT_TRUE(fx.forget_frame_time);

    // Set directly instead of through an event. Sound counts as paused already, so covering the
    // window reports no change.
    window.minimized = true;
    EXPECT_FALSE(handle_event(input, window, hide).pause_audio);
    // Still remembered although no effect came out, because a later restore must know that the
    // window is covered.
    EXPECT_TRUE(window.occluded);
}

// The effect reports a change of "minimized or covered" taken as a whole. In the first sequence
// Minimize gives true, Cover and Restore give nothing because one reason to pause remains, and
// Uncover removes the last one and gives false.
TEST(WindowEvents, sound_resumes_only_when_the_window_is_neither_minimized_nor_covered) {
    // Sequences of minimize (resized to 0 x 0), restore, cover and uncover; the pause
    // effect each step must give (none: no change).
    enum Step { Minimize, Restore, Cover, Uncover };
    const auto event = [](Step s) {
        switch (s) {
            case Minimize: return resized(0, 0);
            case Restore: return resized(800, 600);
            case Cover: { WindowEvent e = ev(Kind::Occluded); e.occluded = true; return e; }
            case Uncover: return ev(Kind::Occluded);
        }
        // No Step gets here; it gives the lambda a return on every path after the switch.
        return ev(Kind::Occluded);
    };
    using P = std::optional<bool>;
    const struct {
        const char* name;
        std::vector<Step> steps;
        // One entry for each step, in the same order. The loop runs over `steps` and indexes this
        // list, so the two must have equal length.
        std::vector<P> pauses;
    } cases[] = {
        {"restored while still covered, then uncovered", {Minimize, Cover, Restore, Uncover}, {true, P{}, P{}, false}},
        {"covered, minimized, uncovered, restored", {Cover, Minimize, Uncover, Restore}, {true, P{}, P{}, false}},
        {"minimized and restored", {Minimize, Restore}, {true, false}},
        {"covered and uncovered", {Cover, Uncover}, {true, false}},
        {"uncovered while minimized", {Minimize, Cover, Uncover, Restore}, {true, P{}, P{}, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Input input;
        WindowState window;
        window.width = 800;
        window.height = 600;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            EventEffects fx = handle_event(input, window, event(c.steps[i]));
            EXPECT_EQ(fx.pause_audio, c.pauses[i]) << "step " << i;
            // An empty optional isn't equal to false, so this picks out the steps that resume.
            // Those must also redraw and drop the old frame time.
            if (c.pauses[i] == false) {
                EXPECT_TRUE(fx.redraw) << "step " << i;
                EXPECT_TRUE(fx.forget_frame_time) << "step " << i;
            }
        }
    }
}

TEST(WindowEvents, escape_leaves_fullscreen_only_when_fullscreen) {
    Input input;
    WindowState window;
    EXPECT_FALSE(handle_event(input, window, key(ESCAPE, true)).leave_fullscreen);
    window.fullscreen = true;
    // The handler just reports the wish and leaves window.fullscreen as it was, which is why the
    // repeat below still finds it set.
    EXPECT_TRUE(handle_event(input, window, key(ESCAPE, true)).leave_fullscreen);
    EXPECT_TRUE(handle_event(input, window, key(ESCAPE, true, {}, true)).leave_fullscreen);  // auto-repeat too
    EXPECT_FALSE(handle_event(input, window, key(ESCAPE, false)).leave_fullscreen);
    EXPECT_TRUE(handle_event(input, window, ev(Kind::CloseRequested)).exit);
}

// Ctrl+Q ends the event loop (the run then ends with status 0); with Alt or Meta it is
// another shortcut, and q alone, a held repeat or a release is nothing.
TEST(WindowEvents, control_q_quits) {
    const struct {
        const char* name;
        bool control, alt, meta, shift;
        // Carries no modifiers of its own. The Shift row sends "Q", so the shortcut has to match
        // both cases of the letter.
        WindowEvent press;
        bool exit;
    } cases[] = {
        {"Ctrl+q", true, false, false, false, key(Key::character("q"), true), true},
        {"Ctrl+Shift+Q", true, false, false, true, key(Key::character("Q"), true), true},
        {"q alone", false, false, false, false, key(Key::character("q"), true, "q"), false},
        {"Ctrl+Alt+q", true, true, false, false, key(Key::character("q"), true), false},
        {"Ctrl+Meta+q", true, false, true, false, key(Key::character("q"), true), false},
        {"Ctrl+w", true, false, false, false, key(Key::character("w"), true), false},
        {"Ctrl+q repeated", true, false, false, false, key(Key::character("q"), true, {}, true), false},
        {"Ctrl+q released", true, false, false, false, key(Key::character("q"), false), false},
    };
    for (const auto& c : cases) {
        Input input;
        WindowState window;
        WindowEvent mods = ev(Kind::Modifiers);
        mods.control = c.control;
        mods.alt = c.alt;
        mods.meta = c.meta;
        mods.shift = c.shift;
        // Modifiers must be sent before the key, as the handler keeps them in Input and reads them
        // from there on the press. Changing them alone must not quit.
        EXPECT_FALSE(handle_event(input, window, mods).exit);
        EXPECT_EQ(handle_event(input, window, c.press).exit, c.exit) << c.name;
    }
}

TEST(WindowRequests, apply_in_order_fullscreen_title_cursor_image_cursor_visibility) {
    WindowState window;
    Requests requests;
    requests.fullscreen = true;
    requests.title = "Suvo 2";
    requests.cursor = Cursor::Crosshair;
    auto actions = plan_requests(window, requests, false);
    // The order of the actions is fixed by plan_requests and not by the order in which the fields
    // were set.
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0].kind, WindowAction::Kind::Fullscreen);
    EXPECT_TRUE(actions[0].on);
    EXPECT_EQ(actions[1].kind, WindowAction::Kind::Title);
    EXPECT_EQ(actions[1].title, "Suvo 2");
    EXPECT_EQ(actions[2].kind, WindowAction::Kind::CursorImage);
    EXPECT_EQ(actions[2].cursor, Cursor::Crosshair);
    // Requests are taken once: the optional is empty after planning, so the next call doesn't
    // repeat it.
    EXPECT_FALSE(requests.fullscreen);
    EXPECT_FALSE(requests.title);
    // Planning itself updates the window state, before any action is carried out. The next plan
    // compares against this state.
    EXPECT_TRUE(window.fullscreen);

    // Nothing changed: nothing is done again.
    EXPECT_TRUE(plan_requests(window, requests, false).empty());

    // Hiding changes visibility only; a hovered control never shows through None.
    requests.cursor = Cursor::None;
    requests.fullscreen = true;  // already fullscreen: no action, request cleared
    actions = plan_requests(window, requests, true);
    // The image isn't touched, although a control is hovered. None is handled as visibility, so
    // the earlier crosshair remains the current image.
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind, WindowAction::Kind::CursorVisible);
    EXPECT_FALSE(actions[0].on);
    EXPECT_FALSE(requests.fullscreen);

    // Back to visible over a control: the pointing hand, then visibility.
    requests.cursor = Cursor::Default;
    actions = plan_requests(window, requests, true);
    ASSERT_EQ(actions.size(), 2u);
    // Default over a control turns into Pointer, which differs from the crosshair set before. The
    // image comes first so that the cursor doesn't reappear with its old shape.
    EXPECT_EQ(actions[0].kind, WindowAction::Kind::CursorImage);
    EXPECT_EQ(actions[0].cursor, Cursor::Pointer);
    EXPECT_EQ(actions[1].kind, WindowAction::Kind::CursorVisible);
    EXPECT_TRUE(actions[1].on);
}

TEST(WindowRequests, escape_request_returns_to_windowed) {
    // What the runner does on leave_fullscreen: a windowed request applied at once.
    WindowState window;
    window.fullscreen = true;
    Requests requests;
    // A held false asks for windowed mode and is different from an empty optional, which asks for
    // nothing.
    requests.fullscreen = false;
    auto actions = plan_requests(window, requests, false);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind, WindowAction::Kind::Fullscreen);
    EXPECT_FALSE(actions[0].on);
    EXPECT_FALSE(window.fullscreen);
}

// A shortcut keeps the modifiers held when its key went down, even when they are let go
// before the update reads the frame's own `control`; repeats and plain keys are none.
TEST(KeyEvents, a_shortcut_keeps_the_modifiers_of_its_press) {
    Input input;
    WindowState window;
    auto modifiers = [](bool control, bool shift) {
        WindowEvent e = ev(Kind::Modifiers);
        e.control = control;
        e.shift = shift;
        return e;
    };
    // Pressed while no modifier is down, so it is typed text and must not show up among the
    // shortcuts.
    handle_event(input, window, key(Key::character("a"), true, "a"));
    handle_event(input, window, modifiers(true, true));
    // The one event that becomes a shortcut: a fresh press with Control and Shift down. The repeat
    // and the release that follow must add nothing.
    handle_event(input, window, key(Key::character("Z"), true));
    handle_event(input, window, key(Key::character("Z"), true, {}, true));
    handle_event(input, window, key(Key::character("Z"), false));
    handle_event(input, window, modifiers(false, false));
    EXPECT_FALSE(input.control);
    ASSERT_EQ(input.shortcuts.size(), 1u);
    EXPECT_EQ(input.shortcuts[0].key, Key::character("Z"));
    // Read from the copy stored with the press. Input's own flag is already false by now.
    EXPECT_TRUE(input.shortcuts[0].control);
    EXPECT_TRUE(input.shortcuts[0].shift);
    EXPECT_FALSE(input.shortcuts[0].alt || input.shortcuts[0].meta);
    // Shortcuts last for one frame, so an update has to read them before this call.
    input.clear_frame();
    EXPECT_TRUE(input.shortcuts.empty());
}
