// The toy's gestures, keys and idle frames, driven through the app's update with
// synthetic input. A drawn frame's step is taken on the host side only (take_step);
// only the steps the app runs itself (a leftover step, a settle) reach the GPU.
#include "app/suvo.hpp"

#include "render/palettes.hpp"
#include "vesmarin/window/events.hpp"
#include "vesmarin/overlay/overlay.hpp"
#include "simulation_support.hpp"
#include "app_harness.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace suvo;

namespace {

std::vector<std::string> with_stone(std::vector<std::string> extra, bool gestures_only) {
    if (gestures_only) extra.insert(extra.begin(), {"--pattern", "stone"});
    return extra;
}

struct Toy : testkit::AppHarness {
    // With `gestures_only` the pattern "stone" is named and then emptied, so that the
    // user's gestures act alone; without it the command line is `extra` alone and the app
    // keeps the pattern it made.
    explicit Toy(std::vector<std::string> extra = {}, bool gestures_only = true)
        : AppHarness(with_stone(std::move(extra), gestures_only), 800, 500, 2.0f) {
        app->resize(gpu, metrics);
        if (gestures_only) app->pattern().clear();
    }

    // Steps the app submitted (a settle, a leftover step) finish before its buffers go.
    ~Toy() { vesmarin::wait_idle(gpu.device.get()); }

    // Rasterizes the tray when it is due, as a drawn frame's render does.
    void draw_tray() {
        TrayRenderer& renderer = app->renderer();
        if (!renderer.needs_raster()) return;
        testkit::submit_and_wait(
            gpu, [&](WGPUCommandEncoder e) { renderer.encode_raster(e, nullptr, app->engine().driver().ping()); });
    }

    // One update of dt seconds; returns the look of the ring requested this frame, if any.
    // With `render` false the frame is not drawn and its step stays pending.
    std::optional<uint32_t> frame(float dt = 0.05f, bool render = true) {
        vesmarin::FrameContext f{time, dt, input, metrics, reduced_motion, index, gpu, options, args, fullscreen, requests};
        requests.skip_render = false;
        app->update(f);
        std::optional<uint32_t> look;
        SimulationDriver& driver = app->engine().driver();
        if (driver.pending_step() && driver.pending_step()->ring) look = driver.pending_step()->look;
        if (render) driver.take_step();
        input.clear_frame();
        time += dt;
        ++index;
        return look;
    }
    // Input arrives as a window's events do, through handle_event (scale 1: a physical
    // pixel is a logical one).
    void deliver(vesmarin::WindowEvent e) {
        e.time = time;
        vesmarin::handle_event(input, window, e);
    }
    void move(float x, float y) {
        vesmarin::WindowEvent e;
        e.kind = vesmarin::WindowEvent::Kind::CursorMoved;
        e.x = x;
        e.y = y;
        deliver(e);
    }
    void button(bool pressed) {
        vesmarin::WindowEvent e;
        e.kind = vesmarin::WindowEvent::Kind::MouseButton;
        e.button = vesmarin::MouseButton::Left;
        e.pressed = pressed;
        deliver(e);
    }
    // A button goes down or up where the pointer is: the pointer moves there first, as
    // a window reports it.
    void down(float x, float y) {
        move(x, y);
        button(true);
    }
    void up(float x, float y) {
        move(x, y);
        button(false);
    }
    // One key pressed and let go within the frame.
    void key(const std::string& name) {
        vesmarin::WindowEvent e;
        e.kind = vesmarin::WindowEvent::Kind::Key;
        e.key = name == " " ? vesmarin::Key::named_key(vesmarin::NamedKey::Space) : vesmarin::Key::character(name);
        e.text = name;
        e.pressed = true;
        deliver(e);
        e.pressed = false;
        e.text.clear();
        deliver(e);
    }
    void modifiers(bool control, bool shift) {
        vesmarin::WindowEvent e;
        e.kind = vesmarin::WindowEvent::Kind::Modifiers;
        e.control = control;
        e.shift = shift;
        deliver(e);
    }

