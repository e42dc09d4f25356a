// The audio system inside window runs, on a virtual X display with SDL's "disk" audio
// driver standing in for a sound card (it creates its file when a device opens): the toy
// opens no device even after the user clicks, and an app that plays is paused while its
// window is hidden and resumed when it is shown.
#include "app/suvo.hpp"

#include "vesmarin/audio/audio.hpp"
#include "vesmarin/run/runtime.hpp"
#include "vesmarin/window/window.hpp"

#include <gtest/gtest.h>

#include "scoped.hpp"
#include "x_display.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace vesmarin;
using testkit::ScopedEnv;
using testkit::TempDir;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testkit::run;
using testkit::VirtualDisplay;

namespace {

// The initialiser runs before main, so the display is registered in time for gtest to set it up
// ahead of the first test. gtest owns and deletes the environment.
const auto* display_env = ::testing::AddGlobalTestEnvironment(new VirtualDisplay);

// Wraps an app and notes the frames in which the user did something.
class Watch final : public App {
public:
    // Takes over the app but borrows the counter, which must outlive the runner that holds this
    // object.
    Watch(std::unique_ptr<App> inner, int* active_frames) : inner_(std::move(inner)), active_frames_(active_frames) {}
    void resize(Gpu& gpu, const Metrics& metrics) override { inner_->resize(gpu, metrics); }
    void update(FrameContext& frame) override {
        // Counted inside update, so a non-zero count proves that input came all the way through
        // the loop to the app.
        if (frame.input.activity) ++*active_frames_;
        inner_->update(frame);
    }
    void render(RenderFrame& frame) override { inner_->render(frame); }
    std::string failure() const override { return inner_->failure(); }

private:
    std::unique_ptr<App> inner_;
    int* active_frames_;
};

class Silent final : public App {
public:
    void resize(Gpu&, const Metrics&) override {}
    void update(FrameContext&) override {}
    void render(RenderFrame&) override {}
};

class Sine final : public Source {
public:
    void render(std::span<float> left, std::span<float> right) override {
        // The frame counter carries on from block to block, so the wave has no jump at block
        // edges. One period is 2π / 0.06, about 105 frames, and the peak is 0.3.
        for (size_t i = 0; i < left.size(); ++i) left[i] = right[i] = static_cast<float>(0.3 * std::sin(0.06 * frame_++));
    }

private:
    uint64_t frame_ = 0;
};

class SineFactory final : public SourceFactory {
public:
    std::unique_ptr<Source> prepare(float) override { return std::make_unique<Sine>(); }
};

// Tests `done` before each step and once more at the end, so a condition met by the very last step
// still counts. A step that returns false ends the wait early.
bool pump_until(WindowRunner& runner, const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (done()) return true;
        if (!runner.step(20ms)) return done();
    }
    return done();
}

// Steps for the full five seconds even if xdotool finishes sooner. Its exit status is dropped, so
// callers must check for the click's effect themselves. The point 60,50 lies inside both tests'
// windows.
void click(WindowRunner& runner) {
    std::string wid = std::to_string(runner.native_window());
    std::thread input([wid] { run({"xdotool", "windowfocus", "--sync", wid, "mousemove", "--window", wid, "60", "50", "click", "1"}); });
    // The event loop keeps running while xdotool waits for the focus.
    auto until = Clock::now() + 5s;
    while (Clock::now() < until) runner.step(10ms);
    input.join();
}

}  // namespace

TEST(WindowAudio, the_toy_opens_no_audio_device_even_after_a_click) {
    // Declared first and so destroyed last: the directory outlives the runner and any device file
    // in it.
    TempDir dir;
    auto device_file = dir.path / "out.raw";
    // Must be set before the runner starts, since SDL reads the driver's name when its audio is
    // initialised.
    ScopedEnv env{{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", device_file.string()}};
    Args args{"suvo"};
    AppConfig config = suvo::app_config(args);
    ASSERT_TRUE(config.audio) << "the toy enables audio";
    config.window_width = 320;  // small frames on lavapipe
    config.window_height = 240;
    int active_frames = 0;
    AppFactory factory = [&](AppContext& context) -> std::unique_ptr<App> {
        return std::make_unique<Watch>(suvo::make_app(context), &active_frames);
    };
    WindowRunner runner(config, factory, Options{}, args);
    ASSERT_FALSE(runner.start().has_value());
    // Without this, a missing device file could just mean that the run had no audio system.
    ASSERT_NE(runner.runtime().audio(), nullptr);
    click(runner);
    ASSERT_TRUE(pump_until(runner, [&] { return active_frames > 0; })) << "the click never reached an update";
    // Leaves time for a device opened late by the click to show up in the two checks below.
    for (int i = 0; i < 20; ++i) runner.step(10ms);
    EXPECT_EQ(runner.runtime().audio()->state(), AudioState::NotStarted);
    EXPECT_FALSE(std::filesystem::exists(device_file)) << "an audio device was opened";
}

TEST(WindowAudio, a_playing_app_is_paused_while_its_window_is_hidden) {
    TempDir dir;
    // A delay of 1 makes the disk driver wait one millisecond per buffer instead of the buffer's
    // playing time, so positions advance much faster than real time.
    ScopedEnv env{{"SDL_AUDIODRIVER", "disk"},
                  {"SDL_DISKAUDIOFILE", (dir.path / "out.raw").string()},
                  {"SDL_DISKAUDIODELAY", "1"}};
    AppConfig config;
    config.title = "vesmarin-window-audio";
    config.window_width = 200;
    config.window_height = 150;
    config.audio = true;
    AppFactory factory = [](AppContext& context) -> std::unique_ptr<App> {
        context.audio->set_source(std::make_unique<SineFactory>());
        context.audio->set_autoplay(true);
        return std::make_unique<Silent>();
    };
    WindowRunner runner(config, factory, Options{}, Args{"window_audio_test"});
    ASSERT_FALSE(runner.start().has_value());
    Audio& audio = *runner.runtime().audio();
    click(runner);
    ASSERT_TRUE(pump_until(runner, [&] { return audio.status().position.load() > 48000; }))
        << "state " << static_cast<int>(audio.state());
    ASSERT_EQ(audio.state(), AudioState::Running);

    std::string wid = std::to_string(runner.native_window());
    // Needs no stepping meanwhile, unlike the click: the X server unmaps the window by itself.
    ASSERT_EQ(run({"xdotool", "windowunmap", "--sync", wid}), 0);
    // The runner learns of the unmapping from its own events, so it must be stepped before the
    // pause can be expected.
    ASSERT_TRUE(pump_until(runner, [&] { return runner.window().occluded || runner.window().minimized; }));
    // A buffer already being rendered may still move the position, so it gets time to finish
    // before the reading that must then stay exact.
    std::this_thread::sleep_for(20ms);
    uint64_t hidden_at = audio.status().position.load();
    for (int i = 0; i < 10; ++i) runner.step(20ms);
    EXPECT_EQ(audio.status().position.load(), hidden_at) << "the device kept playing while hidden";

    ASSERT_EQ(run({"xdotool", "windowmap", "--sync", wid}), 0);
    // Asks for 48000 frames more, which a single leftover buffer could not supply: hidden at
    // 60000, the position must pass 108000.
    EXPECT_TRUE(pump_until(runner, [&] { return audio.status().position.load() > hidden_at + 48000; }))
        << "the device did not resume";
}
