// SDL's own events, pushed onto SDL's queue and taken off it as the window run takes
// them, through SdlWindow and handle_event into the input record. SDL runs its "dummy"
// video driver here: a real window and a real event queue, no display.
#include "vesmarin/window/sdl_window.hpp"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace vesmarin;
using Kind = WindowEvent::Kind;

namespace {

class SdlEvents : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

    // A 320 x 240 window seen at `desktop_scale` (the X11 case: SDL's own ratio is 1).
    void open(float desktop_scale = 1.0f) {
        window = SDL_CreateWindow("sdl-window-test", 0, 0, 320, 240, SDL_WINDOW_RESIZABLE);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        sdl.emplace(window, desktop_scale);
        SdlWindowSize size = sdl->size();
        state.width = size.width;
        state.height = size.height;
        state.scale_factor = size.scale_factor;
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void SetUp() override { open(); }
    void TearDown() override {
        sdl.reset();
        if (window) SDL_DestroyWindow(window);
    }

    void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
    // Takes every queued event as the run does and applies what it means.
    std::vector<WindowEvent> pump() {
        std::vector<WindowEvent> all;
        SDL_Event ev;
        while (SDL_PollEvent(&ev))
            for (WindowEvent& e : sdl->translate(ev, state, 0.0)) {
                handle_event(input, state, e);
                all.push_back(std::move(e));
            }
        return all;
    }

    SDL_Event key(bool down, SDL_Keycode sym, uint16_t mod = 0, SDL_Scancode code = SDL_SCANCODE_UNKNOWN) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = SDL_GetWindowID(window);
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        e.key.keysym.scancode = code != SDL_SCANCODE_UNKNOWN ? code : SDL_GetScancodeFromKey(sym);
        return e;
    }
    SDL_Event text(const char* t) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = SDL_GetWindowID(window);
        std::strncpy(e.text.text, t, sizeof e.text.text - 1);
        return e;
    }
    SDL_Event motion(int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = SDL_GetWindowID(window);
        e.motion.x = x;
        e.motion.y = y;
        return e;
    }
    SDL_Event window_event(uint8_t what) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = SDL_GetWindowID(window);
        e.window.event = what;
        return e;
    }

    SDL_Window* window = nullptr;
    std::optional<SdlWindow> sdl;
    WindowState state;
    Input input;
};

std::vector<std::optional<std::string>> names(const std::vector<Key>& keys) {
    std::vector<std::optional<std::string>> out;
    for (const Key& k : keys) out.push_back(key_name(k));
    return out;
}

}  // namespace