    vesmarin::Input input;
    vesmarin::WindowState window;
    vesmarin::Requests requests;
    double time = 0.0;
    uint64_t index = 0;
    bool fullscreen = false;
    bool reduced_motion = false;  // what the system asks for, as the runtime reports it
};

}  // namespace

TEST(Gestures, a_click_drops_one_pointer_drop_at_the_press) {
    Toy t;
    t.down(200, 125);
    t.frame();
    EXPECT_EQ(t.app->gesture(), Gesture::Pressed);
    t.up(200, 125);
    auto look = t.frame();
    ASSERT_TRUE(look);
    EXPECT_EQ(*look & 0xff, 0u);
    EXPECT_EQ(t.app->gesture(), Gesture::Idle);
    ASSERT_EQ(t.app->engine().driver().active_drops().size(), 1u);
    auto& drop = *t.app->engine().driver().active_drops()[0];
    EXPECT_DOUBLE_EQ(drop.radius, 0.065);
    EXPECT_DOUBLE_EQ(drop.rate, 2.2);
    EXPECT_FALSE(drop.held);
    // World of (200, 125) in an 800 x 500 frame: ((200 - 400) / 500, (250 - 125) / 500);
    // the drop's centre has since only been moved by its own drop, so it stays there.
    EXPECT_NEAR(drop.centre.x, -0.4, 1e-9);
    EXPECT_NEAR(drop.centre.y, 0.25, 1e-9);
    EXPECT_EQ(t.app->engine().driver().next_contour(), 1u);
}

TEST(Gestures, a_held_press_grows_a_drop_until_released) {
    Toy t;
    t.down(400, 250);
    for (int i = 0; i < 20; ++i) t.frame();  // one second of app time
    EXPECT_EQ(t.app->gesture(), Gesture::Holding);
    auto held = t.app->held_drop();
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->held);
    // Holding began on the frame whose clock reached 0.14 s (the third), and grows 0.09 a second.
    EXPECT_NEAR(held->held_time, 18 * 0.05, 1e-9);
    EXPECT_NEAR(held->radius, 0.065 + 0.09 * 0.9, 1e-9);
    EXPECT_NEAR(held->target_area, held->radius * held->radius, 1e-12);
    t.up(400, 250);
    t.frame();
    EXPECT_FALSE(held->held);
    EXPECT_EQ(t.app->gesture(), Gesture::Idle);
    double radius = held->radius;
    for (int i = 0; i < 200 && !t.app->engine().driver().active_drops().empty(); ++i) t.frame();
    EXPECT_TRUE(t.app->engine().driver().active_drops().empty());
    EXPECT_NEAR(held->applied_area, radius * radius, 1e-9);  // finished growing to what it reached
    // The radius stops at 0.3 however long the hold.
    Toy u;
    u.down(100, 100);
    for (int i = 0; i < 80; ++i) u.frame();
    EXPECT_DOUBLE_EQ(u.app->held_drop()->radius, 0.3);
}

TEST(Gestures, moving_beyond_six_pixels_combs_instead_of_dropping) {
    struct Case {
        float dx;
        Gesture after_move;
    };
    for (Case c : {Case{6.0f, Gesture::Pressed}, Case{7.0f, Gesture::Dragging}}) {
        Toy t;
        t.down(300, 200);
        t.move(300 + c.dx, 200);
        t.frame();
        EXPECT_EQ(t.app->gesture(), c.after_move) << c.dx;
        if (c.after_move != Gesture::Dragging) continue;
        t.move(500, 200);
        t.frame();
        EXPECT_FALSE(t.app->engine().driver().drags().empty());
        t.up(500, 200);
        t.frame();
        EXPECT_EQ(t.app->engine().driver().next_contour(), 0u) << "a drag never drops ink";
        EXPECT_FALSE(t.app->engine().driver().held_drag());
        // The drag reached the pointer: the pieces cover the whole path of 200 px = 0.4
        // world units, along it. (The smoothed drag position alone had covered less than
        // half of it; no piece has finished yet, so all of them are still in the list.)
        double covered = 0.0;
        for (auto& d : t.app->engine().driver().drags()) {
            covered += d->length;
            EXPECT_EQ(d->pending.y, 0.0);
        }
        EXPECT_NEAR(covered, 0.4, 1e-9);
    }
}

