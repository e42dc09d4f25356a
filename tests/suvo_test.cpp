// The toy's gestures, keys and idle frames, driven through the app's update with
// synthetic input. The steps the updates request are taken on the host side only
// (take_step), so no simulation runs on the GPU here.
#include "suvo.hpp"

#include "palettes.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace suvo;

namespace {

// Checks how pointer gestures, keys and elapsed time change the app's state, one hand-driven frame
// at a time. Each test builds its own Toy, queues input with down, up, move and key, then calls
// frame() so that the app's update sees it. The expectations read the gesture, the engine's drops
// and drags, or the requests the update left behind. Only the GPU is shared between tests: it is
// made on the first call here and kept until the process ends.
vesmarin::Gpu* shared_gpu() {
    static std::unique_ptr<vesmarin::Gpu> gpu = [] {
        vesmarin::AppConfig c;
        c.untagged_surface = true;
        auto made = vesmarin::create_gpu(nullptr, c);
        return std::move(made.gpu);
    }();
    return gpu.get();
}

// Owns what an update reads and writes, so a test can set modifiers or the fullscreen state
// between frames. The app is declared after the options, arguments, config and metrics passed to
// its context, so it is destroyed before them.
struct Toy {
    explicit Toy(std::vector<std::string> extra = {}) : gpu(*shared_gpu()) {
        args = {"suvo", "--pattern", "stone"};
        args.insert(args.end(), extra.begin(), extra.end());
        options = vesmarin::read_options(args, false);
        metrics = vesmarin::compute_metrics(800, 500, 1.0f, 2.0f, std::nullopt);
        vesmarin::AppContext context{gpu, options, args, config, system, metrics};
        app = std::make_unique<Suvo>(context);
        app->resize(gpu, metrics);
        app->pattern().clear();  // the user's gestures alone
    }

    // One update of dt seconds; returns the look of the ring requested this frame, if any.
    std::optional<uint32_t> frame(float dt = 0.05f) {
        vesmarin::FrameContext f{time, dt, input, metrics, false, index, gpu, options, args, fullscreen, requests};
        // Reset by hand so that afterwards the flag tells this frame's decision alone; the other
        // requests are not reset here.
        requests.skip_render = false;
        app->update(f);
        std::optional<uint32_t> look;
        // The look has to be read before take_step() below takes the pending step away.
        if (app->engine().pending_step() && app->engine().pending_step()->ring) look = app->engine().pending_step()->look;
        app->engine().take_step();
        input.clear_frame();
        time += dt;
        ++index;
        return look;
    }
    // Sets the pointer position as well as queuing the event, so after several events in one frame
    // the position is that of the last. Only a press marks activity; moves and releases do not.
    void event(vesmarin::PointerKind kind, float x, float y) {
        input.pointer_x = x;
        input.pointer_y = y;
        input.pointer_events.push_back({time, x, y, kind, vesmarin::MouseButton::Left, 0});
        if (kind == vesmarin::PointerKind::Down) input.activity = true;
    }
    void down(float x, float y) { event(vesmarin::PointerKind::Down, x, y); }
    void up(float x, float y) { event(vesmarin::PointerKind::Up, x, y); }
    void move(float x, float y) { event(vesmarin::PointerKind::Move, x, y); }
    void key(const std::string& name) {
        input.keys_pressed.push_back(name == " " ? vesmarin::Key::named_key(vesmarin::NamedKey::Space)
                                                 : vesmarin::Key::character(name));
        input.activity = true;
    }

