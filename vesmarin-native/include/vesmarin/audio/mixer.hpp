// The audio thread's side of the audio system: the command record, the shared status,
// sources and tracks, and the Mixer that renders one output callback.
//
// How it fits together:
//   - The main thread (Audio, audio.hpp) pushes AudioCommands and stream chunks onto
//     rings; the Mixer pops them at the start of every callback.
//   - The Mixer renders at most MIXER_CHUNK_FRAMES frames at a time into fixed scratch
//     buffers, steps volume and envelope per frame and writes the device's format.
//   - What it stops or replaces goes back on the returned ring; the main thread frees it.
//
// What it does NOT do: allocate, free, lock or do I/O once built. Everything here that
// runs on the audio thread only moves values between preallocated places.
#pragma once

#include "vesmarin/audio/ring.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vesmarin {

inline constexpr uint64_t AUDIO_COMMAND_CAPACITY = 64;
inline constexpr uint64_t RETURNED_SOURCE_CAPACITY = 64;
inline constexpr uint64_t STREAM_CHUNK_CAPACITY = 1024;
inline constexpr uint64_t ANALYSIS_RING_CAPACITY = 65536;
inline constexpr size_t MIXER_CHUNK_FRAMES = 1024;
inline constexpr size_t SAMPLE_CHUNK_SAMPLES = 64;

// A streaming source (a synthesizer, say). Called on the audio thread only, so it must
// not allocate, free, lock or do I/O in either operation.
class Source {
public:
    virtual ~Source() = default;
    // Fills two slices of equal length (at most MIXER_CHUNK_FRAMES frames).
    virtual void render(std::span<float> left, std::span<float> right) = 0;
    // One chunk of up to SAMPLE_CHUNK_SAMPLES samples the app pushed for this source.
    virtual void accept(std::span<const float> samples) { (void)samples; }
};

// Makes a Source on the main thread once the output's sample rate is known.
class SourceFactory {
public:
    virtual ~SourceFactory() = default;
    virtual std::unique_ptr<Source> prepare(float sample_rate) = 0;
};

// Up to 64 samples pushed by the app for the current streaming source.
struct SampleChunk {
    std::array<float, SAMPLE_CHUNK_SAMPLES> samples{};
    uint8_t count = 0;
};

// A decoded (or decoding) track: interleaved stereo samples at the output rate, filled
// by its decoder thread. The decoder pushes samples and then calls `finish` or `fail`.
class Track {
public:
    explicit Track(uint64_t capacity_samples) : samples(capacity_samples) {}
    Ring<float> samples;  // decoder → audio thread

    void finish() { finished_.store(true, std::memory_order_release); }
    // The error text is written before the failed state is published.
    void fail(std::string error) {
        error_ = std::move(error);
        failed_.store(true, std::memory_order_release);
        finished_.store(true, std::memory_order_release);
    }
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // Only once `failed()` is true.
    const std::string& error() const { return error_; }

private:
    std::atomic<bool> finished_{false};
    std::atomic<bool> failed_{false};
    std::string error_;
};

// A source or track handed back by the audio thread so the main thread frees it.
struct AudioHandle {
    std::unique_ptr<Source> source;
    std::shared_ptr<Track> track;
};

// The 24-byte element of the command ring. It owns its payload: a command dropped
// anywhere (a full ring, a ring dropped with commands in it) releases its track or source.
class AudioCommand {
public:
    enum class Kind : int32_t { Stop = 0, Pause = 1, Play = 2, PlayTrack = 3, PlaySource = 4, SetVolume = 5 };

    static AudioCommand stop() { return AudioCommand(Kind::Stop); }
    static AudioCommand pause() { return AudioCommand(Kind::Pause); }
    static AudioCommand play() { return AudioCommand(Kind::Play); }
    static AudioCommand play_track(std::shared_ptr<Track> track);
    static AudioCommand play_source(std::unique_ptr<Source> source);
    static AudioCommand set_volume(float target, float seconds);

    AudioCommand() : AudioCommand(Kind::Stop) {}
    AudioCommand(AudioCommand&& other) noexcept;
    AudioCommand& operator=(AudioCommand&& other) noexcept;
    AudioCommand(const AudioCommand&) = delete;
    AudioCommand& operator=(const AudioCommand&) = delete;
    ~AudioCommand() { release(); }

    Kind kind() const { return kind_; }
    float seconds() const { return seconds_; }
    float volume() const { return kind_ == Kind::SetVolume ? payload_.volume : 0.0f; }
    std::shared_ptr<Track> take_track();
    std::unique_ptr<Source> take_source();

private:
    explicit AudioCommand(Kind kind) : kind_(kind) {}
    void release();
    void move_from(AudioCommand& other);

