// The audio system in an offscreen run: no device is ever opened; once the scripted press
// gives the run its user activity, the mixer runs from the simulated frame time, so the
// playback position and the analysis follow the frames, not the wall clock.
#include "vesmarin/audio/audio.hpp"
#include "vesmarin/offscreen/headless.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace vesmarin;

namespace {

class Tone final : public Source {
public:
    void render(std::span<float> left, std::span<float> right) override {
        for (size_t i = 0; i < left.size(); ++i) left[i] = right[i] = static_cast<float>(0.5 * std::sin(0.1 * frame_++));
    }

private:
    uint64_t frame_ = 0;
};

class ToneFactory final : public SourceFactory {
public:
    std::unique_ptr<Source> prepare(float) override { return std::make_unique<Tone>(); }
};

struct Seen {
    std::vector<double> positions;
    std::vector<AudioState> states;
    bool had_input = false;
};

class Listener final : public App {
public:
    explicit Listener(Seen& seen) : seen_(seen) {}
    void resize(Gpu&, const Metrics&) override {}
    void update(FrameContext& frame) override {
        seen_.positions.push_back(frame.audio->position());
        seen_.states.push_back(frame.audio->state());
        seen_.had_input |= frame.audio->had_input();
    }
    void render(RenderFrame&) override {}

private:
    Seen& seen_;
};

}  // namespace

TEST(OffscreenAudio, a_pressed_offscreen_run_plays_offline_from_the_frame_time) {
    for (bool press : {true, false}) {
        SCOPED_TRACE(press ? "with --press" : "without user activity");
        Seen seen;
        AppConfig config;
        config.audio = true;
        AppFactory factory = [&seen](AppContext& context) -> std::unique_ptr<App> {
            context.audio->set_source(std::make_unique<ToneFactory>());
            context.audio->set_autoplay(true);
            return std::make_unique<Listener>(seen);
        };
        Options options;
        options.width = 64;
        options.height = 48;
        options.scale = 1.0f;
        options.fps = 30.0;
        options.mode = BenchMode{10};
        options.warmup = 0;
        options.press = press;
        Args args{"offscreen_audio_test"};
        testing::internal::CaptureStdout();
        int status = run_offscreen(config, factory, options, args);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(status, 0);
        ASSERT_EQ(seen.states.size(), 10u);
        if (!press) {
            for (AudioState s : seen.states) EXPECT_EQ(s, AudioState::NotStarted);
            EXPECT_EQ(seen.positions.back(), 0.0);
            continue;
        }
        // Frame 0 (dt 0) starts the output; frame i has played i frame times of 1/30 s.
        for (AudioState s : seen.states) EXPECT_EQ(s, AudioState::Offline);
        for (size_t i = 0; i < seen.positions.size(); ++i) EXPECT_NEAR(seen.positions[i], i / 30.0, 1e-6) << i;
        EXPECT_TRUE(seen.had_input);
    }
}
