// The window run under a virtual X display (Xvfb), on the GPU (lavapipe): real X input
// from xdotool reaching the app's update, window requests, device-loss recovery,
// hiding and showing, resizing, and the program itself opening, drawing and closing.
#include "vesmarin/window/window.hpp"

#include "vesmarin/gpu/gpu.hpp"
#include "vesmarin/run/opener.hpp"
#include "vesmarin/run/assets.hpp"
#include "vesmarin/overlay/overlay.hpp"
#include "vesmarin/gpu/presenter.hpp"
#include "vesmarin/run/runtime.hpp"

#include <gtest/gtest.h>

#include "program.hpp"
#include "scoped.hpp"
#include "x_display.hpp"

// After gtest, whose own names Xlib's macros would clobber.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace vesmarin;
using testkit::ScopedEnv;
using testkit::TempDir;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using testkit::output_of;
using testkit::run;
using testkit::spawn;
using testkit::VirtualDisplay;

const auto* display_env = ::testing::AddGlobalTestEnvironment(new VirtualDisplay);

// --- the window's pixels and its close button ---

struct Xlib {
    void request_close(uint64_t window) { testkit::request_close(window); }
    // The colour of one pixel of a window as shown, or none when it cannot be read.
    std::optional<std::array<int, 3>> pixel(uint64_t window, int x, int y) {
        auto shot = testkit::grab_window(window, x, y, 1, 1);
        if (!shot) return std::nullopt;
        return shot->rgb[0];
    }
};

// --- an app that records what its update sees ---

struct Record {
    int builds = 0, resizes = 0, updates = 0, renders = 0;
    std::vector<PointerEvent> downs;
    std::vector<std::string> keys;
    bool clicked = false;
    float click_x = 0, click_y = 0;
    std::vector<float> dts;
    Metrics metrics;
    bool idle = false;
    bool draw_once = false;  // one frame drawn, then idle
    bool fullscreen_seen = false;
    overlay::Overlay* built_with = nullptr;  // the overlay the last build was given
    bool queue_overlay = false;              // update queues a rectangle in the overlay
};

class Recorder final : public App {
public:
    explicit Recorder(Record& r) : r_(r) {}
    void resize(Gpu&, const Metrics& m) override {
        r_.resizes++;
        r_.metrics = m;
    }
    void update(FrameContext& frame) override {
        r_.updates++;
        r_.dts.push_back(frame.dt);
        r_.fullscreen_seen = frame.fullscreen;
        for (const PointerEvent& e : frame.input.pointer_events)
            if (e.kind == PointerKind::Down) r_.downs.push_back(e);
        for (const Key& k : frame.input.keys_pressed) r_.keys.push_back(key_name(k).value_or("?"));
        if (frame.input.click) {
            r_.clicked = true;
            r_.click_x = frame.input.pointer_x;
            r_.click_y = frame.input.pointer_y;
        }
        if (r_.queue_overlay && frame.overlay)
            frame.overlay->rect(overlay::Rect{10, 10, 40, 20}, 4.0f, 0.0f, overlay::Color{0.1f, 0.2f, 0.3f, 0.8f});
        if (r_.idle || (r_.draw_once && r_.renders >= 1)) frame.skip_render();
    }
    void render(RenderFrame&) override { r_.renders++; }

private:
    Record& r_;
};

AppConfig small_config() {
    AppConfig c;
    c.title = "vesmarin-window-test";
    c.window_width = 320;
    c.window_height = 240;
    c.untagged_surface = true;
    c.background = {236.0f / 255.0f, 227.0f / 255.0f, 207.0f / 255.0f, 1.0f};
    c.max_scale = 2.0f;
    return c;
}

struct Harness {
    std::shared_ptr<Record> record = std::make_shared<Record>();
    std::unique_ptr<WindowRunner> runner;

    explicit Harness(Options options = {}, AppConfig config = small_config()) {
        auto r = record;
        AppFactory factory = [r](AppContext& context) {
            r->builds++;
            r->built_with = context.overlay;
            return std::make_unique<Recorder>(*r);
        };
        runner = std::make_unique<WindowRunner>(config, factory, options, Args{"window_test"});
    }
    bool start() { return !runner->start().has_value(); }
    // Steps the loop until `done` holds or the time is up; false on timeout.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            if (done()) return true;
            if (!runner->step(20ms)) return done();
        }
        return done();
    }
    std::string wid() const { return std::to_string(runner->native_window()); }
};