TEST_F(SdlEvents, key_table_gives_dom_names_and_typed_text) {
    struct Case {
        SDL_Keycode sym;
        uint16_t mod;
        const char* typed;  // the SDL_TEXTINPUT right behind the key, or null
        std::optional<std::string> name;
        std::string text;   // what lands in Input::text
    };
    const Case cases[] = {
        {SDLK_RETURN, 0, nullptr, "Enter", ""},
        {SDLK_KP_ENTER, 0, nullptr, "Enter", ""},
        {SDLK_TAB, 0, nullptr, "Tab", ""},
        {SDLK_SPACE, 0, " ", " ", " "},
        {SDLK_ESCAPE, 0, nullptr, "Escape", ""},
        {SDLK_BACKSPACE, 0, nullptr, "Backspace", ""},
        {SDLK_DELETE, 0, nullptr, "Delete", ""},
        {SDLK_LEFT, 0, nullptr, "ArrowLeft", ""},
        {SDLK_PAGEDOWN, 0, nullptr, "PageDown", ""},
        {SDLK_HOME, 0, nullptr, "Home", ""},
        {SDLK_F1, 0, nullptr, "F1", ""},
        {SDLK_F12, 0, nullptr, "F12", ""},
        {SDLK_LSHIFT, KMOD_LSHIFT, nullptr, "Shift", ""},
        {SDLK_RCTRL, KMOD_RCTRL, nullptr, "Control", ""},
        {SDLK_LALT, KMOD_LALT, nullptr, "Alt", ""},
        {SDLK_LGUI, KMOD_LGUI, nullptr, "Meta", ""},
        {SDLK_a, 0, "a", "a", "a"},
        {SDLK_a, KMOD_LSHIFT, "A", "A", "A"},
        {SDLK_a, KMOD_LCTRL, nullptr, "a", ""},            // Control types nothing, the key keeps its name
        {SDLK_a, KMOD_LCTRL | KMOD_LSHIFT, nullptr, "A", ""},
        {SDLK_1, KMOD_LSHIFT, "!", "!", "!"},
        {SDLK_e, 0, "\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},   // a layout's é
        {SDLK_CAPSLOCK, 0, nullptr, std::nullopt, ""},     // named, without a DOM name here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sym " << c.sym << " mod " << c.mod);
        input = Input{};
        push(key(true, c.sym, c.mod));
        if (c.typed) push(text(c.typed));
        std::vector<WindowEvent> events = pump();
        ASSERT_EQ(input.keys_pressed.size(), 1u);
        EXPECT_EQ(key_name(input.keys_pressed[0]), c.name);
        EXPECT_EQ(input.text, c.text);
        EXPECT_EQ(input.shift, (c.mod & KMOD_SHIFT) != 0);
        EXPECT_EQ(input.control, (c.mod & KMOD_CTRL) != 0);
        push(key(false, c.sym, 0));
        pump();
        EXPECT_TRUE(input.keys_held.empty());
    }

    // A key SDL cannot name is kept, unidentified, with its scancode.
    input = Input{};
    push(key(true, SDLK_UNKNOWN, 0, SDL_SCANCODE_INTERNATIONAL3));
    pump();
    ASSERT_EQ(input.keys_pressed.size(), 1u);
    EXPECT_EQ(input.keys_pressed[0].kind, Key::Kind::Unidentified);
    EXPECT_EQ(input.keys_pressed[0].code, static_cast<uint32_t>(SDL_SCANCODE_INTERNATIONAL3));
}

TEST_F(SdlEvents, a_release_names_the_key_its_press_named) {
    // "!" pressed with Shift, Shift let go, then the key: the release is "!" too.
    push(key(true, SDLK_LSHIFT, KMOD_LSHIFT));
    push(key(true, SDLK_1, KMOD_LSHIFT));
    push(text("!"));
    push(key(false, SDLK_LSHIFT, 0));
    push(key(false, SDLK_1, 0));
    pump();
    EXPECT_EQ(names(input.keys_pressed), (std::vector<std::optional<std::string>>{"Shift", "!"}));
    EXPECT_EQ(names(input.keys_released), (std::vector<std::optional<std::string>>{"Shift", "!"}));
    EXPECT_TRUE(input.keys_held.empty());
    EXPECT_FALSE(input.shift);

    // Auto-repeat: the held key again, its text each time.
    input = Input{};
    push(key(true, SDLK_b, 0));
    push(text("b"));
    SDL_Event repeat = key(true, SDLK_b, 0);
    repeat.key.repeat = 1;
    push(repeat);
    push(text("b"));
    pump();
    EXPECT_EQ(names(input.keys_pressed), (std::vector<std::optional<std::string>>{"b"}));
    EXPECT_EQ(names(input.keys_repeated), (std::vector<std::optional<std::string>>{"b"}));
    EXPECT_EQ(input.text, "bb");
}

TEST_F(SdlEvents, text_that_does_not_follow_its_key_still_arrives) {
    // An input method: keys go by, and the composed text is committed later, after
    // other events, or with no key at all.
    push(key(true, SDLK_k, 0));
    push(motion(10, 10));
    push(key(false, SDLK_k, 0));
    push(text("\xE3\x81\x8B"));  // か
    push(text("\xE3\x81\xAA"));  // な
    std::vector<WindowEvent> events = pump();
    EXPECT_EQ(input.text, "\xE3\x81\x8B\xE3\x81\xAA");
    EXPECT_EQ(names(input.keys_pressed), (std::vector<std::optional<std::string>>{"k"}));
    // Text right behind its key is the key's text, and counted once.
    input = Input{};
    push(key(true, SDLK_x, 0));
    push(text("x"));
    events = pump();
    EXPECT_EQ(input.text, "x");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Key);
    EXPECT_EQ(events[0].text, "x");
    // Committed text follows the text rule: no control characters.
    input = Input{};
    push(text("\x1b"));
    pump();
    EXPECT_EQ(input.text, "");
}