TEST(Gestures, clicks_cycle_the_inks_and_an_empty_tray_starts_again) {
    Toy t({"--palette", "1"});  // Rose: four inks
    std::vector<uint32_t> inks;
    for (int i = 0; i < 5; ++i) {
        t.down(100.0f + 50 * i, 100);
        t.up(100.0f + 50 * i, 100);
        auto look = t.frame();
        ASSERT_TRUE(look);
        inks.push_back(*look & 0xff);
    }
    EXPECT_EQ(inks, (std::vector<uint32_t>{0, 1, 2, 3, 0}));
    t.key("d");
    t.frame();
    EXPECT_EQ(t.app->engine().driver().next_contour(), 0u);
    t.down(100, 100);
    t.up(100, 100);
    auto look = t.frame();
    ASSERT_TRUE(look);
    EXPECT_EQ(*look & 0xff, 0u);
    EXPECT_EQ(t.app->engine().driver().next_contour(), 1u);
}

TEST(Gestures, two_clicks_in_one_frame_place_the_later_first) {
    Toy t;
    t.down(100, 100);
    t.up(100, 100);
    t.down(600, 400);
    t.up(600, 400);
    t.frame();
    ASSERT_EQ(t.app->engine().driver().pending().size(), 1u);
    EXPECT_NEAR(t.app->engine().driver().pending().front().centre.x, (100 - 400) / 500.0, 1e-9);
    ASSERT_EQ(t.app->engine().driver().active_drops().size(), 1u);
    EXPECT_NEAR(t.app->engine().driver().active_drops()[0]->centre.x, (600 - 400) / 500.0, 1e-6);
}

TEST(Gestures, a_second_press_ends_the_hold) {
    Toy t;
    t.down(400, 250);
    for (int i = 0; i < 5; ++i) t.frame();
    auto first = t.app->held_drop();
    ASSERT_TRUE(first);
    t.down(100, 100);
    t.frame();
    EXPECT_FALSE(first->held);
    EXPECT_EQ(t.app->gesture(), Gesture::Pressed);
}

TEST(Keys, act_once_a_frame_and_only_without_alt_control_or_meta) {
    Toy t;
    // Space twice in one frame still moves one palette on.
    t.key(" ");
    t.key(" ");
    t.frame();
    EXPECT_EQ(t.app->palette_index(), 1u);
    t.modifiers(true, false);
    t.key(" ");
    t.frame();
    EXPECT_EQ(t.app->palette_index(), 1u);
    t.modifiers(false, true);
    t.down(100, 100);
    t.up(100, 100);
    t.frame();
    EXPECT_EQ(t.app->engine().driver().next_contour(), 1u);
    t.key("D");
    t.frame();
    EXPECT_EQ(t.app->engine().driver().next_contour(), 0u) << "Shift+D empties the tray";
    t.modifiers(false, false);
    for (int i = 0; i < 3; ++i) {
        t.key(" ");
        t.frame();
    }
    t.key(" ");
    t.frame();
    EXPECT_EQ(t.app->palette_index(), 0u) << "five presses of Space come back";
    t.key("f");
    t.frame();
    EXPECT_EQ(t.requests.fullscreen, std::optional<bool>(true));
    t.fullscreen = true;
    t.key("F");
    t.frame();
    EXPECT_EQ(t.requests.fullscreen, std::optional<bool>(false));
}