// A machine without any GPU driver: Vulkan's and, so that wgpu does not fall back to GL
// on llvmpipe, EGL's and GL's too. GPU instances made meanwhile find no adapter.
ScopedEnv no_gpu_drivers() {
    return ScopedEnv{{"VK_ICD_FILENAMES", "/nonexistent.json"},
                     {"__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent.json"},
                     {"LIBGL_DRIVERS_PATH", "/nonexistent"}};
}

// X resources merged into the display's database for one scope, removed after it (the
// test display starts without any).
struct XResources {
    int status = -1;
    explicit XResources(const std::string& text) {
        TempDir dir;
        std::ofstream(dir.path / "resources") << text;
        status = run({"xrdb", "-merge", (dir.path / "resources").string()});
    }
    ~XResources() { run({"xrdb", "-remove"}); }
};

// Runs a command on another thread while the main thread keeps the event loop going.
struct Background {
    std::thread thread;
    int status = -1;
    explicit Background(std::vector<std::string> args) : thread([this, args] { status = run(args); }) {}
    ~Background() {
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

TEST(WindowRun, a_real_click_and_key_reach_the_apps_update_in_logical_pixels) {
    Harness h;
    ASSERT_TRUE(h.start());
    ASSERT_NE(h.runner->native_window(), 0u);
    ASSERT_TRUE(h.pump_until([&] { return h.record->renders > 0; }));
    Background input({"xdotool", "windowfocus", "--sync", h.wid(), "mousemove", "--window", h.wid(), "40", "30",
                      "click", "1", "key", "a", "key", "Return"});
    ASSERT_TRUE(h.pump_until([&] { return h.record->clicked && h.record->keys.size() >= 2; }))
        << "xdotool status " << input.status << ", downs " << h.record->downs.size() << ", keys " << h.record->keys.size();
    EXPECT_FLOAT_EQ(h.record->click_x, 40.0f);
    EXPECT_FLOAT_EQ(h.record->click_y, 30.0f);
    ASSERT_FALSE(h.record->downs.empty());
    EXPECT_EQ(h.record->downs[0].button, MouseButton::Left);
    EXPECT_EQ(h.record->keys, (std::vector<std::string>{"a", "Enter"}));
    EXPECT_EQ(h.record->metrics.render_width, 320u);  // scale 1 on X11: no capped target
    EXPECT_FALSE(h.runner->presenter()->capped());
}

TEST(WindowRun, closing_the_window_ends_the_loop) {
    Harness h;
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.pump_until([&] { return h.record->renders > 0; }));
    Xlib().request_close(h.runner->native_window());
    auto until = Clock::now() + 10s;
    bool ended = false;
    while (!ended && Clock::now() < until) ended = !h.runner->step(20ms);
    EXPECT_TRUE(ended);
}

TEST(WindowRun, escape_in_fullscreen_returns_to_windowed) {
    Options options;
    options.fullscreen = true;
    Harness h(options);
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.pump_until([&] { return h.record->updates > 0; }));
    EXPECT_TRUE(h.runner->window().fullscreen);
    EXPECT_TRUE(h.record->fullscreen_seen);
    Background input({"xdotool", "windowfocus", "--sync", h.wid(), "key", "Escape"});
    ASSERT_TRUE(h.pump_until([&] { return !h.record->keys.empty(); }));
    EXPECT_EQ(h.record->keys[0], "Escape");
    EXPECT_FALSE(h.runner->window().fullscreen);
    EXPECT_FALSE(h.runner->runtime().fullscreen);
    ASSERT_TRUE(h.pump_until([&] { return !h.record->fullscreen_seen; }));
}

// The app rebuilt after a device loss is sized by the new device: the metrics the runtime
// held before (here made stale on purpose) are not handed on.
TEST(WindowRun, after_a_device_loss_the_app_gets_the_metrics_measured_with_the_new_device) {
    Harness h;
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.pump_until([&] { return h.record->renders > 0; }));
    const Metrics measured = h.runner->runtime().metrics();
    Metrics stale = measured;
    stale.render_width = 17;
    stale.render_height = 13;
    h.runner->runtime().set_metrics(stale);
    ASSERT_EQ(h.record->metrics, stale);

    h.runner->runtime().gpu().device_lost->store(true);
    testing::internal::CaptureStderr();
    h.runner->redraw();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(h.record->builds, 2);
    EXPECT_EQ(h.runner->runtime().metrics(), measured);
    EXPECT_EQ(h.record->metrics, measured) << "the fresh app's first resize";
}

