// Offscreen runs seen from inside: a small app that records what each update step hands
// it (time, pointer, buttons, events, reduced motion), driven through the real run entry
// on the GPU (lavapipe in CI), with tiny frames and a few frames each.
#include "vesmarin/run/app.hpp"
#include "vesmarin/offscreen/headless.hpp"
#include "vesmarin/offscreen/offscreen_pointer.hpp"
#include "scoped.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

using namespace vesmarin;
namespace fs = std::filesystem;

namespace {

// What one update step saw.
struct Seen {
    double time = 0.0;
    float dt = 0.0f;
    float x = 0.0f, y = 0.0f;
    bool inside = false;
    uint8_t buttons = 0;
    bool left_held = false, left_pressed = false, press_pending = false;
    float press_x = 0.0f, press_y = 0.0f;
    std::vector<PointerEvent> events;
    bool reduced_motion = false;
};

struct Script {
    std::optional<uint64_t> exit_at;        // frame index at which the app asks to exit
    std::optional<uint64_t> throw_at;       // frame index at which update throws
};

class RecordingApp final : public App {
public:
    RecordingApp(std::vector<Seen>& log, Script script) : log_(log), script_(script) {}
    void resize(Gpu&, const Metrics&) override {}
    void update(FrameContext& frame) override {
        const Input& in = frame.input;
        log_.push_back({frame.time, frame.dt, in.pointer_x, in.pointer_y, in.inside, in.buttons, in.left_held,
                        in.left_pressed, in.press_pending, in.press_x, in.press_y, in.pointer_events,
                        frame.reduced_motion});
        if (script_.throw_at && frame.frame_index == *script_.throw_at)
            throw std::ios_base::failure("the app's file went away");
        if (script_.exit_at && frame.frame_index == *script_.exit_at) frame.exit();
    }
    void render(RenderFrame&) override {}  // the runtime clears to the background

private:
    std::vector<Seen>& log_;
    Script script_;
};

struct Ran {
    int status = -1;
    std::string out, err;
    std::vector<Seen> seen;
};

class Offscreen : public testing::Test {
protected:
    void SetUp() override {
        dir = testkit::fresh_test_folder("suvo-offscreen");
    }
    void TearDown() override { fs::remove_all(dir); }

    // A run of the recording app; `options` follow the program name, as on a command line.
    Ran run(std::vector<std::string> options, Script script = {}, AppFactory factory = nullptr) {
        Ran r;
        if (!factory)
            factory = [&r, script](AppContext&) { return std::make_unique<RecordingApp>(r.seen, script); };
        Args args{"offscreen_test"};
        args.insert(args.end(), options.begin(), options.end());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        r.status = vesmarin::run(AppConfig{}, factory, args);
        r.out = testing::internal::GetCapturedStdout();
        r.err = testing::internal::GetCapturedStderr();
        return r;
    }
    // A capture of a 40x20 frame at 10 frames a second up to `at`.
    Ran capture(const std::string& at, std::vector<std::string> extra, Script script = {}) {
        std::vector<std::string> options{"--capture", (dir / "shot.png").string(), "--size", "40x20", "--scale", "1",
                                         "--fps", "10", "--at", at};
        options.insert(options.end(), extra.begin(), extra.end());
        return run(options, script);
    }

