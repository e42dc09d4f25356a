// The runtime's audio system: one source at a time (a streaming source or a decoded
// track) through the default output device, with click-free pause and resume, volume
// fades, a playback position and an analysis of what is played.
//
// How to use it, step by step (from the app, through FrameContext::audio):
//   1. Queue something: `set_source(factory)` with `set_autoplay(true)`, or
//      `play_track` / `play_source` followed by `play()`.
//   2. The runtime calls `update` once per frame before the app's update. The output
//      opens on the first frame with user activity in which something is queued; a
//      run that queues nothing never opens a device and pays a few branches a frame.
//   3. Read `position`, `message` and the analysis (`spectrum`, `levels`, `bass`...).
//
// What it does NOT do: decode files, mix several sources, restart a failed output, or
// run anything but the Mixer on the audio thread. All operations here are main-thread.
#pragma once

#include "vesmarin/audio/analysis.hpp"
#include "vesmarin/audio/mixer.hpp"
#include "vesmarin/audio/ring.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesmarin {

enum class AudioState : uint8_t { NotStarted, Running, Failed, Offline };

// The most audio one Offline update renders: a frame time beyond it (a stalled clock,
// an offscreen run at 0 fps) would otherwise hold the frame for minutes.
inline constexpr double MAXIMUM_OFFLINE_SECONDS = 10.0;

struct AudioSetup {
    bool enabled = false;   // the app asks for audio
    bool headless = false;  // an offscreen run: the mixer runs from the frame time, no device
    uint64_t fft_size = 2048;
    float smoothing = 0.8f;
    // The default output device's sample rate, asked for when a window run's audio is
    // built, so what the app prepares before the device opens is already at the rate it
    // will play at. Empty: ask SDL (no stream is opened and no sound starts). No answer:
    // 48,000.
    std::function<std::optional<uint32_t>()> default_rate;
};

// The default output device's rate as SDL's audio driver reports it, without opening a
// device; none when there is no driver or it cannot tell.
std::optional<uint32_t> sdl_default_output_rate();

// What the output device was opened with.
struct OutputFormat {
    uint16_t channels = 2;
    uint32_t sample_rate = 48000;
    SampleFormat format = SampleFormat::F32;
    uint32_t buffer_frames = 0;  // frames per callback buffer (the library's default)
};

// SDL's sample format codes: the four the output can write, and every format's name.
std::optional<SampleFormat> output_sample_format(uint16_t sdl_format);
std::string sdl_sample_format_name(uint16_t sdl_format);

class Audio {
public:
    explicit Audio(const AudioSetup& setup);
    ~Audio();
    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;

    // --- commands (false, with one line on standard error, when the queue is full) ---
    bool play();
    bool pause();
    bool stop();
    bool set_volume(float target, float seconds);
    bool play_track(std::shared_ptr<Track> track);
    bool play_source(std::unique_ptr<Source> source);
    // Before the output starts the factory waits; it is prepared at the output's rate.
    void set_source(std::unique_ptr<SourceFactory> factory);
    void set_autoplay(bool on) { autoplay_ = on; }
    // False when the chunk ring is full (the chunk is dropped).
    bool push_samples(const SampleChunk& chunk);

    // Once per frame, before the app's update. `activity`: the user did something this frame.
    void update(float dt, bool activity);
    // The window was shown (true) or hidden or minimized (false).
    void set_active(bool visible);

    // --- reading ---
    AudioState state() const { return state_; }
    bool enabled() const { return enabled_; }
    float sample_rate() const { return sample_rate_; }
    std::optional<OutputFormat> output_format() const;
    const AudioStatus& status() const { return *status_; }
    double position() const;  // seconds of the current source played
    const std::string& message() const { return message_; }

    std::span<const float> spectrum() const { return analyser_.spectrum(); }
    const std::array<float, BAND_COUNT>& levels() const { return analyser_.bands().levels(); }
    float bass() const { return analyser_.bands().bass(); }
    float mid() const { return analyser_.bands().mid(); }
    float treble() const { return analyser_.bands().treble(); }
    float loudness() const { return analyser_.bands().loudness(); }
    float pulse() const { return analyser_.bands().pulse(); }
    bool had_input() const { return analyser_.had_input(); }
    const Analyser& analyser() const { return analyser_; }

    // Sets the stream error flag with the output library's reason (one line on standard
    // error); the next `update` drops the stream. Safe from any thread.
    void stream_error(const std::string& reason);

    struct Stream;  // the open output device (SDL)

private:
    bool send(AudioCommand command);
    bool something_queued() const;
    void start_output();
    void open_stream();
    void drop_stream();
    void analyse(float dt);

    bool enabled_;
    bool headless_;
    AudioState state_ = AudioState::NotStarted;
    bool started_ = false;
    bool visible_ = true;
    bool autoplay_ = false;
    bool source_queued_ = false;  // a track or source was queued before the output started
    float sample_rate_ = 48000.0f;
    uint32_t default_rate_ = 48000;  // the default device's, read when built

    std::shared_ptr<AudioStatus> status_;
    std::shared_ptr<std::atomic<bool>> stream_error_;
    RingProducer<AudioCommand> commands_;
    RingConsumer<AudioHandle> returned_;
    RingProducer<SampleChunk> chunks_;
    RingConsumer<float> analysis_;
    MixerRings mixer_rings_;  // the audio thread's ends, until a Mixer takes them
    // The command ring's consumer end for a Failed output: queued commands are released
    // here instead of filling the ring for nobody.
    RingConsumer<AudioCommand> discard_;

    std::unique_ptr<SourceFactory> pending_;
    std::vector<std::shared_ptr<Track>> tracks_;
    std::string message_;

    std::unique_ptr<Stream> stream_;        // Running
    std::unique_ptr<Mixer> offline_mixer_;  // Offline: the main thread renders
    std::vector<float> drain_;
    Analyser analyser_;
};

}  // namespace vesmarin