    vesmarin::Gpu& gpu;
    vesmarin::Args args;
    vesmarin::Options options;
    vesmarin::AppConfig config = app_config({});
    vesmarin::SystemInfo system;
    vesmarin::Metrics metrics;
    vesmarin::Input input;
    vesmarin::Requests requests;
    std::unique_ptr<Suvo> app;
    double time = 0.0;
    uint64_t index = 0;
    bool fullscreen = false;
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
    // The low byte of the look is the ink's index, and a fresh tray starts at ink 0.
    EXPECT_EQ(*look & 0xff, 0u);
    EXPECT_EQ(t.app->gesture(), Gesture::Idle);
    ASSERT_EQ(t.app->engine().active_drops().size(), 1u);
    auto& drop = *t.app->engine().active_drops()[0];
    EXPECT_DOUBLE_EQ(drop.radius, 0.065);
    EXPECT_DOUBLE_EQ(drop.rate, 2.2);
    EXPECT_FALSE(drop.held);
    // World of (200, 125) in an 800 x 500 frame: ((200 - 400) / 500, (250 - 125) / 500);
    // the drop's centre has since only been moved by its own drop, so it stays there.
    EXPECT_NEAR(drop.centre.x, -0.4, 1e-9);
    EXPECT_NEAR(drop.centre.y, 0.25, 1e-9);
    EXPECT_EQ(t.app->engine().next_contour(), 1u);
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
    // The stall test finds the app's clock capped at 0.05 a frame, so 0.05f, which is about 7e-10
    // above 0.05, counts as exactly 0.05. Uncapped, 18 frames would drift by about 1.3e-8, more
    // than the 1e-9 allowed for the held time.
    EXPECT_NEAR(held->radius, 0.065 + 0.09 * 0.9, 1e-9);
    EXPECT_NEAR(held->target_area, held->radius * held->radius, 1e-12);
    t.up(400, 250);
    t.frame();
    EXPECT_FALSE(held->held);
    EXPECT_EQ(t.app->gesture(), Gesture::Idle);
    double radius = held->radius;
    // Bounded to 200 frames, so that a drop that never finishes fails the next check instead of
    // hanging the test.
    for (int i = 0; i < 200 && !t.app->engine().active_drops().empty(); ++i) t.frame();
    EXPECT_TRUE(t.app->engine().active_drops().empty());
    EXPECT_NEAR(held->applied_area, radius * radius, 1e-9);  // finished growing to what it reached
    // The radius stops at 0.3 however long the hold.
    Toy u;
    u.down(100, 100);
    // Eighty frames are four seconds. Growing from 0.065 at 0.09 a second reaches 0.3 after about
    // 2.6 seconds of holding; without the limit the radius would be about 0.416.
    for (int i = 0; i < 80; ++i) u.frame();
    EXPECT_DOUBLE_EQ(u.app->held_drop()->radius, 0.3);
}

TEST(Gestures, moving_beyond_six_pixels_combs_instead_of_dropping) {
    struct Case {
        float dx;
        Gesture after_move;
    };
    // Exactly six pixels is still a press, so the threshold is strict.
    for (Case c : {Case{6.0f, Gesture::Pressed}, Case{7.0f, Gesture::Dragging}}) {
        Toy t;
        t.down(300, 200);
        t.move(300 + c.dx, 200);
        t.frame();
        EXPECT_EQ(t.app->gesture(), c.after_move) << c.dx;
        if (c.after_move != Gesture::Dragging) continue;
        t.move(500, 200);
        t.frame();
        EXPECT_FALSE(t.app->engine().drags().empty());
        t.up(500, 200);
        t.frame();
        EXPECT_EQ(t.app->engine().next_contour(), 0u) << "a drag never drops ink";
        EXPECT_FALSE(t.app->engine().held_drag());
        // The drag reached the pointer: the pieces cover the whole path of 200 px = 0.4.
        double covered = 0.0;
        for (auto& d : t.app->engine().drags()) covered += d->length;
        EXPECT_LE(covered, 0.4 + 1e-9);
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
    // The fifth click wraps round to ink 0, so the next would be ink 1. The 0 expected after the
    // tray is emptied therefore shows that the cycle restarted.
    EXPECT_EQ(inks, (std::vector<uint32_t>{0, 1, 2, 3, 0}));
    t.key("d");
    t.frame();
    EXPECT_EQ(t.app->engine().next_contour(), 0u);
    t.down(100, 100);
    t.up(100, 100);
    auto look = t.frame();
    ASSERT_TRUE(look);
    EXPECT_EQ(*look & 0xff, 0u);
    EXPECT_EQ(t.app->engine().next_contour(), 1u);
}

TEST(Gestures, two_clicks_in_one_frame_place_the_later_first) {
    Toy t;
    t.down(100, 100);
    t.up(100, 100);
    t.down(600, 400);
    t.up(600, 400);
    t.frame();
    // The later click, at x = 0.4, is already active while the earlier, at x = -0.6, waits in the
    // queue.
    ASSERT_EQ(t.app->engine().pending().size(), 1u);
    EXPECT_NEAR(t.app->engine().pending().front().centre.x, (100 - 400) / 500.0, 1e-9);
    ASSERT_EQ(t.app->engine().active_drops().size(), 1u);
    EXPECT_NEAR(t.app->engine().active_drops()[0]->centre.x, (600 - 400) / 500.0, 1e-6);
}

TEST(Gestures, a_second_press_ends_the_hold) {
    Toy t;
    t.down(400, 250);
    // Five frames are 0.25 s, past the 0.14 s at which a press becomes a hold. No release is sent,
    // so the second press alone has to end it.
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
    t.input.control = true;
    t.key(" ");
    t.frame();
    EXPECT_EQ(t.app->palette_index(), 1u);
    t.input.control = false;
    t.input.shift = true;
    t.down(100, 100);
    t.up(100, 100);
    t.frame();
    EXPECT_EQ(t.app->engine().next_contour(), 1u);
    t.key("D");
    t.frame();
    EXPECT_EQ(t.app->engine().next_contour(), 0u) << "Shift+D empties the tray";
    t.input.shift = false;
    // The palette stands at 1, so these three presses and the one after them give 2, 3, 4 and 0.
    // Each needs its own frame because a key acts once a frame.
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
    // No window carries out the request here, so the test sets the state itself; the next F must
    // then ask for the opposite.
    t.fullscreen = true;
    t.key("F");
    t.frame();
    EXPECT_EQ(t.requests.fullscreen, std::optional<bool>(false));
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
        t.app->engine().needs_raster = false;  // as the renders would leave it
        t.frame();
        ++frames;
    }
    EXPECT_TRUE(t.requests.skip_render);
    EXPECT_GT(t.time, 1.0);
    EXPECT_LT(t.time, 1.2);
    // Any input wakes it at once.
    t.move(10, 10);
    // The pointer event itself must do the waking, since move() does not set input.activity.
    t.frame();
    EXPECT_FALSE(t.requests.skip_render);
}
