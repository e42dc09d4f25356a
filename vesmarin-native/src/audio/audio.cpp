// The main thread's side of the audio system and the output device on SDL2's audio
// subsystem. SDL opens the device lazily here (never at start-up), so a run that never
// plays never starts a stream; at start-up a window run only asks the driver for the
// default device's rate, so what is prepared before the first play is at that rate.
#include "vesmarin/audio/audio.hpp"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vesmarin {

namespace {

constexpr uint32_t FALLBACK_SAMPLE_RATE = 48000;

void print_line(const char* prefix, const std::string& text) {
    std::fprintf(stderr, "[vesmarin-native] %s%s\n", prefix, text.c_str());
}

}  // namespace

std::optional<SampleFormat> output_sample_format(uint16_t sdl_format) {
    switch (sdl_format) {
        case AUDIO_F32SYS: return SampleFormat::F32;
        case AUDIO_S32SYS: return SampleFormat::S32;
        case AUDIO_S16SYS: return SampleFormat::S16;
        case AUDIO_U16SYS: return SampleFormat::U16;
        default: return std::nullopt;  // 8-bit, and the other byte order of the four
    }
}

std::string sdl_sample_format_name(uint16_t sdl_format) {
    switch (sdl_format) {
        case AUDIO_U8: return "U8";
        case AUDIO_S8: return "S8";
        case AUDIO_U16LSB: return "U16LSB";
        case AUDIO_S16LSB: return "S16LSB";
        case AUDIO_U16MSB: return "U16MSB";
        case AUDIO_S16MSB: return "S16MSB";
        case AUDIO_S32LSB: return "S32LSB";
        case AUDIO_S32MSB: return "S32MSB";
        case AUDIO_F32LSB: return "F32LSB";
        case AUDIO_F32MSB: return "F32MSB";
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(sdl_format));
    return text;
}

// The open output device. SDL calls `callback` on its audio thread with this as userdata;
// the mixer pointer is set before the device is first unpaused, and SDL's pause call
// orders that write before the thread's first callback.
struct Audio::Stream {
    SDL_AudioDeviceID device = 0;
    bool subsystem = false;
    OutputFormat format;
    uint64_t latency_ns = 0;
    std::shared_ptr<AudioStatus> status;
    std::unique_ptr<Mixer> mixer;

    static void callback(void* userdata, Uint8* bytes, int length) {
        auto* self = static_cast<Stream*>(userdata);
        const OutputFormat& f = self->format;
        size_t frame_bytes = sample_bytes(f.format) * f.channels;
        size_t frames = length > 0 ? static_cast<size_t>(length) / frame_bytes : 0;
        // SDL gives no timestamps with a callback: the buffer filled now plays once the
        // device's current buffer has drained, one buffer of the library's size later.
        self->status->latency.store(self->latency_ns, std::memory_order_relaxed);
        self->mixer->output(bytes, frames, f.channels, f.format);
    }