TEST(WindowRun, device_loss_rebuilds_gpu_presenter_and_app_with_one_line) {
    Harness h;
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.pump_until([&] { return h.record->renders > 0; }));
    Gpu* old_gpu = &h.runner->runtime().gpu();
    // The runtime's own font is registered again with the rebuilt overlay, and the app's
    // rectangle is drawn by the new one in the runtime's pass.
    h.runner->runtime().add_overlay_font(asset("fonts/Inter.ttf"), 400.0f);
    h.record->queue_overlay = true;
    h.runner->runtime().gpu().device_lost->store(true);

    testing::internal::CaptureStderr();
    h.runner->redraw();
    std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "[vesmarin-native] rebuilding the GPU device, the surface and the app\n";
    EXPECT_EQ(err, line);
    EXPECT_EQ(h.record->builds, 2);  // a fresh app
    EXPECT_NE(&h.runner->runtime().gpu(), old_gpu);
    EXPECT_FALSE(h.runner->runtime().gpu().device_lost->load());
    ASSERT_NE(h.runner->presenter(), nullptr);
    EXPECT_TRUE(h.runner->presenter()->configured());
    ASSERT_NE(h.runner->runtime().overlay(), nullptr);
    EXPECT_EQ(h.record->built_with, h.runner->runtime().overlay());
    EXPECT_EQ(h.runner->runtime().overlay()->fonts().count(), 1u);

    // The new device draws on the same window, the overlay with it.
    int renders = h.record->renders;
    uint64_t chrome = h.runner->runtime().chrome_passes();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(h.pump_until([&] { return h.record->renders > renders + 2; }));
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("vesmarin-native"), std::string::npos);
    EXPECT_GE(h.runner->runtime().chrome_passes(), chrome + 2);
    EXPECT_FALSE(h.runner->runtime().overlay()->instances().empty());
}

TEST(WindowRun, an_idle_app_updates_without_drawing) {
    Harness h;
    h.record->idle = true;
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.pump_until([&] { return h.record->updates >= 5; }));
    EXPECT_EQ(h.record->renders, 0);
    EXPECT_EQ(h.runner->runtime().last_submission(), 0u);
    // Between idle steps the loop waits for the next refresh interval.
    ASSERT_TRUE(h.runner->pacer().deadline.has_value());
    EXPECT_LE(*h.runner->pacer().deadline - Clock::now(), idle_interval(h.runner->refresh_hz()));
}

// A finished frame may wait for the next frame's early work before it is presented; with
// no next frame, the loop must present it before it waits, or the window shows nothing.
TEST(WindowRun, the_frame_drawn_before_the_app_goes_idle_reaches_the_screen) {
    Harness h;
    h.record->draw_once = true;
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.pump_until([&] { return h.record->renders == 1 && h.record->updates >= 10; }));
    const std::array<int, 3> background{236, 227, 207};
    std::optional<std::array<int, 3>> shown;
    auto painted = [&] {
        shown = Xlib().pixel(h.runner->native_window(), 160, 120);
        if (!shown) return false;
        for (int c = 0; c < 3; ++c)
            if (std::abs((*shown)[c] - background[c]) > 2) return false;
        return true;
    };
    EXPECT_TRUE(h.pump_until(painted, 3s)) << "shown: "
                                            << (shown ? std::to_string((*shown)[0]) + "," + std::to_string((*shown)[1]) +
                                                            "," + std::to_string((*shown)[2])
                                                      : std::string("nothing"));
    EXPECT_EQ(h.record->renders, 1);
}

TEST(WindowRun, a_hidden_window_does_nothing_and_comes_back_with_dt_zero) {
    Harness h;
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.pump_until([&] { return h.record->updates > 3; }));
    ASSERT_EQ(run({"xdotool", "windowunmap", "--sync", h.wid()}), 0);
    ASSERT_TRUE(h.pump_until([&] { return h.runner->window().occluded; }));
    int updates = h.record->updates;
    for (int i = 0; i < 10; ++i) h.runner->step(20ms);
    EXPECT_EQ(h.record->updates, updates);

    ASSERT_EQ(run({"xdotool", "windowmap", "--sync", h.wid()}), 0);
    ASSERT_TRUE(h.pump_until([&] { return h.record->updates > updates; }));
    EXPECT_EQ(h.record->dts[static_cast<size_t>(updates)], 0.0f);
}