    fs::path dir;
};

struct Point {
    float x, y;
};

// --orbit at `time` on a 40x20 frame, worked out by hand: a = 0.8 t, centre plus a
// quarter of the size along cos a and sin 1.3 a.
Point orbit(double time) {
    double a = 0.8 * time;
    return {static_cast<float>(40.0 * (0.5 + 0.25 * std::cos(a))), static_cast<float>(20.0 * (0.5 + 0.25 * std::sin(1.3 * a)))};
}

struct PointerCase {
    const char* name;
    std::string at;
    std::vector<std::string> options;
    std::vector<Point> expected;  // the synthetic position of each frame; empty: none
    size_t frames;
};

const PointerCase POINTER_CASES[] = {
    {"move_goes_from_start_to_end_over_the_run", "0.3", {"--move", "0,0,10,20"}, {{0, 0}, {5, 10}, {10, 20}}, 3},
    {"move_over_one_frame_stays_at_the_start", "0", {"--move", "4,6,10,20"}, {{4, 6}}, 1},
    {"orbit_circles_the_centre", "0.3", {"--orbit"}, {orbit(0.0), orbit(0.1), orbit(0.2)}, 3},
    {"pointer_holds_still", "0.2", {"--pointer", "3,4"}, {{3, 4}, {3, 4}}, 2},
    {"move_wins_over_orbit_and_pointer", "0.2", {"--pointer", "3,4", "--orbit", "--move", "2,2,8,8"}, {{2, 2}, {8, 8}}, 2},
    {"orbit_wins_over_pointer", "0.2", {"--pointer", "3,4", "--orbit"}, {orbit(0.0), orbit(0.1)}, 2},
    {"without_an_option_there_is_no_pointer", "0.2", {}, {}, 2},
};

class SyntheticPointer : public Offscreen, public testing::WithParamInterface<PointerCase> {};

}  // namespace