    ~Stream() {
        // Closing waits for the audio thread, so the mixer goes only after it.
        if (device) SDL_CloseAudioDevice(device);
        mixer.reset();
        if (subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
};

Audio::Audio(const AudioSetup& setup)
    : enabled_(setup.enabled),
      headless_(setup.headless),
      status_(std::make_shared<AudioStatus>()),
      stream_error_(std::make_shared<std::atomic<bool>>(false)),
      drain_(ANALYSIS_DRAIN_SAMPLES),
      analyser_(setup.fft_size, setup.smoothing, static_cast<float>(FALLBACK_SAMPLE_RATE)) {
    AudioRings rings;
    commands_ = rings.commands.producer;
    returned_ = rings.returned.consumer;
    chunks_ = rings.chunks.producer;
    analysis_ = rings.analysis.consumer;
    discard_ = rings.commands.consumer;
    mixer_rings_ = rings.mixer_ends();
    if (enabled_ && !headless_) {
        auto rate = setup.default_rate ? setup.default_rate() : sdl_default_output_rate();
        if (rate && *rate > 0) default_rate_ = *rate;
    }
    sample_rate_ = static_cast<float>(default_rate_);
    status_->sample_rate.store(sample_rate_, std::memory_order_relaxed);
}

std::optional<uint32_t> sdl_default_output_rate() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return std::nullopt;
    SDL_AudioSpec format{};
    char* name = nullptr;
    int result = SDL_GetDefaultAudioInfo(&name, &format, 0);
    if (result == 0) SDL_free(name);
    // Only a reference is dropped if the subsystem was already up.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (result != 0 || format.freq <= 0) return std::nullopt;
    return static_cast<uint32_t>(format.freq);
}

Audio::~Audio() {
    // The device first: its thread must stop before the mixer and the rings go.
    stream_.reset();
    offline_mixer_.reset();
}

bool Audio::send(AudioCommand command) {
    if (commands_.push(command)) return true;
    // The command (and whatever it carries) is released here, on the main thread.
    std::fprintf(stderr, "[vesmarin-native] the audio command queue is full\n");
    return false;
}

bool Audio::play() { return send(AudioCommand::play()); }
bool Audio::pause() { return send(AudioCommand::pause()); }
bool Audio::stop() { return send(AudioCommand::stop()); }
bool Audio::set_volume(float target, float seconds) { return send(AudioCommand::set_volume(target, seconds)); }

bool Audio::play_track(std::shared_ptr<Track> track) {
    if (!track) return false;
    tracks_.push_back(track);
    bool sent = send(AudioCommand::play_track(std::move(track)));
    source_queued_ |= sent;
    return sent;
}

bool Audio::play_source(std::unique_ptr<Source> source) {
    if (!source) return false;
    bool sent = send(AudioCommand::play_source(std::move(source)));
    source_queued_ |= sent;
    return sent;
}

void Audio::set_source(std::unique_ptr<SourceFactory> factory) {
    if (!factory) return;
    if (state_ == AudioState::NotStarted) {
        pending_ = std::move(factory);
        return;
    }
    play_source(factory->prepare(sample_rate_));
}

bool Audio::push_samples(const SampleChunk& chunk) { return chunks_.push_from(std::span<const SampleChunk>(&chunk, 1)) == 1; }

void Audio::stream_error(const std::string& reason) {
    print_line("audio output: ", reason);
    stream_error_->store(true, std::memory_order_release);
}

std::optional<OutputFormat> Audio::output_format() const {
    if (!stream_) return std::nullopt;
    return stream_->format;
}

double Audio::position() const {
    return static_cast<double>(status_->position.load(std::memory_order_relaxed)) / static_cast<double>(sample_rate_);
}

// A volume or pause command alone plays nothing, so it opens no device.
bool Audio::something_queued() const { return autoplay_ || pending_ || source_queued_; }

void Audio::start_output() {
    if (headless_) {
        sample_rate_ = static_cast<float>(FALLBACK_SAMPLE_RATE);
        status_->sample_rate.store(sample_rate_, std::memory_order_relaxed);
        offline_mixer_ = std::make_unique<Mixer>(sample_rate_, status_, std::move(mixer_rings_));
        state_ = AudioState::Offline;
        return;
    }
    open_stream();
}

void Audio::open_stream() {
    auto stream = std::make_unique<Stream>();
    stream->status = status_;
    auto fail = [this](const std::string& reason) {
        print_line("no sound: ", reason);
        state_ = AudioState::Failed;
    };
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return fail("no output device");
    stream->subsystem = true;
    // 0 is a known empty list; −1 only means the driver cannot list its devices.
    if (SDL_GetNumAudioDevices(0) == 0) return fail("no output device");

    // The default device's own configuration where the driver can tell it (PulseAudio,
    // PipeWire, WASAPI, Core Audio); others get the common one and may change any part.
    SDL_AudioSpec wanted{};
    char* name = nullptr;
    if (SDL_GetDefaultAudioInfo(&name, &wanted, 0) == 0) SDL_free(name);
    if (wanted.freq <= 0) wanted.freq = static_cast<int>(default_rate_);
    if (wanted.format == 0) wanted.format = AUDIO_F32SYS;
    if (wanted.channels == 0) wanted.channels = 2;
    if (!output_sample_format(wanted.format))
        return fail("unsupported sample format " + sdl_sample_format_name(wanted.format));
    wanted.samples = 0;  // the library's default buffer
    wanted.callback = &Stream::callback;
    wanted.userdata = stream.get();

    SDL_AudioSpec got{};
    stream->device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, SDL_AUDIO_ALLOW_ANY_CHANGE);
    if (stream->device == 0) {
        const char* e = SDL_GetError();
        return fail(e && *e ? e : "the output device can't be opened");
    }
    auto format = output_sample_format(got.format);
    if (!format) return fail("unsupported sample format " + sdl_sample_format_name(got.format));
    if (got.freq <= 0 || got.channels == 0) return fail("the output device reports no usable configuration");