TEST_F(SdlEvents, wheel_notches_become_pixels_positive_downwards) {
    struct Case {
        int x, y;
        float precise_x, precise_y;
        uint32_t direction;
        float wheel_x, wheel_y;
    };
    const Case cases[] = {
        {0, 1, 0.0f, 1.0f, SDL_MOUSEWHEEL_NORMAL, 0.0f, -100.0f},    // one notch up
        {0, -1, 0.0f, -1.0f, SDL_MOUSEWHEEL_NORMAL, 0.0f, 100.0f},   // one notch down
        {1, 0, 1.0f, 0.0f, SDL_MOUSEWHEEL_NORMAL, 100.0f, 0.0f},     // to the right
        {0, 0, 0.0f, 0.25f, SDL_MOUSEWHEEL_NORMAL, 0.0f, -25.0f},    // a touchpad's fraction
        {0, -2, 0.0f, 0.0f, SDL_MOUSEWHEEL_NORMAL, 0.0f, 200.0f},    // made without precise fields
        // "Natural" scrolling: the system already inverted the values, which say where
        // the content goes; they are taken as they are.
        {0, -1, 0.0f, -1.0f, SDL_MOUSEWHEEL_FLIPPED, 0.0f, 100.0f},
        {0, 1, 0.0f, 1.0f, SDL_MOUSEWHEEL_FLIPPED, 0.0f, -100.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "y " << c.y << " precise " << c.precise_y << " direction " << c.direction);
        input = Input{};
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = SDL_GetWindowID(window);
        e.wheel.x = c.x;
        e.wheel.y = c.y;
        e.wheel.preciseX = c.precise_x;
        e.wheel.preciseY = c.precise_y;
        e.wheel.direction = c.direction;
        push(e);
        pump();
        EXPECT_FLOAT_EQ(input.wheel_x, c.wheel_x);
        EXPECT_FLOAT_EQ(input.wheel_y, c.wheel_y);
        EXPECT_EQ(input.wheel_events, 1u);
        EXPECT_FALSE(input.wheel_pixels);  // SDL2 reports notches, never pixels
    }
}

TEST_F(SdlEvents, buttons_land_where_sdl_saw_them) {
    push(motion(30, 40));
    SDL_Event down{};
    down.type = SDL_MOUSEBUTTONDOWN;
    down.button.windowID = SDL_GetWindowID(window);
    down.button.button = SDL_BUTTON_LEFT;
    down.button.state = SDL_PRESSED;
    down.button.x = 33;
    down.button.y = 44;
    push(down);
    SDL_Event up = down;
    up.type = SDL_MOUSEBUTTONUP;
    up.button.state = SDL_RELEASED;
    push(up);
    SDL_Event back = down;
    back.button.button = SDL_BUTTON_X1;
    push(back);
    SDL_Event unknown = down;
    unknown.button.button = 9;
    push(unknown);
    pump();
    EXPECT_FLOAT_EQ(input.pointer_x, 33.0f);
    EXPECT_FLOAT_EQ(input.pointer_y, 44.0f);
    EXPECT_TRUE(input.click);
    EXPECT_EQ(input.buttons, button_bit(MouseButton::Back));
    std::vector<PointerKind> kinds;
    for (const PointerEvent& p : input.pointer_events) kinds.push_back(p.kind);
    EXPECT_EQ(kinds, (std::vector<PointerKind>{PointerKind::Move, PointerKind::Move, PointerKind::Down, PointerKind::Up,
                                               PointerKind::Down}));
    // Events of another window are not ours.
    input = Input{};
    SDL_Event other_key = key(true, SDLK_a, 0);
    other_key.key.windowID = SDL_GetWindowID(window) + 100;
    push(other_key);
    EXPECT_TRUE(pump().empty());
}

TEST_F(SdlEvents, touches_are_scaled_to_the_client_area) {
    TearDown();
    open(2.0f);  // an X11 desktop at scale 2: 320 x 240 physical pixels, 160 x 120 logical
    SDL_Event down{};
    down.type = SDL_FINGERDOWN;
    down.tfinger.windowID = SDL_GetWindowID(window);
    down.tfinger.fingerId = 7;
    down.tfinger.x = 0.25f;
    down.tfinger.y = 0.5f;
    push(down);
    std::vector<WindowEvent> events = pump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FLOAT_EQ(events[0].x, 80.0f);   // physical
    EXPECT_FLOAT_EQ(events[0].y, 120.0f);
    EXPECT_FLOAT_EQ(input.pointer_x, 40.0f);  // logical
    EXPECT_FLOAT_EQ(input.pointer_y, 60.0f);
    EXPECT_TRUE(input.touch);
    EXPECT_TRUE(input.left_pressed);

    SDL_Event move = down;
    move.type = SDL_FINGERMOTION;
    move.tfinger.x = 1.0f;
    move.tfinger.y = 1.0f;
    push(move);
    SDL_Event up = move;
    up.type = SDL_FINGERUP;
    push(up);
    pump();
    EXPECT_FLOAT_EQ(input.pointer_x, 160.0f);
    EXPECT_FLOAT_EQ(input.pointer_y, 120.0f);
    EXPECT_TRUE(input.left_released);
    EXPECT_FALSE(input.click);  // moved across the window
    EXPECT_TRUE(input.touches.empty());
}