// The tools at the window: keys 1-4 choose them, the wheel and [ ] size the current one.
TEST(Tools, keys_choose_the_tool_and_the_wheel_and_brackets_size_it) {
    Toy t;
    EXPECT_EQ(t.app->tool(), Tool::Drop);
    t.key("2");
    t.frame();
    EXPECT_EQ(t.app->tool(), Tool::Comb);
    t.key("]");
    t.key("]");
    t.frame();
    EXPECT_NEAR(t.app->sizes().of(Tool::Comb), 0.04 * 1.21, 1e-12) << "each press is a step";
    vesmarin::WindowEvent wheel;
    wheel.kind = vesmarin::WindowEvent::Kind::WheelLines;
    wheel.y = -1.0f;  // a notch towards the user: smaller
    t.deliver(wheel);
    t.frame();
    EXPECT_NEAR(t.app->sizes().of(Tool::Comb), 0.04 * 1.1, 1e-12);
    EXPECT_DOUBLE_EQ(t.app->sizes().of(Tool::Drop), 0.065);
    for (const char* key : {"4", "3", "1"}) {
        t.key(key);
        t.frame();
    }
    EXPECT_EQ(t.app->tool(), Tool::Drop);
    // The drop tool's size is the radius a click drops.
    t.key("[");
    t.frame();
    t.down(200, 125);
    t.up(200, 125);
    t.frame();
    ASSERT_EQ(t.app->engine().driver().active_drops().size(), 1u);
    EXPECT_NEAR(t.app->engine().driver().active_drops()[0]->radius, 0.065 / 1.1, 1e-12);
}

// A comb drag pulls a comb, its teeth across the pull; with Shift held and the pull within
// six degrees of horizontal, every piece keeps to the press's row.
TEST(Tools, a_shift_comb_pull_keeps_to_its_snapped_row) {
    // Every comb operation staged in the gesture moved along the row, teeth across it.
    Toy u({"--tool", "comb"});
    u.modifiers(false, true);
    u.down(200, 250);
    u.move(260, 253);
    u.frame(0.05f, false);
    size_t operations = 0;
    for (int x = 300; x <= 600; x += 50) {
        u.move(static_cast<float>(x), 250.0f + 0.05f * (x - 200));
        u.frame(0.05f, false);
        for (const Operation& op : u.app->engine().driver().staged()) {
            ASSERT_FALSE(op.is_drop());
            EXPECT_GT(op.head[2], 0.0f) << "a comb";
            EXPECT_EQ(op.motion[1], 0.0f) << "on the press's row (y = 0)";
            EXPECT_EQ(op.motion[3], 0.0f) << "moving along it";
            EXPECT_EQ(op.extra[0], 0.0f);
            EXPECT_EQ(std::abs(op.extra[1]), 1.0f) << "teeth across the row";
            ++operations;
        }
        u.app->engine().driver().drop_pending_step();
    }
    EXPECT_GT(operations, 10u);
    // Without Shift the same hand drifts off the row.
    Toy v({"--tool", "comb"});
    v.down(200, 250);
    v.move(260, 253);
    v.frame(0.05f, false);
    bool drifted = false;
    for (int x = 300; x <= 600; x += 50) {
        v.move(static_cast<float>(x), 250.0f + 0.05f * (x - 200));
        v.frame(0.05f, false);
        for (const Operation& op : v.app->engine().driver().staged()) drifted = drifted || op.motion[3] != 0.0f;
        v.app->engine().driver().drop_pending_step();
    }
    EXPECT_TRUE(drifted);
}

