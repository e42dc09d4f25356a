// The whole output path through a real SDL audio driver: SDL's "disk" driver writes what
// the device would play to a file, which is read back and checked sample by sample (the
// sine's frequency, the 25 ms fade-in, a volume fade). Also the pause while hidden, a
// stream error, a machine without any output device, and the formats the output takes.
#include "vesmarin/audio/audio.hpp"

#include <gtest/gtest.h>

#include "scoped.hpp"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

using namespace vesmarin;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using testkit::ScopedEnv;
using testkit::TempDir;

constexpr double FREQUENCY = 440.0;
constexpr double AMPLITUDE = 0.8;

class Sine final : public Source {
public:
    explicit Sine(float rate) : step_(2.0 * std::numbers::pi * FREQUENCY / rate) {}
    void render(std::span<float> left, std::span<float> right) override {
        for (size_t i = 0; i < left.size(); ++i) {
            float v = static_cast<float>(AMPLITUDE * std::sin(step_ * static_cast<double>(frame_++)));
            left[i] = v;
            right[i] = -v;
        }
    }

private:
    double step_;
    uint64_t frame_ = 0;
};

class SineFactory final : public SourceFactory {
public:
    std::unique_ptr<Source> prepare(float rate) override { return std::make_unique<Sine>(rate); }
};