TEST_F(SdlEvents, the_pointer_is_logical_at_the_desktops_scale) {
    TearDown();
    open(2.0f);
    EXPECT_FLOAT_EQ(state.scale_factor, 2.0f);
    EXPECT_EQ(state.width, 320u);
    // On X11 a window coordinate is a physical pixel: the event carries it unchanged,
    // and the input record holds it in logical pixels.
    push(motion(100, 50));
    std::vector<WindowEvent> events = pump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FLOAT_EQ(events[0].x, 100.0f);
    EXPECT_FLOAT_EQ(events[0].y, 50.0f);
    EXPECT_FLOAT_EQ(input.pointer_x, 50.0f);
    EXPECT_FLOAT_EQ(input.pointer_y, 25.0f);

    // A resize keeps the desktop's scale.
    SDL_SetWindowSize(window, 400, 300);
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    push(window_event(SDL_WINDOWEVENT_SIZE_CHANGED));
    events = pump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Resized);
    EXPECT_EQ(state.width, 400u);
    EXPECT_FLOAT_EQ(state.scale_factor, 2.0f);
}

TEST_F(SdlEvents, minimizing_gives_an_empty_client_area_and_restoring_brings_it_back) {
    push(window_event(SDL_WINDOWEVENT_MINIMIZED));
    std::vector<WindowEvent> events = pump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Resized);
    EXPECT_EQ(events[0].width, 0u);
    EXPECT_EQ(events[0].height, 0u);
    EXPECT_TRUE(state.minimized);

    push(window_event(SDL_WINDOWEVENT_RESTORED));
    events = pump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Resized);
    EXPECT_EQ(events[0].width, 320u);
    EXPECT_EQ(events[0].height, 240u);
    EXPECT_FALSE(state.minimized);
}

TEST_F(SdlEvents, window_events_focus_close_and_dropped_files) {
    push(key(true, SDLK_a, 0));
    push(window_event(SDL_WINDOWEVENT_FOCUS_LOST));
    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    drop.drop.windowID = SDL_GetWindowID(window);
    drop.drop.file = SDL_strdup("/tmp/a picture.png");
    push(drop);
    push(window_event(SDL_WINDOWEVENT_CLOSE));
    std::vector<WindowEvent> events = pump();
    EXPECT_TRUE(input.focus_lost);
    EXPECT_TRUE(input.keys_held.empty());
    ASSERT_EQ(input.dropped_files.size(), 1u);
    EXPECT_EQ(input.dropped_files[0].path, "/tmp/a picture.png");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, Kind::CloseRequested);
}

TEST(DesktopScale, xft_dpi_first_then_gdk_scale) {
    struct Case {
        const char* resources;
        const char* gdk_scale;
        float scale;
    };
    const Case cases[] = {
        {"", nullptr, 1.0f},
        {"Xft.dpi:\t192\n", nullptr, 2.0f},
        {"*customization:\t-color\nXft.dpi:\t144\nXft.antialias:\t1\n", nullptr, 1.5f},
        {"Xft.dpi: 120", "3", 1.25f},               // the resource wins over GDK_SCALE
        {"Xft.dpi:\t96\nXft.dpi:\t192\n", nullptr, 2.0f},  // the last line of a name wins
        {"Xft.dpis:\t192\nXXft.dpi:\t192\n", nullptr, 1.0f},
        {"", "2", 2.0f},
        {"Xft.dpi:\tlarge\n", "2", 2.0f},           // an unreadable resource is passed over
        {"Xft.dpi:\t-96\n", nullptr, 1.0f},
        {"", "1.5", 1.0f},                          // GTK takes whole numbers only
        {"", "0", 1.0f},
        {"", "two", 1.0f},
        {"Xft.dpi:\t72\n", "2", 1.0f},              // below 1 counts as 1
        {"Xft.dpi:\t9600\n", nullptr, 8.0f},        // an absurd setting is capped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.resources << "' GDK_SCALE " << (c.gdk_scale ? c.gdk_scale : "unset"));
        EXPECT_FLOAT_EQ(desktop_scale_from(c.resources, c.gdk_scale), c.scale);
    }
}

// The window's size in SDL units: the logical size at the desktop's scale, rounded, at
// least one unit and at most 16384, whatever the numbers.
TEST(WindowUnits, round_the_logical_size_at_the_desktops_scale_within_bounds) {
    struct Case {
        float logical, scale;
        int units;
    };
    const Case cases[] = {
        {1440, 1, 1440}, {1440, 2, 2880}, {320.4f, 1.5f, 481}, {0, 1, 1},
        {-5, 1, 1},      {1e9f, 1, 16384}, {NAN, 1, 1},        {INFINITY, 2, 16384},
    };
    for (const Case& c : cases) EXPECT_EQ(window_units(c.logical, c.scale), c.units) << c.logical << " at " << c.scale;
}