    stream->format = {got.channels, static_cast<uint32_t>(got.freq), *format, got.samples};
    stream->latency_ns = static_cast<uint64_t>(got.samples) * 1'000'000'000ull / static_cast<uint64_t>(got.freq);
    sample_rate_ = static_cast<float>(got.freq);
    status_->sample_rate.store(sample_rate_, std::memory_order_relaxed);
    stream->mixer = std::make_unique<Mixer>(sample_rate_, status_, std::move(mixer_rings_));
    stream_ = std::move(stream);
    state_ = AudioState::Running;
}

void Audio::drop_stream() {
    stream_.reset();
    // The mixer's last word was "playing"; with it gone nothing plays, and the analysis
    // must not keep transforming the last history it heard.
    status_->playing.store(false, std::memory_order_relaxed);
}

void Audio::set_active(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    if (state_ == AudioState::Running && stream_) SDL_PauseAudioDevice(stream_->device, visible ? 0 : 1);
}

void Audio::update(float dt, bool activity) {
    // 1. The output opens on the first frame with user activity and something to play.
    if (enabled_ && !started_ && activity && something_queued()) {
        started_ = true;
        start_output();
        if (pending_) {
            auto factory = std::move(pending_);
            play_source(factory->prepare(sample_rate_));
        }
        if (autoplay_) play();
        // The device opened paused, so the first callback already finds the commands.
        if (state_ == AudioState::Running && visible_) SDL_PauseAudioDevice(stream_->device, 0);
    }
    // Nothing has ever been queued to a running output: the rings are empty and the
    // analysis is at rest, so a run that never plays stops here.
    if (state_ == AudioState::NotStarted && tracks_.empty()) return;

    // 2. What the audio thread stopped or replaced is freed here.
    while (returned_.pop()) {
    }

    // 3. A failed stream is dropped; nothing restarts it.
    if (state_ == AudioState::Running && stream_ && SDL_GetAudioDeviceStatus(stream_->device) == SDL_AUDIO_STOPPED)
        stream_error("the output device was disconnected");
    if (stream_error_->exchange(false, std::memory_order_acq_rel) && state_ == AudioState::Running) {
        drop_stream();
        state_ = AudioState::Failed;
    }
    if (state_ == AudioState::Failed) {
        while (discard_.pop()) {
        }
    }

    // 4. Without a device the main thread renders what the frame's time would have played.
    if (state_ == AudioState::Offline && offline_mixer_) {
        double frames = std::round(static_cast<double>(sample_rate_) * static_cast<double>(dt));
        double most = static_cast<double>(sample_rate_) * MAXIMUM_OFFLINE_SECONDS;
        size_t n = frames > 0.0 ? static_cast<size_t>(std::min(frames, most)) : 0;  // NaN and negatives: 0
        offline_mixer_->advance(n);
        while (returned_.pop()) {
        }
    }

    // 5. Tracks whose decoding failed are reported; tracks nobody else holds are let go.
    for (const auto& track : tracks_) {
        if (track->failed()) {
            print_line("the track didn't decode: ", track->error());
            message_ = "Couldn't play that track.";
        }
    }
    std::erase_if(tracks_, [](const std::shared_ptr<Track>& t) { return t->failed() || t.use_count() == 1; });

    // 6.
    analyse(dt);
}

void Audio::analyse(float dt) {
    size_t got;
    while ((got = analysis_.pop_into(drain_)) > 0) analyser_.feed(std::span<const float>(drain_.data(), got));
    analyser_.analyse(status_->playing.load(std::memory_order_relaxed), sample_rate_, dt);
}

}  // namespace vesmarin