TEST(WindowRun, resizing_reconfigures_the_surface_and_tells_the_app) {
    AppConfig config = small_config();
    config.max_scale = 0.5f;  // renders at half size: the capped target and the upscale pass
    Harness h({}, config);
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.pump_until([&] { return h.record->renders > 0; }));
    EXPECT_TRUE(h.runner->presenter()->capped());
    EXPECT_EQ(h.runner->presenter()->capped_size(), std::make_pair(160u, 120u));

    ASSERT_EQ(run({"xdotool", "windowsize", "--sync", h.wid(), "200", "150"}), 0);
    ASSERT_TRUE(h.pump_until([&] { return h.runner->presenter()->settings().width == 200; }));
    EXPECT_EQ(h.runner->presenter()->settings().height, 150u);
    EXPECT_EQ(h.record->metrics.render_width, 100u);
    EXPECT_EQ(h.record->metrics.render_height, 75u);
    EXPECT_EQ(h.runner->presenter()->capped_size(), std::make_pair(100u, 75u));

    // The upscaled frame shows the background everywhere.
    int renders = h.record->renders;
    ASSERT_TRUE(h.pump_until([&] { return h.record->renders > renders + 3; }));
    std::optional<std::array<int, 3>> corner;
    ASSERT_TRUE(h.pump_until([&] {
        corner = Xlib().pixel(h.runner->native_window(), 199, 149);
        return corner == std::array<int, 3>{236, 227, 207};
    }, 5s)) << (corner ? (*corner)[0] : -1);
}

// The window's client size as the X server has it.
std::pair<uint32_t, uint32_t> server_size(const std::string& wid) {
    const std::string out = output_of("xdotool getwindowgeometry " + wid);
    unsigned w = 0, h = 0;
    const size_t at = out.find("Geometry: ");
    if (at != std::string::npos) std::sscanf(out.c_str() + at, "Geometry: %ux%u", &w, &h);
    return {w, h};
}