// A wave pulled straight swings across its pull by its amplitude, a swing per wavelength.
TEST(Tools, a_wave_pull_swings_across_its_path_as_set) {
    Toy t({"--tool", "wave", "--tool-size", "0.05"});
    const double spacing = 0.05;
    t.down(100, 250);
    t.move(110, 250);
    t.frame(0.05f, false);
    double low = 0.0, high = 0.0;
    std::vector<double> crossings;  // x where the comb's centre crosses the row
    double last_y = 0.0, last_x = -0.6;
    for (int x = 120; x <= 700; x += 10) {
        t.move(static_cast<float>(x), 250.0f);
        t.frame(0.05f, false);
        for (const Operation& op : t.app->engine().driver().staged()) {
            const double cx = op.motion[0], cy = op.motion[1];
            low = std::min(low, cy);
            high = std::max(high, cy);
            if ((last_y < 0.0) != (cy < 0.0) && cx - last_x > 1e-3) crossings.push_back(cx);
            last_y = cy;
            last_x = cx;
            EXPECT_EQ(op.extra[0], 0.0f) << "the teeth stay across the pull";
        }
        t.app->engine().driver().drop_pending_step();
    }
    EXPECT_NEAR(high, WAVE_AMPLITUDE * spacing, 0.1 * WAVE_AMPLITUDE * spacing);
    EXPECT_NEAR(low, -WAVE_AMPLITUDE * spacing, 0.1 * WAVE_AMPLITUDE * spacing);
    ASSERT_GE(crossings.size(), 4u);
    for (size_t i = 2; i < crossings.size(); ++i)
        EXPECT_NEAR(crossings[i] - crossings[i - 2], WAVE_LENGTH * spacing, 0.1 * WAVE_LENGTH * spacing);
}

// The spray: a click sprays a burst, a hold keeps spraying, every drop of a gesture in one
// ink (the chosen one) and inside the disc around the pointer.
TEST(Tools, the_spray_lands_small_drops_of_the_chosen_ink_inside_its_disc) {
    Toy t({"--tool", "spray", "--ink", "2"});
    const double disc = t.app->sizes().of(Tool::Spray);
    std::vector<uint32_t> inks;
    std::vector<std::pair<Vec2, double>> drops;
    auto collect = [&] {
        for (const auto& p : t.app->engine().driver().pending()) drops.push_back({p.centre, p.radius});
    };
    t.down(400, 250);
    t.up(400, 250);
    t.frame(0.05f, false);
    collect();
    EXPECT_EQ(drops.size(), SPRAY_BURST - 1) << "a burst; the first already placed";
    for (int i = 0; i < 40; ++i) {
        if (auto look = t.frame()) inks.push_back(*look & 0xff);
    }
    EXPECT_EQ(t.app->engine().driver().next_contour(), SPRAY_BURST);
    // Held: drops keep coming while the button is down, and stop when it goes up.
    t.down(200, 100);
    for (int i = 0; i < 30; ++i) {
        collect();
        if (auto look = t.frame()) inks.push_back(*look & 0xff);
    }
    t.up(200, 100);
    t.frame();
    const uint32_t sprayed = t.app->engine().driver().next_contour();
    EXPECT_GT(sprayed, SPRAY_BURST + 15u);
    for (int i = 0; i < 20; ++i) t.frame();
    EXPECT_LE(t.app->engine().driver().next_contour(), sprayed + Suvo::SPRAY_QUEUE);
    for (uint32_t ink : inks) EXPECT_EQ(ink, 2u);
    const Vec2 centres[] = {{0.0, 0.0}, {-0.4, 0.3}};  // (400, 250) and (200, 100) in 800 x 500
    for (const auto& [centre, radius] : drops) {
        const double d = std::min(length(centre - centres[0]), length(centre - centres[1]));
        EXPECT_LE(d, disc + 1e-9);
        EXPECT_GE(radius, SPRAY_RADIUS_MINIMUM);
        EXPECT_LE(radius, SPRAY_RADIUS_MAXIMUM);
    }
}

// P empties the tray and plays the next pattern with a new seed; the tray it emptied is a
// step back.
TEST(Tools, p_plays_the_next_pattern_newly_seeded_and_shift_p_the_previous) {
    Toy t({"--pattern", "stone", "--seed", "99"}, false);
    EXPECT_EQ(t.app->pattern_seed(), 99u);
    EXPECT_EQ(t.app->pattern_kind(), Pattern::Stone);
    t.key("p");
    t.frame();
    EXPECT_EQ(t.app->pattern_kind(), next_pattern(Pattern::Stone, 1));
    EXPECT_TRUE(t.app->pattern().has_events());
    const uint32_t first = t.app->pattern_seed();
    t.key("P");
    t.frame();
    EXPECT_EQ(t.app->pattern_kind(), Pattern::Stone);
    EXPECT_NE(t.app->pattern_seed(), first);
}