// Each frame the app sees the position of that frame, inside the frame, with one Move
// event at the frame's time (i / fps) and at that position.
TEST_P(SyntheticPointer, reaches_the_app_at_each_frames_position) {
    const PointerCase& c = GetParam();
    Ran r = capture(c.at, c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.seen.size(), c.frames);
    for (size_t i = 0; i < r.seen.size(); ++i) {
        const Seen& s = r.seen[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_DOUBLE_EQ(s.time, static_cast<double>(i) / 10.0);
        EXPECT_FLOAT_EQ(s.dt, i == 0 ? 0.0f : 0.1f);
        if (c.expected.empty()) {
            EXPECT_FALSE(s.inside);
            EXPECT_TRUE(s.events.empty());
            continue;
        }
        const Point& p = c.expected[i];
        EXPECT_NEAR(s.x, p.x, 1e-4);
        EXPECT_NEAR(s.y, p.y, 1e-4);
        EXPECT_TRUE(s.inside);
        ASSERT_EQ(s.events.size(), 1u);
        EXPECT_EQ(s.events[0].kind, PointerKind::Move);
        EXPECT_DOUBLE_EQ(s.events[0].time, s.time);
        EXPECT_NEAR(s.events[0].x, p.x, 1e-4);
        EXPECT_NEAR(s.events[0].y, p.y, 1e-4);
        EXPECT_EQ(s.buttons, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SyntheticPointer, testing::ValuesIn(POINTER_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// --press goes down on frame 0 at the pointer of that frame (after its move), is never
// released, and is reported as a new press on frame 0 only.
TEST_F(Offscreen, press_goes_down_on_the_first_frame_where_the_pointer_is) {
    struct Case {
        std::vector<std::string> options;
        Point down;
    };
    const Case cases[] = {
        {{"--press"}, {0, 0}},
        {{"--pointer", "3,4", "--press"}, {3, 4}},
        {{"--press", "--move", "6,2,10,20"}, {6, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.size() > 1 ? c.options[0] + " " + c.options[1] : c.options[0]);
        Ran r = capture("0.3", c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.seen.size(), 3u);
        const Seen& first = r.seen[0];
        ASSERT_FALSE(first.events.empty());
        const PointerEvent& down = first.events.back();
        EXPECT_EQ(down.kind, PointerKind::Down);
        EXPECT_EQ(down.button, MouseButton::Left);
        EXPECT_DOUBLE_EQ(down.time, 0.0);
        EXPECT_FLOAT_EQ(down.x, c.down.x);
        EXPECT_FLOAT_EQ(down.y, c.down.y);
        EXPECT_EQ(first.buttons, 1);
        EXPECT_TRUE(first.left_held && first.left_pressed && first.press_pending);
        EXPECT_FLOAT_EQ(first.press_x, c.down.x);
        EXPECT_FLOAT_EQ(first.press_y, c.down.y);
        for (size_t i = 1; i < r.seen.size(); ++i) {
            EXPECT_EQ(r.seen[i].buttons, 1) << "frame " << i;
            EXPECT_TRUE(r.seen[i].left_held) << "frame " << i;
            EXPECT_FALSE(r.seen[i].left_pressed) << "frame " << i;
            for (const auto& e : r.seen[i].events) EXPECT_EQ(e.kind, PointerKind::Move) << "frame " << i;
        }
    }
}

TEST_F(Offscreen, forced_reduced_motion_reaches_every_frame) {
    Ran r = capture("0.3", {"--reduced-motion"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.seen.size(), 3u);
    for (const auto& s : r.seen) EXPECT_TRUE(s.reduced_motion);
}

// The loop ends at once, and the capture is still made from the last rendered frame.
TEST_F(Offscreen, an_app_that_asks_to_exit_ends_the_loop_and_is_still_captured) {
    Ran r = capture("1", {}, Script{.exit_at = 2});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.seen.size(), 3u);
    EXPECT_EQ(r.out, "[capture] " + (dir / "shot.png").string() + "\n");
    EXPECT_TRUE(fs::exists(dir / "shot.png"));
}

// A bench that ends inside its warm-up measured nothing, so it reports nothing from the
// GPU either, though the warm-up frames were timed.
TEST_F(Offscreen, a_bench_that_measures_no_frame_reports_no_gpu_times) {
    struct Case {
        std::vector<std::string> options;
        Script script;
    };
    const Case cases[] = {
        {{"--bench", "0", "--warmup", "2"}, {}},
        {{"--bench", "3", "--warmup", "4"}, Script{.exit_at = 1}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--size", "16x16", "--scale", "1", "--json", (dir / "b.json").string()});
        Ran r = run(options, c.script);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("[bench] cpu (update + encode + submit): avg 0.000 ms, p50 0.000, p95 0.000, p99 0.000, max 0.000\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("gpu busy"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("[bench] gpu: no timestamps"), std::string::npos) << r.out;
        std::ifstream json(dir / "b.json");
        std::string text((std::istreambuf_iterator<char>(json)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("  \"gpu\": {\"average\": 0.0000, \"maximum\": 0.0000,"), std::string::npos) << text;
        EXPECT_NE(text.find("  \"passes\": {\n  }\n"), std::string::npos) << text;
    }
}

// Whatever the rate, frame 0 is at time 0 and the run ends: a zero rate renders the one
// frame (not a frame at 0 / 0 seconds), a negative one runs backwards as asked.
TEST_F(Offscreen, odd_rates_still_give_frames_at_finite_times_and_end) {
    struct Case {
        const char* fps;
        const char* at;
        std::vector<double> times;
    };
    const Case cases[] = {
        {"0", "5", {0.0}},
        {"-10", "5", {0.0}},
        {"-10", "-0.3", {0.0, -0.1, -0.2}},
        {"1e-300", "1e300", {0.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("--fps ") + c.fps + " --at " + c.at);
        Ran r = run({"--capture", (dir / "t.png").string(), "--size", "8x8", "--scale", "1", "--fps", c.fps, "--at", c.at});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.seen.size(), c.times.size());
        for (size_t i = 0; i < c.times.size(); ++i) EXPECT_DOUBLE_EQ(r.seen[i].time, c.times[i]) << "frame " << i;
        EXPECT_EQ(r.seen[0].dt, 0.0f);
    }
}

// No exception leaves the run entry: whether building the app or one of its update steps
// throws, the run ends with one line and status 1.
TEST_F(Offscreen, an_exception_from_the_app_ends_the_run_with_one_line) {
    Ran built = run({"--capture", (dir / "b.png").string(), "--size", "8x8", "--scale", "1", "--at", "0"}, {},
                    [](AppContext&) -> std::unique_ptr<App> { throw std::runtime_error("no tray today"); });
    EXPECT_EQ(built.status, 1);
    EXPECT_NE(built.err.find("[vesmarin-native] the run stopped: no tray today\n"), std::string::npos) << built.err;
    EXPECT_FALSE(fs::exists(dir / "b.png"));

    Ran updated = capture("0.3", {}, Script{.throw_at = 1});
    EXPECT_EQ(updated.status, 1);
    EXPECT_NE(updated.err.find("[vesmarin-native] the run stopped: the app's file went away"), std::string::npos)
        << updated.err;
    EXPECT_EQ(updated.seen.size(), 2u);
    EXPECT_EQ(updated.out, "");
}

// The frame count of each request, and the limit beyond which a run is refused.
TEST(OffscreenFrames, counts_what_a_run_asks_for) {
    struct Case {
        std::vector<std::string> args;
        double frames;
    };
    const Case cases[] = {
        {{"--bench"}, 660},
        {{"--bench", "5", "--warmup", "2"}, 7},
        {{"--bench", "4294967295", "--warmup", "4294967295"}, 8589934590.0},
        {{"--capture", "c.png"}, 120},
        {{"--capture", "c.png", "--at", "0"}, 1},
        {{"--capture", "c.png", "--at", "0.025"}, 2},  // 1.5 frames round up
        {{"--capture", "c.png", "--fps", "0"}, 1},
        {{"--capture", "c.png", "--at", "-3"}, 1},
        {{"--capture", "c.png", "--at", "inf"}, 120},  // not given: 2 s
        {{"--capture", "c.png", "--fps", "inf"}, 120}, // not given: 60 fps
        {{"--capture", "c.png", "--at", "1e300"}, 6e301},
    };
    for (const auto& c : cases) {
        Options o = read_options(c.args, false);
        EXPECT_DOUBLE_EQ(offscreen_frame_count(o), c.frames) << c.args.back();
    }
    EXPECT_EQ(MAXIMUM_OFFSCREEN_FRAMES, 4294967296u);
}

// The synthetic pointer as a script of window events, without a GPU: the position each
// mode gives at a frame, and --press as a left press on frame 0 only, after the frame's
// move. Handed to handle_event, the events leave the input record as a real pointer
// would.
TEST(SyntheticPointerScript, gives_each_frames_move_and_the_first_frames_press) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        uint64_t frame, total;
        double time;
        std::optional<Point> at;
        bool press;
    };
    const Case cases[] = {
        {"move at the start", {"--move", "0,0,10,20"}, 0, 3, 0.0, Point{0, 0}, false},
        {"move half way", {"--move", "0,0,10,20"}, 1, 3, 0.1, Point{5, 10}, false},
        {"move at the end", {"--move", "0,0,10,20"}, 2, 3, 0.2, Point{10, 20}, false},
        {"move over one frame", {"--move", "4,6,10,20"}, 0, 1, 0.0, Point{4, 6}, false},
        {"orbit at time 0", {"--orbit"}, 0, 3, 0.0, Point{30, 10}, false},
        {"orbit later", {"--orbit"}, 7, 9, 0.7, orbit(0.7), false},
        {"pointer", {"--pointer", "3,4"}, 5, 9, 0.5, Point{3, 4}, false},
        {"move wins", {"--pointer", "3,4", "--orbit", "--move", "2,2,8,8"}, 1, 2, 0.1, Point{8, 8}, false},
        {"nothing", {}, 0, 2, 0.0, std::nullopt, false},
        {"press where the pointer starts", {"--press"}, 0, 2, 0.0, std::nullopt, true},
        {"press after the move", {"--press", "--pointer", "3,4"}, 0, 2, 0.0, Point{3, 4}, true},
        {"press on frame 0 only", {"--press", "--pointer", "3,4"}, 1, 2, 0.1, Point{3, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Args args{"offscreen_test"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Options options = read_options(args, false);
        std::vector<WindowEvent> events = synthetic_pointer_events(options, 40, 20, c.frame, c.total, c.time);
        ASSERT_EQ(events.size(), (c.at ? 1u : 0u) + (c.press ? 1u : 0u));
        Input input;
        WindowState window;
        for (const WindowEvent& e : events) handle_event(input, window, e);
        if (c.at) {
            EXPECT_EQ(events.front().kind, WindowEvent::Kind::CursorMoved);
            EXPECT_NEAR(input.pointer_x, c.at->x, 1e-4);
            EXPECT_NEAR(input.pointer_y, c.at->y, 1e-4);
            EXPECT_TRUE(input.inside);
            EXPECT_DOUBLE_EQ(input.last_event_time, c.time);
        }
        if (c.press) {
            EXPECT_EQ(events.back().kind, WindowEvent::Kind::MouseButton);
            EXPECT_EQ(input.buttons, 1);
            EXPECT_TRUE(input.left_held && input.left_pressed && input.press_pending && input.activity);
            EXPECT_FLOAT_EQ(input.press_x, input.pointer_x);
            EXPECT_FLOAT_EQ(input.press_y, input.pointer_y);
            ASSERT_FALSE(input.pointer_events.empty());
            EXPECT_EQ(input.pointer_events.back().kind, PointerKind::Down);
            EXPECT_DOUBLE_EQ(input.pointer_events.back().time, c.time);
        } else {
            EXPECT_EQ(input.buttons, 0);
        }
    }
}

// The pieces of an offscreen run that decide before any GPU work: the refusal of an
// endless run, the refusal of a frame the device cannot hold (the app's per-pixel
// buffers or the capture's read-back), and the header line.
TEST(OffscreenSetUp, refusals_and_header_are_worked_out_before_the_gpu_is_used) {
    EXPECT_EQ(too_many_frames(4294967296.0), std::nullopt);
    EXPECT_EQ(too_many_frames(4294967297.0),
              "[vesmarin-native] 4294967297 frames are more than an offscreen run can render (at most 4294967296)\n");
    EXPECT_EQ(too_many_frames(6e301),
              "[vesmarin-native] 6e+301 frames are more than an offscreen run can render (at most 4294967296)\n");
    EXPECT_NE(too_many_frames(NAN), std::nullopt);

    WGPULimits limits = WGPU_LIMITS_INIT;
    limits.maxTextureDimension2D = 8192;
    limits.maxStorageBufferBindingSize = 128ull << 20;
    limits.maxBufferSize = 128ull << 20;
    struct Case {
        float width, height;
        uint32_t pixel_bytes;
        bool fits;
    };
    const Case cases[] = {
        {1440, 900, 24, true},
        {8192, 10, 0, true},
        {8193, 10, 0, false},    // one pixel past the widest texture
        {3000, 2000, 24, false}, // the per-pixel buffer past its binding
        {5000, 5000, 0, true},   // a read-back of 100 MB
        {6000, 6000, 0, false},  // the read-back (rows padded to 6144 pixels) past the largest buffer
    };
    for (const Case& c : cases) {
        Options o;
        o.width = c.width;
        o.height = c.height;
        o.scale = 1.0f;
        Metrics m = offscreen_metrics(o, AppConfig{});
        auto line = oversized_frame(m, limits, c.pixel_bytes);
        EXPECT_EQ(!line, c.fits) << c.width << "x" << c.height;
        if (line) EXPECT_EQ(line->rfind("[vesmarin-native] a " + std::to_string(m.render_width) + "x", 0), 0u) << *line;
    }

    Options o = read_options(Args{"t", "--size", "40x20", "--scale", "3"}, false);
    AppConfig config;
    config.max_scale = 2.0f;
    Metrics m = offscreen_metrics(o, config);
    EXPECT_EQ(offscreen_header(false, m, 3, 10.0, "llvmpipe", "Vulkan", "Bgra8Unorm"),
              "[vesmarin-native] capture 40x20 at 2x (80x40), 3 frames at 10 fps on llvmpipe (Vulkan), Bgra8Unorm\n");
    EXPECT_EQ(offscreen_header(true, m, 660, 59.94, "x", "Gl", "Rgba8Unorm"),
              "[vesmarin-native] bench 40x20 at 2x (80x40), 660 frames at 59.94 fps on x (Gl), Rgba8Unorm\n");
}
