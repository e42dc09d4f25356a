// The output callback never allocates or frees: every operator new and delete of this
// program is counted while the mixer runs a series of callbacks that exercise every
// command, a track, stream chunks and the hand-back of stopped sources.
#include "vesmarin/audio/mixer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Per thread, so only the thread that runs the callbacks is counted while the flag is set.
thread_local bool counting = false;
std::atomic<int> allocations{0};
std::atomic<int> frees{0};

// Uses malloc because calling new here would recurse. A size of 0 becomes 1, since malloc(0) may
// return null, which would be taken for a failure.
void* allocate(std::size_t size) {
    if (counting) allocations.fetch_add(1);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void release(void* p) {
    // Deleting null frees nothing, so it is not counted.
    if (counting && p) frees.fetch_add(1);
    std::free(p);
}

}  // namespace

// These replace the global operators for the whole program. The array and sized forms are
// forwarded too, so that they reach the same counters.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

using namespace vesmarin;

namespace {

class Sine final : public Source {
public:
    void render(std::span<float> left, std::span<float> right) override {
        for (size_t i = 0; i < left.size(); ++i) {
            phase_ += 0.05f;
            left[i] = right[i] = 0.5f * std::sin(phase_) + carried_;
        }
    }
    // Only the last sample of a span remains, scaled to a thousandth, and render adds it to the
    // tone. An empty span leaves the old value.
    void accept(std::span<const float> samples) override {
        for (float s : samples) carried_ = s * 1e-3f;
    }

private:
    float phase_ = 0.0f;
    float carried_ = 0.0f;
};

}  // namespace

TEST(MixerCallback, allocates_and_frees_nothing) {
    auto status = std::make_shared<AudioStatus>();
    AudioRings rings;
    Mixer mixer(48000.0f, status, rings.mixer_ends());

    auto track = std::make_shared<Track>(8192);
    std::vector<float> samples(4096, 0.25f);
    track->samples.push_from(samples);
    // Room for the largest callback in any layout used below: 3000 frames of 6 channels at 4 bytes
    // each.
    std::vector<uint8_t> out(3000 * 6 * 4);
    std::vector<float> drained(ANALYSIS_RING_CAPACITY);

    // Each step queues commands (allocating, on the main thread) and then runs callbacks
    // with counting on.
    auto callbacks = [&](SampleFormat format, uint16_t channels) {
        counting = true;
        for (size_t frames : {1u, 512u, 1024u, 3000u}) mixer.output(out.data(), frames, channels, format);
        mixer.advance(2500);
        // Has to be off again before the next step, whose make_unique calls allocate on this same
        // thread.
        counting = false;
        rings.analysis.consumer.pop_into(drained);
    };
    rings.commands.producer.push(AudioCommand::play_source(std::make_unique<Sine>()));
    rings.commands.producer.push(AudioCommand::play());
    rings.commands.producer.push(AudioCommand::set_volume(0.5f, 0.1f));
    SampleChunk chunk;
    chunk.count = 64;
    for (int i = 0; i < 8; ++i) rings.chunks.producer.push(chunk);
    callbacks(SampleFormat::F32, 2);

    rings.commands.producer.push(AudioCommand::pause());
    callbacks(SampleFormat::S16, 6);
    rings.commands.producer.push(AudioCommand::play());
    rings.commands.producer.push(AudioCommand::play_track(track));  // the Sine goes back
    callbacks(SampleFormat::S32, 1);
    rings.commands.producer.push(AudioCommand::play_source(std::make_unique<Sine>()));  // the track goes back
    rings.commands.producer.push(AudioCommand::set_volume(0.0f, 0.0f));
    callbacks(SampleFormat::U16, 2);
    // The stop takes effect only when the mixer runs, so one more round follows to hand back the
    // second Sine.
    rings.commands.producer.push(AudioCommand::stop());
    callbacks(SampleFormat::F32, 2);

    // The counters are never reset, so zero here covers all five rounds.
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(frees.load(), 0);
    // Nothing is popped from this ring during the test, so it holds every hand-back: the first
    // Sine, the track, then the second Sine.
    EXPECT_EQ(rings.returned.consumer.available(), 3u) << "the two sines and the track came back to be freed";
    // Shows that the mixer really processed frames, without which the zero counts would prove
    // nothing.
    EXPECT_GT(status->frames.load(), 0u);
}
