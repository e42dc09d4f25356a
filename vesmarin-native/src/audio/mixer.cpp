// The audio thread's mixer. Everything reachable from `output` and `advance` runs in the
// output callback: it moves values between preallocated places and never allocates,
// frees, locks or does I/O (the allocation-counting test holds it to that).
#include "vesmarin/audio/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace vesmarin {

// --- commands ---

AudioCommand AudioCommand::play_track(std::shared_ptr<Track> track) {
    AudioCommand c(Kind::PlayTrack);
    ::new (&c.payload_.track) std::shared_ptr<Track>(std::move(track));
    return c;
}

AudioCommand AudioCommand::play_source(std::unique_ptr<Source> source) {
    AudioCommand c(Kind::PlaySource);
    ::new (&c.payload_.source) std::unique_ptr<Source>(std::move(source));
    return c;
}

AudioCommand AudioCommand::set_volume(float target, float seconds) {
    AudioCommand c(Kind::SetVolume);
    c.seconds_ = seconds;
    c.payload_.volume = target;
    return c;
}

void AudioCommand::release() {
    if (kind_ == Kind::PlayTrack) payload_.track.~shared_ptr();
    if (kind_ == Kind::PlaySource) payload_.source.~unique_ptr();
    kind_ = Kind::Stop;
    payload_.volume = 0.0f;
}

void AudioCommand::move_from(AudioCommand& other) {
    kind_ = other.kind_;
    seconds_ = other.seconds_;
    switch (kind_) {
        case Kind::PlayTrack: ::new (&payload_.track) std::shared_ptr<Track>(std::move(other.payload_.track)); break;
        case Kind::PlaySource: ::new (&payload_.source) std::unique_ptr<Source>(std::move(other.payload_.source)); break;
        default: payload_.volume = other.payload_.volume; break;
    }
}

AudioCommand::AudioCommand(AudioCommand&& other) noexcept : kind_(Kind::Stop) { move_from(other); }

AudioCommand& AudioCommand::operator=(AudioCommand&& other) noexcept {
    if (this != &other) {
        release();
        move_from(other);
    }
    return *this;
}

std::shared_ptr<Track> AudioCommand::take_track() {
    if (kind_ != Kind::PlayTrack) return nullptr;
    return std::move(payload_.track);
}

std::unique_ptr<Source> AudioCommand::take_source() {
    if (kind_ != Kind::PlaySource) return nullptr;
    return std::move(payload_.source);
}

// --- conversions ---

size_t sample_bytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::F32: return 4;
        case SampleFormat::S32: return 4;
        case SampleFormat::S16: return 2;
        case SampleFormat::U16: return 2;
    }
    return 4;
}