    Kind kind_;
    float seconds_ = 0.0f;
    union Payload {
        Payload() : volume(0.0f) {}
        ~Payload() {}
        std::shared_ptr<Track> track;
        std::unique_ptr<Source> source;
        float volume;
    } payload_;
};
static_assert(sizeof(AudioCommand) == 24, "the command ring's element is 24 bytes");

// Written by the audio thread (or the main thread when Offline), read by the main thread.
struct AudioStatus {
    std::atomic<uint64_t> frames{0};    // frames rendered since start
    std::atomic<uint64_t> latency{0};   // nanoseconds from a callback to its first sample playing
    std::atomic<uint64_t> position{0};  // frames of the current source played
    std::atomic<float> sample_rate{48000.0f};
    std::atomic<bool> playing{false};
};

// The output's sample formats; every other format is refused when the output opens.
enum class SampleFormat : uint8_t { F32, S32, S16, U16 };
size_t sample_bytes(SampleFormat format);

// Conversions of one mixed value (nominally −1…1), toward zero with saturation; NaN is 0.
int32_t to_s32(float v);
int16_t to_s16(float v);
uint16_t to_u16(float v);

// The ring ends a Mixer works with.
struct MixerRings {
    RingConsumer<AudioCommand> commands;
    RingProducer<AudioHandle> returned;
    RingConsumer<SampleChunk> chunks;
    RingProducer<float> analysis;
};

// Both ends of every ring between the main thread and a Mixer, at the runtime's
// capacities: Audio keeps the main thread's ends and hands `mixer_ends()` to the output.
struct AudioRings {
    RingEnds<AudioCommand> commands = make_ring<AudioCommand>(AUDIO_COMMAND_CAPACITY);
    RingEnds<AudioHandle> returned = make_ring<AudioHandle>(RETURNED_SOURCE_CAPACITY);
    RingEnds<SampleChunk> chunks = make_ring<SampleChunk>(STREAM_CHUNK_CAPACITY);
    RingEnds<float> analysis = make_ring<float>(ANALYSIS_RING_CAPACITY);

    MixerRings mixer_ends() const { return {commands.consumer, returned.producer, chunks.consumer, analysis.producer}; }
};

class Mixer {
public:
    Mixer(float sample_rate, std::shared_ptr<AudioStatus> status, MixerRings rings);

    // Applies every queued command, then hands every queued chunk to the streaming source.
    void process_commands();
    // Renders n <= MIXER_CHUNK_FRAMES frames into left/right (and the analysis ring).
    void render(size_t n);
    // The per-frame volume and envelope step; the gain for that frame.
    float step_frame();

    // One whole output callback: commands, then chunks of at most MIXER_CHUNK_FRAMES
    // frames, converted into `out` (frames × channels interleaved samples of `format`).
    void output(void* out, size_t frames, uint16_t channels, SampleFormat format);
    // The same without a device: renders and steps `frames` frames and discards them.
    void advance(size_t frames);

    std::span<const float> left() const { return {left_.data(), last_n_}; }
    std::span<const float> right() const { return {right_.data(), last_n_}; }
    float volume() const { return static_cast<float>(volume_); }
    float envelope() const { return envelope_; }
    bool playing() const { return playing_; }
    bool fading_out() const { return fading_out_; }
    float sample_rate() const { return sample_rate_; }

private:
    template <SampleFormat F>
    void output_as(void* out, size_t frames, uint16_t channels);
    void hand_back(std::unique_ptr<Source> source, std::shared_ptr<Track> track);

    std::array<float, MIXER_CHUNK_FRAMES> left_{};
    std::array<float, MIXER_CHUNK_FRAMES> right_{};
    std::array<float, MIXER_CHUNK_FRAMES> mono_{};
    std::array<float, 2 * MIXER_CHUNK_FRAMES> interleaved_{};
    size_t last_n_ = 0;

    std::shared_ptr<AudioStatus> status_;
    MixerRings rings_;
    std::shared_ptr<Track> track_;
    std::unique_ptr<Source> source_;

    // Kept in double: a fade of 24,000 steps summed in float drifts by whole frames.
    double volume_ = 1.0, volume_step_ = 1.0, volume_target_ = 1.0;
    float envelope_ = 0.0f, envelope_step_;
    float sample_rate_;
    bool fading_out_ = false, playing_ = false;
};

// Flush-to-zero and denormals-are-zero for the calling thread while it lives; the
// previous mode comes back afterwards (the Offline path runs on the main thread).
class DenormalsOff {
public:
    DenormalsOff();
    ~DenormalsOff();
    DenormalsOff(const DenormalsOff&) = delete;
    DenormalsOff& operator=(const DenormalsOff&) = delete;

private:
    uint64_t saved_ = 0;
};

}  // namespace vesmarin