TEST(Frames, a_long_stall_advances_the_app_by_a_twentieth_of_a_second) {
    Toy t;
    t.frame(0.2f);
    EXPECT_DOUBLE_EQ(t.app->clock(), 0.05);
}

TEST(Frames, nothing_going_on_for_a_second_skips_rendering) {
    Toy t;
    t.frame();  // the first frame still has the tray to rasterize
    EXPECT_FALSE(t.requests.skip_render);
    int frames = 0;
    while (!t.requests.skip_render && frames < 100) {
        t.draw_tray();  // as the renders would leave it
        t.frame();
        ++frames;
    }
    EXPECT_TRUE(t.requests.skip_render);
    EXPECT_GT(t.time, 1.0);
    EXPECT_LT(t.time, 1.2);
    // Any input wakes it at once.
    t.move(10, 10);
    t.frame();
    EXPECT_FALSE(t.requests.skip_render);
}

// Space from the dark palette back to a light one while frames come slowly: the frame
// drawn while the legend's grey glides is followed by one that shows where it ends,
// however long that frame took, and only then does the window rest. A window that went
// idle right after the first kept the legend, the logo and the e-mail white on the light
// veil until something else moved.
TEST(Frames, a_theme_glide_caught_by_a_slow_frame_is_drawn_to_its_end) {
    Toy t;
    vesmarin::overlay::Overlay overlay(t.gpu, t.gpu.format);
    ASSERT_EQ(overlay.failure(), "");
    overlay.install_chrome(brand_block(true));
    // One update with the overlay, as the runtime runs it; true when the frame is drawn.
    const auto frame = [&](float dt) {
        vesmarin::overlay::OverlayFrame of;
        of.time = t.time;
        of.dt = dt;
        of.device_width = uint32_t(t.metrics.render_width);
        of.device_height = uint32_t(t.metrics.render_height);
        of.logical_width = t.metrics.logical_width;
        of.logical_height = t.metrics.logical_height;
        of.input = &t.input;
        overlay.begin_frame(of);
        vesmarin::FrameContext f{t.time, dt,        t.input,   t.metrics,  false,   t.index, t.gpu,
                                 t.options, t.args, false,     t.requests, nullptr, &overlay};
        t.requests.skip_render = false;
        t.app->update(f);
        overlay.draw_chrome();
        const bool drawn = !t.requests.skip_render;
        if (drawn) overlay.prepare();
        t.app->engine().driver().take_step();
        t.draw_tray();
        t.input.clear_frame();
        t.time += dt;
        ++t.index;
        return drawn;
    };
    // To the dark palette, and the window at rest in it.
    while (!PALETTES[t.app->palette_index()].dark) t.app->next_palette();
    bool resting = false;
    for (int i = 0; i < 200 && !resting; ++i) resting = !frame(0.05f);
    ASSERT_TRUE(resting) << "the window never came to rest";

    t.key(" ");
    ASSERT_TRUE(frame(0.05f)) << "Space drew no frame";
    ASSERT_FALSE(PALETTES[t.app->palette_index()].dark);
    // A frame drawn with the grey on its way, which takes a second and a half.
    ASSERT_TRUE(frame(1.5f));
    EXPECT_TRUE(frame(0.05f)) << "the frame after the slow one was not drawn: the glide's end never reached the screen";
    EXPECT_FALSE(frame(0.05f)) << "the window did not rest once the theme had arrived";
}

// The tray is drawn again after anything that changes the ink: emptying it, or a step
// that ran in an update because its own frame was never drawn.
TEST(Frames, emptying_the_tray_or_a_leftover_step_asks_for_a_rasterization) {
    Toy t;
    t.frame();
    t.draw_tray();
    ASSERT_FALSE(t.app->renderer().needs_raster());
    t.key("d");
    t.frame();
    EXPECT_TRUE(t.app->renderer().needs_raster()) << "emptying the tray";

    t.draw_tray();
    t.down(200, 125);
    t.up(200, 125);
    t.frame(0.05f, false);
    ASSERT_FALSE(t.app->renderer().needs_raster()) << "the step waits for its render";
    t.frame(0.05f, false);
    EXPECT_TRUE(t.app->renderer().needs_raster()) << "the leftover step ran in the update";
}