// The disk driver, fast: one buffer a millisecond instead of real time.
ScopedEnv disk_driver(const std::filesystem::path& file) {
    return ScopedEnv{{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", file.string()}, {"SDL_DISKAUDIODELAY", "1"}};
}

AudioSetup window_setup() {
    AudioSetup s;
    s.enabled = true;
    return s;
}

// A window run's audio on the fast disk driver, asked to play the sine (which opens the
// device on the first update).
struct SineOnDisk {
    TempDir dir;
    ScopedEnv env = disk_driver(dir.path / "out.raw");
    Audio audio{window_setup()};

    SineOnDisk() {
        audio.set_source(std::make_unique<SineFactory>());
        audio.set_autoplay(true);
        audio.update(1.0f / 60.0f, true);
    }
};

// Runs frames until the audio thread has rendered `frames` frames (or 10 s passed).
bool pump_until(Audio& audio, uint64_t frames) {
    auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
        audio.update(0.001f, false);
        if (audio.status().frames.load() >= frames) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// The file as float frames (left, right), whatever format the device took.
std::vector<std::array<float, 2>> read_frames(const std::filesystem::path& file, const OutputFormat& format) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t width = sample_bytes(format.format);
    size_t frame_bytes = width * format.channels;
    std::vector<std::array<float, 2>> frames(bytes.size() / frame_bytes);
    for (size_t f = 0; f < frames.size(); ++f) {
        for (size_t c = 0; c < std::min<size_t>(2, format.channels); ++c) {
            const char* p = bytes.data() + f * frame_bytes + c * width;
            float v = 0.0f;
            switch (format.format) {
                case SampleFormat::F32: std::memcpy(&v, p, 4); break;
                case SampleFormat::S32: { int32_t s; std::memcpy(&s, p, 4); v = static_cast<float>(s / 2147483648.0); break; }
                case SampleFormat::S16: { int16_t s; std::memcpy(&s, p, 2); v = s / 32768.0f; break; }
                case SampleFormat::U16: { uint16_t s; std::memcpy(&s, p, 2); v = (static_cast<int>(s) - 32768) / 32768.0f; break; }
            }
            frames[f][c] = v;
        }
    }
    return frames;
}

}  // namespace

TEST(AudioOutput, a_sine_plays_through_the_disk_driver_with_its_fade_in_and_volume_fade) {
    TempDir dir;
    auto file = dir.path / "out.raw";
    auto env = disk_driver(file);
    std::optional<OutputFormat> format;
    {
        Audio audio(window_setup());
        audio.set_source(std::make_unique<SineFactory>());
        audio.set_autoplay(true);
        audio.set_volume(0.0f, 0.25f);
        audio.update(1.0f / 60.0f, true);
        ASSERT_EQ(audio.state(), AudioState::Running);
        format = audio.output_format();
        ASSERT_TRUE(format.has_value());
        ASSERT_TRUE(pump_until(audio, 40000));
        // One device buffer, as SDL's callbacks carry no timestamps.
        EXPECT_GT(audio.status().latency.load(), 0u);
        EXPECT_EQ(audio.status().latency.load(), uint64_t{format->buffer_frames} * 1'000'000'000ull / format->sample_rate);
    }
    auto frames = read_frames(file, *format);
    // The device runs (writing silence) between opening and its first unpause: skip
    // those whole buffers.
    size_t start = 0;
    size_t buffer = format->buffer_frames;
    ASSERT_GT(buffer, 0u);
    while (start + buffer <= frames.size() &&
           std::all_of(frames.begin() + static_cast<std::ptrdiff_t>(start),
                       frames.begin() + static_cast<std::ptrdiff_t>(start + buffer),
                       [](const auto& f) { return f[0] == 0.0f && f[1] == 0.0f; }))
        start += buffer;
    double rate = format->sample_rate;
    size_t fade_in = static_cast<size_t>(0.025 * rate);  // 1,200 frames at 48 kHz
    size_t fade = static_cast<size_t>(0.25 * rate);
    ASSERT_GE(frames.size(), start + fade + 2000);

    // Every sample against the model: sine × volume × envelope, both stepped per frame
    // before the frame is written.
    double tolerance = format->format == SampleFormat::S16 || format->format == SampleFormat::U16 ? 1e-4 : 1e-5;
    for (size_t k = 0; k < fade + 2000; ++k) {
        double envelope = std::min(static_cast<double>(k + 1) / fade_in, 1.0);
        double volume = std::max(1.0 - static_cast<double>(k + 1) / fade, 0.0);
        double expected = AMPLITUDE * std::sin(2.0 * std::numbers::pi * FREQUENCY * k / rate) * volume * envelope;
        ASSERT_NEAR(frames[start + k][0], expected, tolerance) << "left, frame " << k;
        ASSERT_NEAR(frames[start + k][1], -expected, tolerance) << "right, frame " << k;
    }
    // The frequency from rising zero crossings over the plateau between the fades.
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t k = start + fade_in; k + 1 < start + fade / 2; ++k) {
        if (frames[k][0] <= 0.0f && frames[k + 1][0] > 0.0f) {
            if (!crossings) first = k;
            last = k;
            ++crossings;
        }
    }
    ASSERT_GT(crossings, 10);
    double measured = (crossings - 1) * rate / static_cast<double>(last - first);
    EXPECT_NEAR(measured, FREQUENCY, 1.0);
    // The fade-in reaches full gain at 25 ms, not before.
    double peak_early = 0.0;
    for (size_t k = 0; k < fade_in / 4; ++k) peak_early = std::max(peak_early, std::fabs(double(frames[start + k][0])));
    EXPECT_LT(peak_early, AMPLITUDE * 0.26);
}

TEST(AudioOutput, the_rate_is_the_default_devices_before_the_device_opens) {
    // A source prepared before the first play must be at the rate the device will run
    // at: a 44.1 kHz device fed a 48 kHz sine plays it slow and flat.
    struct RateFactory final : SourceFactory {
        float* prepared;
        explicit RateFactory(float* p) : prepared(p) {}
        std::unique_ptr<Source> prepare(float rate) override {
            *prepared = rate;
            return std::make_unique<Sine>(rate);
        }
    };
    const struct {
        const char* name;
        std::optional<uint32_t> reported;
        float rate;
    } cases[] = {
        {"the device reports 44.1 kHz", 44100u, 44100.0f},
        {"the device reports 96 kHz", 96000u, 96000.0f},
        {"the driver cannot tell", std::nullopt, 48000.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScopedEnv env = disk_driver(dir.path / "out.raw");
        AudioSetup setup = window_setup();
        setup.default_rate = [&] { return c.reported; };
        Audio audio(setup);
        EXPECT_EQ(audio.sample_rate(), c.rate) << "known before anything is played";
        EXPECT_EQ(audio.status().sample_rate.load(), c.rate);
        float prepared = 0.0f;
        audio.set_source(std::make_unique<RateFactory>(&prepared));
        audio.set_autoplay(true);
        audio.update(1.0f / 60.0f, true);
        ASSERT_EQ(audio.state(), AudioState::Running);
        EXPECT_EQ(prepared, c.rate);
        ASSERT_TRUE(audio.output_format().has_value());
        EXPECT_EQ(audio.output_format()->sample_rate, static_cast<uint32_t>(c.rate)) << "the device is asked for it";
    }
}

TEST(AudioOutput, asking_sdl_for_the_default_rate_opens_no_device) {
    // The disk driver writes its file once a device opens: asking must not create it.
    TempDir dir;
    ScopedEnv env = disk_driver(dir.path / "out.raw");
    auto rate = sdl_default_output_rate();
    if (rate) {
        EXPECT_GT(*rate, 0u);
    }
    Audio audio(window_setup());
    EXPECT_GT(audio.sample_rate(), 0.0f);
    EXPECT_FALSE(std::filesystem::exists(dir.path / "out.raw"));
    EXPECT_EQ(audio.state(), AudioState::NotStarted);
}

TEST(AudioOutput, hiding_pauses_the_device_and_showing_resumes_where_it_stopped) {
    SineOnDisk run;
    Audio& audio = run.audio;
    ASSERT_EQ(audio.state(), AudioState::Running);
    ASSERT_TRUE(pump_until(audio, 20000));
    audio.set_active(false);
    std::this_thread::sleep_for(20ms);  // a callback under way when the pause came ends
    uint64_t paused_at = audio.status().position.load();
    std::this_thread::sleep_for(100ms);
    audio.update(0.1f, false);
    EXPECT_EQ(audio.status().position.load(), paused_at) << "nothing is rendered while hidden";
    EXPECT_EQ(audio.state(), AudioState::Running);

    audio.set_active(true);
    ASSERT_TRUE(pump_until(audio, audio.status().frames.load() + 20000));
    EXPECT_GT(audio.status().position.load(), paused_at);
    EXPECT_EQ(audio.status().position.load(), audio.status().frames.load()) << "no frame was skipped or repeated";
}

TEST(AudioOutput, a_stream_error_stops_sound_for_the_rest_of_the_run_with_one_line) {
    SineOnDisk run;
    Audio& audio = run.audio;
    ASSERT_EQ(audio.state(), AudioState::Running);
    ASSERT_TRUE(pump_until(audio, 10000));
    ASSERT_TRUE(audio.status().playing.load());
    testing::internal::CaptureStderr();
    audio.stream_error("the device went away");
    for (int i = 0; i < 5; ++i) {
        audio.update(1.0f / 60.0f, true);
        audio.play();
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[vesmarin-native] audio output: the device went away\n");
    EXPECT_EQ(audio.state(), AudioState::Failed);
    EXPECT_FALSE(audio.output_format().has_value());
    EXPECT_FALSE(audio.had_input());
}

TEST(AudioOutput, without_an_output_device_the_run_goes_on_silently_after_one_line) {
    ScopedEnv env{{"SDL_AUDIODRIVER", "no-such-driver"}};
    Audio audio(window_setup());
    audio.set_source(std::make_unique<SineFactory>());
    audio.set_autoplay(true);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 100; ++i) {
        audio.update(1.0f / 60.0f, true);
        audio.play();  // queued for nobody: released, never "queue is full"
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[vesmarin-native] no sound: no output device\n");
    EXPECT_EQ(audio.state(), AudioState::Failed);
    EXPECT_EQ(audio.status().frames.load(), 0u);
    EXPECT_EQ(audio.position(), 0.0);
    EXPECT_FALSE(audio.had_input());
}

TEST(AudioOutput, the_four_formats_are_taken_and_every_other_is_refused_by_name) {
    // SDL's format codes (little-endian machine: the native orders are the LSB ones).
    struct Case {
        uint16_t code;
        const char* name;
        std::optional<SampleFormat> taken;
    };
    const Case cases[] = {
        {0x8120, "F32LSB", SampleFormat::F32}, {0x8020, "S32LSB", SampleFormat::S32},
        {0x8010, "S16LSB", SampleFormat::S16}, {0x0010, "U16LSB", SampleFormat::U16},
        {0x0008, "U8", std::nullopt},          {0x8008, "S8", std::nullopt},
        {0x9010, "S16MSB", std::nullopt},      {0x9120, "F32MSB", std::nullopt},
        {0x8018, "0x8018", std::nullopt},  // a 24-bit code SDL does not define
    };
    static_assert(std::endian::native == std::endian::little, "the codes above are the little-endian ones");
    for (const Case& c : cases) {
        EXPECT_EQ(output_sample_format(c.code), c.taken) << c.name;
        EXPECT_EQ(sdl_sample_format_name(c.code), c.name);
    }
}