// Fullscreen on and off, and the window made smaller and back, with no window manager
// (fullscreen then changes SDL's idea of the size, not the window's): after each change
// the surface and the app's metrics have the size the window has on the server. A
// surface that missed the change drew the old size into a corner of the window.
TEST(WindowRun, the_surface_follows_the_windows_size_through_fullscreen_and_resizes) {
    Harness h;
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.pump_until([&] { return h.record->renders > 0; }));
    const auto follows = [&] {
        const auto [w, hgt] = server_size(h.wid());
        const SurfaceSettings& s = h.runner->presenter()->settings();
        return w > 0 && s.width == w && s.height == hgt && h.record->metrics.logical_width == float(w) &&
               h.record->metrics.logical_height == float(hgt);
    };
    const auto describe = [&] {
        const auto [w, hgt] = server_size(h.wid());
        const SurfaceSettings& s = h.runner->presenter()->settings();
        return "window " + std::to_string(w) + "x" + std::to_string(hgt) + ", surface " + std::to_string(s.width) + "x" +
               std::to_string(s.height) + ", app " + std::to_string(h.record->metrics.logical_width) + "x" +
               std::to_string(h.record->metrics.logical_height);
    };
    struct Step {
        const char* what;
        std::function<void()> act;
    } steps[] = {
        {"fullscreen on", [&] { h.runner->runtime().requests().fullscreen = true; }},
        {"fullscreen off", [&] { h.runner->runtime().requests().fullscreen = false; }},
        {"made smaller", [&] { ASSERT_EQ(run({"xdotool", "windowsize", "--sync", h.wid(), "200", "150"}), 0); }},
        {"made larger again", [&] { ASSERT_EQ(run({"xdotool", "windowsize", "--sync", h.wid(), "320", "240"}), 0); }},
        {"fullscreen on again", [&] { h.runner->runtime().requests().fullscreen = true; }},
        {"fullscreen off again", [&] { h.runner->runtime().requests().fullscreen = false; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // A few frames for the change to be carried out and seen.
        const int renders = h.record->renders;
        ASSERT_TRUE(h.pump_until([&] { return h.record->renders > renders + 3; }));
        EXPECT_TRUE(h.pump_until(follows, 5s)) << describe();
    }
}

TEST(WindowRun, a_display_that_does_not_answer_is_named_in_one_line) {
    std::string display = getenv("DISPLAY");
    setenv("DISPLAY", ":12345", 1);
    Harness h;
    testing::internal::CaptureStderr();
    std::optional<int> status = h.runner->start();
    std::string err = testing::internal::GetCapturedStderr();
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.rfind("[vesmarin-native] no display found: no display server answered (DISPLAY=:12345, "
                        "WAYLAND_DISPLAY is not set); run it in a desktop session, or use --capture or --bench",
                        0),
              0u)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// The program itself: it opens "Suvo", draws its tray, and the window's close button
// ends it with status 0.
TEST(Program, suvo_opens_draws_the_tray_and_closes_with_status_0) {
    pid_t pid = spawn({SUVO_BINARY});
    ASSERT_GT(pid, 0);
    std::string found;
    auto until = Clock::now() + 15s;
    while (found.empty() && Clock::now() < until) {
        found = output_of("xdotool search --name '^Suvo$' 2>/dev/null");
        if (found.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(found.empty()) << "no window titled Suvo";
    uint64_t window = std::stoull(found);
    std::optional<std::array<int, 3>> rgb;
    while (Clock::now() < until) {
        rgb = Xlib().pixel(window, 4, 4);
        // The corner of the tray: paper (or ink), never the black of an undrawn window.
        if (rgb && (*rgb)[0] + (*rgb)[1] + (*rgb)[2] > 150) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(rgb.has_value());
    EXPECT_GT((*rgb)[0] + (*rgb)[1] + (*rgb)[2], 150);

    Xlib().request_close(window);
    int status = -1;
    for (auto end = Clock::now() + 10s; Clock::now() < end;) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(50ms);
        status = -1;
    }
    if (status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "suvo did not end after the close request";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A link reaches the opener as one argument, exactly as written: no shell sees it.
TEST(LinkOpener, passes_the_link_as_one_argument_without_a_shell) {
    char dir[] = "/tmp/vesmarin-opener-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string base = dir;
    // `touch` stands in for xdg-open: it creates a file named by its one argument. Were
    // a shell involved, it would run the commands in the name (relative to the current
    // directory) instead.
    std::string marker = "vesmarin-injected-" + std::to_string(getpid());
    std::string link = base + "/a b;touch " + marker + " $(touch " + marker + ")";
    ASSERT_TRUE(open_link_with("touch", link));
    auto until = Clock::now() + 5s;
    while (access(link.c_str(), F_OK) != 0 && Clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(access(link.c_str(), F_OK), 0);
    EXPECT_NE(access(marker.c_str(), F_OK), 0);

    // What cannot be opened is refused, not passed on: nothing, an option-like text,
    // or a program that is not there.
    EXPECT_FALSE(open_link_with("touch", ""));
    EXPECT_FALSE(open_link_with("touch", "--help"));
    EXPECT_FALSE(open_link_with("vesmarin-no-such-program", "https://example.org"));
    std::remove(link.c_str());
    rmdir(dir);
}

// On an X11 desktop set to scale 2 (Xft.dpi 192) the window takes twice its logical size
// in pixels, and a pointer position in physical pixels reaches the app halved.
TEST(WindowRun, an_x11_desktop_at_scale_2_doubles_the_window_and_halves_the_pointer) {
    XResources dpi("Xft.dpi:\t192\n");
    ASSERT_EQ(dpi.status, 0) << "xrdb (x11-xserver-utils) is needed";
    Harness h;
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.pump_until([&] { return h.record->renders > 0; }));
    EXPECT_FLOAT_EQ(h.runner->window().scale_factor, 2.0f);
    EXPECT_EQ(h.runner->window().width, 640u);
    EXPECT_EQ(h.runner->window().height, 480u);
    EXPECT_FLOAT_EQ(h.record->metrics.logical_width, 320.0f);
    EXPECT_FLOAT_EQ(h.record->metrics.logical_height, 240.0f);
    EXPECT_EQ(h.record->metrics.render_width, 640u);
    EXPECT_EQ(h.runner->presenter()->settings().width, 640u);

    Background input({"xdotool", "windowfocus", "--sync", h.wid(), "mousemove", "--window", h.wid(), "80", "60",
                      "click", "1"});
    ASSERT_TRUE(h.pump_until([&] { return h.record->clicked; })) << "xdotool status " << input.status;
    EXPECT_FLOAT_EQ(h.record->click_x, 40.0f);
    EXPECT_FLOAT_EQ(h.record->click_y, 30.0f);
}

namespace {

// Starts a program with its standard error (and, with `and_output`, its standard
// output) going to a file; -1 when it cannot start.
pid_t spawn_logged(const std::vector<std::string>& args, const std::filesystem::path& log, bool and_output = false) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (and_output) posix_spawn_file_actions_adddup2(&actions, 2, 1);
    pid_t pid = spawn(args, &actions);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for a process to end; its exit status, or -1 (killed after `limit`).
int wait_for(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    for (auto end = Clock::now() + limit; Clock::now() < end;) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(50ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

}  // namespace

// A device lost while no GPU driver can be found: the rebuild says so once, leaves the
// app alone and tries again a second later, until a driver is back. A GL driver, once
// loaded, stays loaded in a process, so this runs in a fresh copy of the test program
// that never sees one; there the window starts on Vulkan, and the Vulkan driver is
// hidden before the loss.
TEST(WindowRun, without_a_gpu_driver_the_rebuild_retries_silently_each_second) {
    if (!getenv("VESMARIN_TEST_REBUILD_CHILD")) {
        TempDir dir;
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        pid_t pid;
        {
            ScopedEnv env{{"VESMARIN_TEST_REBUILD_CHILD", "1"},
                          {"__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent.json"},
                          {"LIBGL_DRIVERS_PATH", "/nonexistent"}};
            pid = spawn_logged({self, "--gtest_filter=WindowRun.without_a_gpu_driver_the_rebuild_retries_silently_each_second"},
                               dir.path / "child.log", true);
        }
        ASSERT_GT(pid, 0);
        int status = wait_for(pid, 60s);
        std::string log = testkit::slurp(dir.path / "child.log");
        EXPECT_EQ(status, 0) << log;
        EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
        return;
    }
    Harness h;
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.pump_until([&] { return h.record->renders > 0; }));
    {
        ScopedEnv hidden{{"VK_ICD_FILENAMES", "/nonexistent.json"}};
        h.runner->runtime().gpu().device_lost->store(true);
        testing::internal::CaptureStderr();
        for (int i = 0; i < 3; ++i) h.runner->redraw();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "[vesmarin-native] rebuilding the GPU device, the surface and the app\n");
        EXPECT_EQ(h.record->builds, 1);
        EXPECT_TRUE(h.runner->runtime().gpu().device_lost->load());
        ASSERT_TRUE(h.runner->pacer().deadline.has_value());
        EXPECT_GT(*h.runner->pacer().deadline - Clock::now(), 500ms);
    }
    testing::internal::CaptureStderr();
    h.runner->redraw();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_EQ(h.record->builds, 2);
    EXPECT_FALSE(h.runner->runtime().gpu().device_lost->load());
    int renders = h.record->renders;
    EXPECT_TRUE(h.pump_until([&] { return h.record->renders > renders; }));
}

TEST(Program, without_any_gpu_driver_a_window_run_says_so_in_one_line_and_ends_with_1) {
    TempDir dir;
    auto hidden = no_gpu_drivers();
    testkit::Outcome r = testkit::run_suvo(dir.path, {});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string prefix = "[vesmarin-native] this needs a GPU with WebGPU support: no GPU adapter: ";
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Without XDG_RUNTIME_DIR (a login without a session, a container) the user's terminal
// shows the program's own lines only: no library looks for a Wayland display nobody set.
TEST(Program, without_a_runtime_directory_no_library_complains_about_it) {
    TempDir dir;
    ScopedEnv env{{"XDG_RUNTIME_DIR", nullptr}, {"WAYLAND_DISPLAY", nullptr}};

    testkit::Outcome capture =
        testkit::run_suvo(dir.path, {"--capture", "x.png", "--size", "64x64", "--scale", "1", "--pattern", "stone", "--at", "0"});
    EXPECT_EQ(capture.status, 0) << capture.err;
    EXPECT_EQ(capture.err.find("XDG_RUNTIME_DIR"), std::string::npos) << capture.err;

    pid_t pid = spawn_logged({SUVO_BINARY}, dir.path / "window.err");
    ASSERT_GT(pid, 0);
    std::string found;
    for (auto until = Clock::now() + 15s; found.empty() && Clock::now() < until;) {
        found = output_of("xdotool search --name '^Suvo$' 2>/dev/null");
        if (found.empty()) std::this_thread::sleep_for(100ms);
    }
    if (!found.empty()) Xlib().request_close(std::stoull(found));
    else kill(pid, SIGTERM);
    EXPECT_FALSE(found.empty()) << "no window titled Suvo";
    EXPECT_EQ(wait_for(pid, 10s), 0);
    std::string err = testkit::slurp(dir.path / "window.err");
    EXPECT_EQ(err.find("XDG_RUNTIME_DIR"), std::string::npos) << err;
}