// A frame whose render never happened leaves its step pending. The next update runs it
// before anything else, so its ring reaches the GPU instead of being replaced by the
// request that update makes.
TEST(Frames, a_step_left_by_an_undrawn_frame_runs_first_in_the_next_update) {
    Toy t;
    Marbling& marbling = t.app->engine();
    const SimulationDriver& engine = marbling.driver();
    t.down(200, 125);
    t.up(200, 125);
    const auto first = t.frame(0.05f, false);
    ASSERT_TRUE(first);
    ASSERT_TRUE(engine.has_pending_step());
    EXPECT_EQ(engine.next_contour(), 0u);
    const uint32_t ping = engine.ping();

    t.down(600, 375);
    t.up(600, 375);
    const auto second = t.frame(0.05f, false);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second >> 8, (*first >> 8) + 1);
    // The first frame's step ran, ring and all: slot 0 is taken, on the host and the GPU.
    EXPECT_EQ(engine.next_contour(), 1u);
    EXPECT_EQ(engine.ping(), 1 - ping);
    EXPECT_EQ(testkit::read_state(t.gpu, marbling).contour_count, 1u);
    // The second frame's request waits, with its own ring, for the next update.
    ASSERT_TRUE(engine.pending_step() && engine.pending_step()->ring);
    EXPECT_EQ(engine.pending_step()->look, *second);

    t.frame(0.05f, false);
    EXPECT_EQ(engine.next_contour(), 2u);
    EXPECT_EQ(engine.ping(), ping);
    EXPECT_EQ(testkit::read_state(t.gpu, marbling).contour_count, 2u);
}

// The pattern a run starts with plays out in motion, unless the system asks for reduced
// motion by the first update: then that update completes it at once. The runtime's
// flag arrives with the frame; only the first update looks at it. (The app's pattern
// is swapped for two drops, so completing it takes a handful of steps.)
TEST(Frames, reduced_motion_at_the_first_update_completes_an_unnamed_pattern) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool reduced_first, reduced_later;
        bool completed;
    };
    const Case cases[] = {
        {"unnamed, reduced motion", {}, true, true, true},
        {"unnamed, full motion", {}, false, false, false},
        {"unnamed, reduced motion only from the second update", {}, false, true, false},
        {"named", {"--pattern", "intro"}, true, true, false},
    };
    const double late = 0.045;  // released by the third update at 1/60 s
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Toy t(c.args, false);
        ASSERT_TRUE(t.app->pattern().has_events());
        PatternEvent early, later;
        early.radius = later.radius = 0.1;
        early.centre = {-0.2, 0.0};
        later.centre = {0.2, 0.0};
        later.time = late;
        later.ink = 1;
        t.app->pattern().load({early, later});
        ASSERT_EQ(t.app->engine().driver().next_contour(), 0u);

        t.reduced_motion = c.reduced_first;
        t.frame(1.0f / 60.0f);
        t.reduced_motion = c.reduced_later;
        t.frame(1.0f / 60.0f);
        const SimulationDriver& engine = t.app->engine().driver();
        if (c.completed) {
            EXPECT_FALSE(t.app->pattern().has_events());
            EXPECT_TRUE(engine.pending().empty());
            EXPECT_TRUE(engine.active_drops().empty()) << "every drop has grown to its size";
            EXPECT_EQ(engine.next_contour(), 2u);
            EXPECT_FALSE(engine.settling);
            EXPECT_GT(t.app->clock(), late) << "the settle ran the app's own updates";
        } else {
            EXPECT_TRUE(t.app->pattern().has_events()) << "the pattern still plays";
            EXPECT_EQ(engine.next_contour(), 1u);
            EXPECT_EQ(engine.active_drops().size(), 1u) << "the first drop is still growing";
        }
    }
}