int32_t to_s32(float v) {
    // In double the product is exact, so the saturation bounds are exact too.
    double x = static_cast<double>(v) * 2147483648.0;
    if (std::isnan(x)) return 0;
    if (x >= 2147483648.0) return std::numeric_limits<int32_t>::max();
    if (x < -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

int16_t to_s16(float v) {
    float x = v * 32768.0f;
    if (std::isnan(x)) return 0;  // a clamp lets NaN through, and its conversion is undefined
    return static_cast<int16_t>(std::clamp(x, -32768.0f, 32767.0f));
}

uint16_t to_u16(float v) { return static_cast<uint16_t>(static_cast<uint16_t>(to_s16(v)) ^ 0x8000u); }

// --- denormals ---

DenormalsOff::DenormalsOff() {
#if defined(__SSE__) || defined(__x86_64__)
    saved_ = _mm_getcsr();
    _mm_setcsr(static_cast<unsigned>(saved_) | 0x8040u);  // FTZ (bit 15) and DAZ (bit 6)
#elif defined(__aarch64__)
    uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    saved_ = fpcr;
    fpcr |= (1ull << 24);  // FZ
    asm volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}

DenormalsOff::~DenormalsOff() {
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(static_cast<unsigned>(saved_));
#elif defined(__aarch64__)
    asm volatile("msr fpcr, %0" : : "r"(saved_));
#endif
}

// --- mixer ---

Mixer::Mixer(float sample_rate, std::shared_ptr<AudioStatus> status, MixerRings rings)
    : status_(std::move(status)),
      rings_(std::move(rings)),
      envelope_step_(1.0f / std::max(0.025f * sample_rate, 1.0f)),
      sample_rate_(sample_rate) {}

void Mixer::hand_back(std::unique_ptr<Source> source, std::shared_ptr<Track> track) {
    if (!source && !track) return;
    AudioHandle handle{std::move(source), std::move(track)};
    if (rings_.returned.push(handle)) return;
    // The main thread is not draining the ring: freeing here could block the audio
    // thread, so the handle is abandoned instead (a leak, never a free).
    union Abandoned {
        Abandoned() {}
        ~Abandoned() {}
        AudioHandle handle;
    } abandoned;
    ::new (&abandoned.handle) AudioHandle(std::move(handle));
}

void Mixer::process_commands() {
    while (auto command = rings_.commands.pop()) {
        switch (command->kind()) {
            case AudioCommand::Kind::Stop:
                hand_back(std::move(source_), std::move(track_));
                // Nothing is left to fade: the next Play starts from silence.
                playing_ = false;
                fading_out_ = false;
                envelope_ = 0.0f;
                break;
            case AudioCommand::Kind::Pause:
                fading_out_ = playing_;
                break;
            case AudioCommand::Kind::Play:
                fading_out_ = false;
                playing_ = true;
                break;
            case AudioCommand::Kind::PlayTrack: {
                auto track = command->take_track();
                hand_back(std::move(source_), std::move(track_));
                track_ = std::move(track);
                status_->position.store(0, std::memory_order_relaxed);
                break;
            }
            case AudioCommand::Kind::PlaySource: {
                auto source = command->take_source();
                hand_back(std::move(source_), std::move(track_));
                source_ = std::move(source);
                status_->position.store(0, std::memory_order_relaxed);
                break;
            }
            case AudioCommand::Kind::SetVolume: {
                double target = command->volume();
                if (!std::isfinite(target)) break;
                double seconds = command->seconds();
                double distance = std::fabs(target - volume_);
                volume_target_ = target;
                if (std::isfinite(seconds) && seconds > 0.0) {
                    volume_step_ = distance / (seconds * sample_rate_);
                } else {
                    // At least the whole distance, so the target is reached at the next frame.
                    volume_step_ = std::max(1.0, distance);
                }
                break;
            }
        }
    }
    SampleChunk chunk;
    while (rings_.chunks && rings_.chunks.pop_into(std::span<SampleChunk>(&chunk, 1)) == 1) {
        size_t count = std::min<size_t>(chunk.count, SAMPLE_CHUNK_SAMPLES);
        if (source_) source_->accept(std::span<const float>(chunk.samples.data(), count));
    }
}

void Mixer::render(size_t n) {
    n = std::min(n, MIXER_CHUNK_FRAMES);
    last_n_ = n;
    std::fill_n(left_.begin(), n, 0.0f);
    std::fill_n(right_.begin(), n, 0.0f);
    if (playing_) {
        if (source_) {
            source_->render(std::span<float>(left_.data(), n), std::span<float>(right_.data(), n));
        } else if (track_) {
            // Read the flag before the ring: samples pushed before `finish` are then seen.
            bool finished = track_->finished();
            // Whole frames only: a decoder caught between the two samples of a frame leaves
            // its right half for the next callback, and popping it now would put every
            // later frame's right sample on the left. A lone sample left once decoding has
            // finished is no frame and is never played.
            size_t whole = static_cast<size_t>(std::min<uint64_t>(track_->samples.available(), 2 * n)) & ~size_t{1};
            size_t got = track_->samples.pop_into(std::span<float>(interleaved_.data(), whole));
            for (size_t i = 0; i < got / 2; ++i) {
                left_[i] = interleaved_[2 * i];
                right_[i] = interleaved_[2 * i + 1];
            }
            if (got == 0 && finished) playing_ = false;
        }
    }
    if (!playing_) {
        status_->playing.store(false, std::memory_order_relaxed);
        status_->frames.fetch_add(n, std::memory_order_relaxed);
        return;
    }
    for (size_t i = 0; i < n; ++i) mono_[i] = (left_[i] + right_[i]) * 0.5f;
    if (rings_.analysis) rings_.analysis.push_from(std::span<const float>(mono_.data(), n));  // the rest is dropped
    status_->position.fetch_add(n, std::memory_order_relaxed);
    status_->playing.store(true, std::memory_order_relaxed);
    status_->frames.fetch_add(n, std::memory_order_relaxed);
}

float Mixer::step_frame() {
    if (volume_target_ != volume_) {
        double distance = volume_target_ - volume_;
        // The last step may be short of the remainder by a rounding error, not a frame.
        if (std::fabs(distance) <= volume_step_ * (1.0 + 1e-9)) {
            volume_ = volume_target_;
        } else {
            volume_ += distance > 0.0f ? volume_step_ : -volume_step_;
        }
    }
    if (fading_out_) {
        envelope_ = std::max(envelope_ - envelope_step_, 0.0f);
        if (envelope_ == 0.0f) fading_out_ = playing_ = false;
    } else if (playing_) {
        envelope_ = std::min(envelope_ + envelope_step_, 1.0f);
    }
    return static_cast<float>(volume_) * envelope_;
}

namespace {

template <SampleFormat F>
struct Stored;
template <>
struct Stored<SampleFormat::F32> {
    using type = float;
    static float convert(float v) { return v; }
};
template <>
struct Stored<SampleFormat::S32> {
    using type = int32_t;
    static int32_t convert(float v) { return to_s32(v); }
};
template <>
struct Stored<SampleFormat::S16> {
    using type = int16_t;
    static int16_t convert(float v) { return to_s16(v); }
};
template <>
struct Stored<SampleFormat::U16> {
    using type = uint16_t;
    static uint16_t convert(float v) { return to_u16(v); }
};

}  // namespace

template <SampleFormat F>
void Mixer::output_as(void* out, size_t frames, uint16_t channels) {
    using S = Stored<F>;
    auto* samples = static_cast<typename S::type*>(out);
    size_t done = 0;
    while (done < frames) {
        size_t n = std::min(frames - done, MIXER_CHUNK_FRAMES);
        render(n);
        for (size_t i = 0; i < n; ++i) {
            float gain = step_frame();
            typename S::type l = S::convert(left_[i] * gain);
            typename S::type r = S::convert(right_[i] * gain);
            for (uint16_t c = 0; c < channels; ++c) *samples++ = (c % 2 == 0) ? l : r;
        }
        done += n;
    }
}

void Mixer::output(void* out, size_t frames, uint16_t channels, SampleFormat format) {
    DenormalsOff denormals;
    process_commands();
    switch (format) {
        case SampleFormat::F32: output_as<SampleFormat::F32>(out, frames, channels); break;
        case SampleFormat::S32: output_as<SampleFormat::S32>(out, frames, channels); break;
        case SampleFormat::S16: output_as<SampleFormat::S16>(out, frames, channels); break;
        case SampleFormat::U16: output_as<SampleFormat::U16>(out, frames, channels); break;
    }
}

void Mixer::advance(size_t frames) {
    DenormalsOff denormals;
    process_commands();
    size_t done = 0;
    while (done < frames) {
        size_t n = std::min(frames - done, MIXER_CHUNK_FRAMES);
        render(n);
        for (size_t i = 0; i < n; ++i) step_frame();
        done += n;
    }
}

}  // namespace vesmarin
