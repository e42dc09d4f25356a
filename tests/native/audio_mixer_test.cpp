// The mixer as the output callback drives it: commands, fades, tracks, channel layout,
// chunking, the sample conversions, and the main-thread side's command queue and
// Offline state. No device is involved: the callback body is called directly.
#include "vesmarin/audio/audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

using namespace vesmarin;

namespace {

// A constant signal that remembers the chunk sizes it was asked for.
class ConstantSource final : public Source {
public:
    // Both pointers are optional and borrowed: the destructor writes through them, so what they
    // point at must outlive the source, wherever it ends up being freed.
    ConstantSource(float left, float right, int* drops = nullptr, std::thread::id* dropped_on = nullptr)
        : left_(left), right_(right), drops_(drops), dropped_on_(dropped_on) {}
    // Plain, unsynchronised writes on whichever thread frees the source. A test that involves a
    // second thread must join it before reading them.
    ~ConstantSource() override {
        if (drops_) ++*drops_;
        if (dropped_on_) *dropped_on_ = std::this_thread::get_id();
    }
    void render(std::span<float> left, std::span<float> right) override {
        // Sizes past the sixteenth call are not kept, but calls still counts them, so the array
        // can't be overrun by a long callback.
        if (calls < chunk_sizes.size()) chunk_sizes[calls] = left.size();
        ++calls;
        for (auto& v : left) v = left_;
        for (auto& v : right) v = right_;
    }
    // Only the number of samples is kept, which is enough to tell how much of each stream chunk
    // was passed on.
    void accept(std::span<const float> samples) override { accepted += samples.size(); }

    std::array<size_t, 16> chunk_sizes{};
    size_t calls = 0;
    size_t accepted = 0;

private:
    float left_, right_;
    int* drops_;
    std::thread::id* dropped_on_;
};

// The mixer with both ends of every ring, as Audio and the output callback hold them.
struct MixerFixture : AudioRings {
    // Must stay above mixer: members are built in declaration order and mixer's initializer reads
    // this pointer. The rings in the base are ready before either.
    std::shared_ptr<AudioStatus> status = std::make_shared<AudioStatus>();
    Mixer mixer;

    explicit MixerFixture(float rate = 48000.0f) : mixer(rate, status, mixer_ends()) {}

    // ASSERT_TRUE returns from send alone, not from the calling test, so a refused push marks the
    // test failed while its body runs on. A command pushed here takes effect at the next output or
    // process_commands call.
    void send(AudioCommand c) { ASSERT_TRUE(commands.producer.push(c)); }
    // The returned pointer is borrowed. It is taken before the move and stays valid only until the
    // source is freed, so don't use it after the source was stopped or replaced and the returned
    // ring was drained.
    ConstantSource* play_constant(float left, float right) {
        auto source = std::make_unique<ConstantSource>(left, right);
        ConstantSource* raw = source.get();
        send(AudioCommand::play_source(std::move(source)));
        send(AudioCommand::play());
        return raw;
    }
    // One callback into stereo floats.
    std::vector<float> callback(size_t frames, uint16_t channels = 2) {
        // NaN marks samples the mixer didn't write. It compares unequal to everything, so a gap
        // fails the value checks instead of passing as silence.
        std::vector<float> out(frames * channels, NAN);
        mixer.output(out.data(), frames, channels, SampleFormat::F32);
        return out;
    }
};

}  // namespace

// --- commands and envelope ---

TEST(Mixer, pause_and_play_between_callbacks_steer_the_envelope_without_a_jump) {
    using K = AudioCommand::Kind;
    struct Case {
        const char* name;
        std::vector<K> between;
        bool rising;  // the envelope over the second callback
        bool playing_after;
    };
    // Both orders of the same pair are listed because the last command before a callback must win,
    // with no trace of the earlier one in the envelope.
    const std::vector<Case> cases = {
        {"pause then play in one callback", {K::Pause, K::Play}, true, true},
        {"play then pause", {K::Play, K::Pause}, false, false},
        {"pause alone", {K::Pause}, false, false},
        {"play again", {K::Play}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixerFixture f;
        f.play_constant(1.0f, 1.0f);
        auto first = f.callback(600);  // halfway up the 1,200-frame fade-in
        float before = f.mixer.envelope();
        ASSERT_NEAR(before, 0.5f, 1e-4f);
        // The signal and the volume are both 1.0, so each sample is the envelope itself. Frame 599
        // equals the value left after the callback because the envelope is stepped before its
        // frame is written.
        ASSERT_NEAR(first[2 * 599], before, 1e-6f);
        for (K k : c.between) f.send(k == K::Pause ? AudioCommand::pause() : AudioCommand::play());
        // From 0.5 the envelope needs 600 frames to reach either end, so 1,200 frames cover the
        // whole ramp and then a level stretch.
        auto second = f.callback(1200);
        float previous = before;
        // One envelope step at 48 kHz is 1/1200, about 0.00083; the extra 1e-6 absorbs float
        // rounding. Starting previous at the last value of the first callback makes the seam
        // between callbacks part of the check.
        float max_step = 1.0f / 1200.0f + 1e-6f;
        for (size_t i = 0; i < 1200; ++i) {
            float v = second[2 * i];
            ASSERT_LE(std::fabs(v - previous), max_step) << "a jump at frame " << i;
            if (c.rising) {
                ASSERT_GE(v, previous) << i;
            } else {
                ASSERT_LE(v, previous) << i;
            }
            previous = v;
        }
        EXPECT_EQ(f.mixer.playing(), c.playing_after);
        EXPECT_FLOAT_EQ(f.mixer.envelope(), c.rising ? 1.0f : 0.0f);
    }
}

// The volume starts at 1.0 and is stepped by hand, without rendering, so that its value can be
// read after every single frame. Zero or negative seconds must act as a jump that lands on the
// first step.
TEST(Mixer, set_volume_moves_by_a_fixed_step_per_frame_and_lands_on_the_target) {
    struct Case {
        float target, seconds, rate;
        uint64_t frames;  // frames until the volume equals the target
    };
    // The target 3.0 is there to show that a volume above 1.0 is reached as given and not clamped.
    for (Case c : {Case{0.0f, 0.5f, 48000.0f, 24000}, Case{0.5f, 0.25f, 48000.0f, 12000}, Case{0.0f, 1.0f, 44100.0f, 44100},
                   Case{0.25f, 0.0f, 48000.0f, 1}, Case{0.0f, 0.0f, 48000.0f, 1}, Case{3.0f, 0.0f, 48000.0f, 1},
                   Case{0.5f, -1.0f, 48000.0f, 1}}) {
        SCOPED_TRACE(testing::Message() << "target " << c.target << " over " << c.seconds << " s at " << c.rate);
        MixerFixture f(c.rate);
        f.send(AudioCommand::set_volume(c.target, c.seconds));
        // Takes the queued command without running a callback, which would also step frames and
        // spoil the count.
        f.mixer.process_commands();
        // For example, 1.0 to 0.5 over 0.25 s at 48 kHz is 0.5 / 12,000, about 0.0000417 a frame.
        float expected_step = c.seconds > 0.0f ? std::fabs(c.target - 1.0f) / (c.seconds * c.rate) : 0.0f;
        float previous = f.mixer.volume();
        uint64_t reached = 0;
        // The ten spare frames let a fade that ends late report its real frame count; reached
        // stays 0 if the target isn't met within them.
        for (uint64_t i = 1; i <= c.frames + 10 && !reached; ++i) {
            f.mixer.step_frame();
            float v = f.mixer.volume();
            // The frame that lands on the target is left out, since it may be cut short or
            // stretched to hit the value exactly. The equality test below relies on that exact
            // landing.
            if (c.seconds > 0.0f && v != c.target) {
                ASSERT_NEAR(std::fabs(v - previous), expected_step, 1e-6f) << i;
            }
            if (v == c.target) reached = i;
            previous = v;
        }
        EXPECT_EQ(reached, c.frames);
    }
}

TEST(Mixer, a_track_that_runs_dry_plays_silence_until_it_is_finished) {
    for (bool finished : {false, true}) {
        SCOPED_TRACE(finished ? "decoding finished" : "still decoding");
        MixerFixture f;
        auto track = std::make_shared<Track>(4096);
        // Samples are interleaved, left then right, so 100 frames take 200 floats.
        std::vector<float> samples(2 * 100);
        for (size_t i = 0; i < 100; ++i) samples[2 * i] = 0.5f, samples[2 * i + 1] = -0.5f;
        ASSERT_EQ(track->samples.push_from(samples), samples.size());
        if (finished) track->finish();
        f.send(AudioCommand::play_track(track));
        f.send(AudioCommand::play());

        auto out = f.callback(300);
        // Frame 99 is still early in the fade-in, with an envelope of 100/1200, so the sample is
        // about 0.04. Only its presence and its sign are checked.
        EXPECT_NE(out[2 * 99], 0.0f);
        EXPECT_LT(out[2 * 99 + 1], 0.0f);
        for (size_t i = 100; i < 300; ++i) ASSERT_EQ(out[2 * i], 0.0f) << "frames that did not arrive stay silent";
        EXPECT_TRUE(f.mixer.playing()) << "samples came in this callback";

        // The ring is now empty.
        out = f.callback(256);
        // Playback ends only when both hold: the ring is empty and the track is finished. An empty
        // ring alone means the decoder is behind, and the mixer has to wait.
        EXPECT_EQ(f.mixer.playing(), !finished);
        EXPECT_EQ(f.status->playing.load(), !finished);
        if (finished) continue;
        // 300 + 256 frames: the silent ones count too, in the first callback as well as in this
        // one.
        EXPECT_EQ(f.status->position.load(), 556u) << "a starving track still counts as playing";

        ASSERT_EQ(track->samples.push_from(samples), samples.size());
        out = f.callback(128);
        EXPECT_GT(out[0], 0.0f) << "it continues when samples arrive";
        // The second batch is again 100 frames long, so frame 100 is the first one past its end.
        EXPECT_EQ(out[2 * 100], 0.0f);
    }
}

TEST(Mixer, a_decoder_caught_mid_frame_never_swaps_left_and_right) {
    // The decoder pushes a frame's left sample, the callback runs, then the right one
    // arrives: the half frame waits, and every frame keeps its sides.
    for (bool finished : {false, true}) {
        SCOPED_TRACE(finished ? "the lone half is the last sample" : "the right half arrives later");
        MixerFixture f;
        auto track = std::make_shared<Track>(4096);
        std::vector<float> frames(2 * 200);
        for (size_t i = 0; i < 200; ++i) frames[2 * i] = 0.5f, frames[2 * i + 1] = -0.25f;
        // 101 samples are 50 whole frames and the left half of the 51st. Taking that lone sample
        // would put each later right sample on the left side.
        ASSERT_EQ(track->samples.push_from(std::span<const float>(frames.data(), 101)), 101u);
        if (finished) track->finish();
        f.send(AudioCommand::play_track(track));
        f.send(AudioCommand::play());

        auto out = f.callback(64);  // 50 whole frames; the 51st is half here
        for (size_t i = 0; i < 50; ++i) {
            ASSERT_GT(out[2 * i], 0.0f) << "frame " << i;
            ASSERT_LT(out[2 * i + 1], 0.0f) << "frame " << i;
        }
        for (size_t i = 50; i < 64; ++i) ASSERT_EQ(out[2 * i], 0.0f) << "frame " << i << " did not arrive whole";
        if (finished) {
            // A second callback is needed: the first one still had whole frames to play, while
            // this one finds nothing but the half.
            f.callback(16);
            EXPECT_FALSE(f.mixer.playing()) << "a lone sample after the end is no frame to wait for";
            continue;
        }
        // The rest starts with the missing right half, at index 101, and completes the 200 frames.
        // 150 of them are now waiting and the two callbacks take 128, so neither runs dry.
        ASSERT_EQ(track->samples.push_from(std::span<const float>(frames.data() + 101, 299)), 299u);
        for (int call = 0; call < 2; ++call) {
            out = f.callback(64);
            for (size_t i = 0; i < 64; ++i) {
                // The fade-in is still rising here, so exact values would depend on the frame.
                // Opposite signs are enough to expose a swap.
                ASSERT_GT(out[2 * i], 0.0f) << "call " << call << " frame " << i << " left";
                ASSERT_LT(out[2 * i + 1], 0.0f) << "call " << call << " frame " << i << " right";
            }
        }
    }
}

TEST(Mixer, a_six_channel_device_gets_left_on_even_and_right_on_odd_channels) {
    MixerFixture f;
    f.play_constant(0.25f, -0.5f);
    // The envelope must have reached 1.0 after 1,200 frames, otherwise the exact levels below
    // would not hold.
    f.callback(2000, 6);  // past the fade-in
    auto out = f.callback(64, 6);
    for (size_t frame = 0; frame < 64; ++frame)
        for (size_t c = 0; c < 6; ++c) ASSERT_FLOAT_EQ(out[frame * 6 + c], c % 2 == 0 ? 0.25f : -0.5f) << frame << "/" << c;

    // A mono device takes the left signal.
    auto mono = f.callback(8, 1);
    // A mix of both sides would give −0.125 here, so this also rules out averaging.
    for (float v : mono) EXPECT_FLOAT_EQ(v, 0.25f);
}

// 3000 = 1024 + 1024 + 952: a source is never asked here for more than 1,024 frames at once, and
// the remainder goes out as a shorter last chunk.
TEST(Mixer, a_3000_frame_callback_is_rendered_as_1024_1024_and_952) {
    MixerFixture f;
    ConstantSource* source = f.play_constant(0.1f, 0.1f);
    auto out = f.callback(3000);
    ASSERT_EQ(source->calls, 3u);
    EXPECT_EQ(source->chunk_sizes[0], 1024u);
    EXPECT_EQ(source->chunk_sizes[1], 1024u);
    EXPECT_EQ(source->chunk_sizes[2], 952u);
    EXPECT_EQ(f.status->frames.load(), 3000u);
    // Position equals the frame count because play was queued before the first callback, so no
    // frame passed while paused.
    EXPECT_EQ(f.status->position.load(), 3000u);
    EXPECT_EQ(f.analysis.consumer.available(), 3000u) << "every played frame goes to the analysis";
    for (float v : out) ASSERT_FALSE(std::isnan(v)) << "every sample is written";
}

TEST(Mixer, stream_chunks_reach_the_current_source) {
    MixerFixture f;
    ConstantSource* source = f.play_constant(0.0f, 0.0f);
    SampleChunk chunk;
    chunk.count = 40;
    ASSERT_TRUE(f.chunks.producer.push(chunk));
    chunk.count = 255;  // more than a chunk holds: only its 64 samples
    ASSERT_TRUE(f.chunks.producer.push(chunk));
    // The source and both chunks are all waiting when this single callback runs, so the total also
    // depends on commands being handled before chunks. In the other order the samples would find
    // no source.
    f.callback(16);
    // 40 + 64 = 104. The oversized count of 255 is cut to the chunk's capacity, which keeps the
    // source from reading past its end.
    EXPECT_EQ(source->accepted, 40u + SAMPLE_CHUNK_SAMPLES);
}

TEST(Mixer, stop_and_replacement_hand_sources_back_to_the_main_thread_for_freeing) {
    MixerFixture f;
    int drops = 0;
    std::thread::id dropped_on;
    f.send(AudioCommand::play_source(std::make_unique<ConstantSource>(0.5f, 0.5f, &drops, &dropped_on)));
    f.send(AudioCommand::play());
    auto track = std::make_shared<Track>(64);
    // A real second thread, so that dropped_on can tell the two sides apart. The main thread does
    // nothing but wait in join meanwhile, so pushing commands from in here doesn't give the ring
    // two producers at once.
    std::thread audio([&] {
        std::vector<float> out(2 * 256);
        f.mixer.output(out.data(), 256, 2, SampleFormat::F32);
        // Replaced by a track, then stopped: both go back, nothing is freed here.
        f.commands.producer.push(AudioCommand::play_track(track));
        f.commands.producer.push(AudioCommand::stop());
        f.mixer.output(out.data(), 256, 2, SampleFormat::F32);
    });
    audio.join();
    EXPECT_EQ(drops, 0) << "the audio thread freed a source";
    EXPECT_FALSE(f.mixer.playing());
    EXPECT_EQ(f.mixer.envelope(), 0.0f);
    // One entry for the replaced source and one for the stopped track.
    EXPECT_EQ(f.returned.consumer.available(), 2u);
    // One reference is the test's own, the other is held by the entry in the returned ring.
    EXPECT_EQ(track.use_count(), 2);
    // Each popped entry is destroyed right in the loop condition, on this thread, and that is what
    // frees the source and drops the track's reference.
    while (f.returned.consumer.pop()) {
    }
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(dropped_on, std::this_thread::get_id());
    EXPECT_EQ(track.use_count(), 1);
}

// --- conversions ---

TEST(SampleConversion, table) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float v;
        int16_t s16;
        uint16_t u16;
        int32_t s32;
    };
    // The scale is 2^15 or 2^31, with u16 shifted up by 32768: 0.5 gives 16384, 49152 and
    // 1073741824. 1.0 would give 32768, one more than s16 holds, so it saturates. Fractions are
    // cut off: 1.5 / 32768 gives 1 in s16 but 1.5 × 65536 = 98304 in s32. NaN becomes the middle
    // value, which is silence.
    const Case cases[] = {
        {0.0f, 0, 32768, 0},
        {1.0f, 32767, 65535, 2147483647},
        {-1.0f, -32768, 0, -2147483647 - 1},
        {0.5f, 16384, 49152, 1073741824},
        {-0.5f, -16384, 16384, -1073741824},
        {2.0f, 32767, 65535, 2147483647},
        {-2.0f, -32768, 0, -2147483647 - 1},
        {inf, 32767, 65535, 2147483647},
        {-inf, -32768, 0, -2147483647 - 1},
        {nan, 0, 32768, 0},
        {-1e-9f, 0, 32768, -2},     // toward zero: −0.0000328 and −2.147
        {0.99999f, 32767, 65535, 2147462144},
        {1.0f / 32768.0f * 1.5f, 1, 32769, 98304},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "v = " << c.v);
        EXPECT_EQ(to_s16(c.v), c.s16);
        EXPECT_EQ(to_u16(c.v), c.u16);
        EXPECT_EQ(to_s32(c.v), c.s32);
    }
    // Saturation at ±2^31 exactly: the largest float below 1.0 still fits.
    EXPECT_EQ(to_s32(std::nextafter(1.0f, 0.0f)), 2147483520);
    // The negative end needs no rounding down: −2^31 is itself an int32 value, unlike +2^31.
    EXPECT_EQ(to_s32(-1.0f), std::numeric_limits<int32_t>::min());
}

TEST(SampleConversion, every_format_is_written_by_the_callback) {
    // Left 0.5, right −1.0 after the fade-in.
    auto bytes_of = [](auto l, auto r) {
        // Both arguments must have the same type, as the size is taken from the left one. The
        // bytes are in the machine's own order, which is what the callback is compared with.
        std::vector<uint8_t> b(2 * sizeof(l));
        std::memcpy(b.data(), &l, sizeof l);
        std::memcpy(b.data() + sizeof l, &r, sizeof r);
        return b;
    };
    struct Expected {
        SampleFormat format;
        std::vector<uint8_t> frame;
    };
    const Expected table[] = {
        {SampleFormat::F32, bytes_of(0.5f, -1.0f)},
        {SampleFormat::S32, bytes_of(int32_t{1073741824}, int32_t{-2147483647 - 1})},
        {SampleFormat::S16, bytes_of(int16_t{16384}, int16_t{-32768})},
        {SampleFormat::U16, bytes_of(uint16_t{49152}, uint16_t{0})},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(static_cast<int>(e.format));
        MixerFixture f;
        f.play_constant(0.5f, -1.0f);
        // The 0xAB filler matches none of the expected frames, so a callback that stops short of
        // the end fails.
        std::vector<uint8_t> out(2000 * 2 * sample_bytes(e.format), 0xAB);
        f.mixer.output(out.data(), 2000, 2, e.format);
        // Only the last frame is compared: at frame 2,000 the envelope is at 1.0 and the samples
        // have their exact values.
        std::vector<uint8_t> last(out.end() - static_cast<std::ptrdiff_t>(e.frame.size()), out.end());
        EXPECT_EQ(last, e.frame);
    }
}

// --- the main-thread side ---

namespace {

// Hands out the same source whatever the rate, and notes the rate it was asked for, so a test can
// see both that prepare ran and with what.
class ConstantFactory final : public SourceFactory {
public:
    explicit ConstantFactory(float* rate_seen = nullptr) : rate_seen_(rate_seen) {}
    std::unique_ptr<Source> prepare(float sample_rate) override {
        if (rate_seen_) *rate_seen_ = sample_rate;
        return std::make_unique<ConstantSource>(0.5f, 0.5f);
    }

private:
    float* rate_seen_;
};

// With headless set no device is opened; once started, the state is Offline and each update
// renders as many frames as its frame time covers.
AudioSetup headless_setup() {
    AudioSetup s;
    s.enabled = true;
    s.headless = true;
    return s;
}

}  // namespace

TEST(AudioQueue, the_65th_command_is_refused_with_one_line_and_its_payload_released) {
    Audio audio(headless_setup());
    // No update runs in this test, so nothing empties the queue and exactly 64 commands fill it.
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(audio.play()) << i;
    int drops = 0;
    testing::internal::CaptureStderr();
    // The source is moved in, so on refusal the queue's side has to free it. drops is read before
    // any update, which shows that this happens within the call.
    bool accepted = audio.play_source(std::make_unique<ConstantSource>(0.0f, 0.0f, &drops));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(accepted);
    EXPECT_EQ(err, "[vesmarin-native] the audio command queue is full\n");
    EXPECT_EQ(drops, 1) << "the refused command's source is freed on the main thread";
}

TEST(AudioQueue, the_output_starts_on_activity_only_when_something_is_queued) {
    enum class Queued { Nothing, Factory, Volume, Source };
    struct Case {
        const char* name;
        bool enabled, activity;
        Queued queued;
        bool autoplay;
        AudioState expected;
    };
    const Case cases[] = {
        {"nothing queued (the toy)", true, true, Queued::Nothing, false, AudioState::NotStarted},
        {"no activity yet", true, false, Queued::Factory, true, AudioState::NotStarted},
        {"audio not enabled", false, true, Queued::Factory, true, AudioState::NotStarted},
        {"a factory with autoplay", true, true, Queued::Factory, true, AudioState::Offline},
        {"a factory alone", true, true, Queued::Factory, false, AudioState::Offline},
        {"only a volume change", true, true, Queued::Volume, false, AudioState::NotStarted},
        {"a source queued directly", true, true, Queued::Source, false, AudioState::Offline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSetup setup = headless_setup();
        setup.enabled = c.enabled;
        Audio audio(setup);
        // Zero is no valid rate, so it would show that prepare was not called.
        float rate_seen = 0.0f;
        switch (c.queued) {
            case Queued::Nothing: break;
            case Queued::Factory: audio.set_source(std::make_unique<ConstantFactory>(&rate_seen)); break;
            case Queued::Volume: audio.set_volume(0.5f, 0.0f); break;
            case Queued::Source: audio.play_source(std::make_unique<ConstantSource>(0.1f, 0.1f)); break;
        }
        audio.set_autoplay(c.autoplay);
        // Activity comes with the second update only. Starting on the first would give 2,400
        // frames; starting on the second gives 48000 / 60 = 800 there and 800 more in the third.
        for (int i = 0; i < 3; ++i) audio.update(1.0f / 60.0f, c.activity && i == 1);
        EXPECT_EQ(audio.state(), c.expected);
        if (c.expected == AudioState::Offline) {
            if (c.queued == Queued::Factory) {
                EXPECT_EQ(rate_seen, 48000.0f) << "prepared at the output's rate";
            }
            EXPECT_EQ(audio.status().frames.load(), 1600u) << "two frames of 800 after the start";
            // Frames advance even when nothing plays: without autoplay the output starts and
            // renders, but the source stays paused.
            EXPECT_EQ(audio.status().playing.load(), c.autoplay);
        }
    }
}

TEST(AudioOffline, a_headless_run_advances_position_and_analysis_from_the_frame_time) {
    Audio audio(headless_setup());
    audio.set_source(std::make_unique<ConstantFactory>());
    audio.set_autoplay(true);
    audio.update(1.0f / 60.0f, true);
    ASSERT_EQ(audio.state(), AudioState::Offline);
    // The update that starts the output also renders its own frame time, so no frame is lost at
    // the start.
    EXPECT_EQ(audio.status().position.load(), 800u);
    EXPECT_TRUE(audio.had_input());
    for (int i = 1; i < 60; ++i) audio.update(1.0f / 60.0f, false);
    // 60 updates of 800 frames make 48,000, exactly one second. A single frame is about 0.00002 s,
    // so the tolerance doesn't allow even one to be missing.
    EXPECT_NEAR(audio.position(), 1.0, 1e-9);
    EXPECT_GT(audio.spectrum()[0], -60.0f) << "a constant signal shows at 0 Hz";
    // Negative and NaN frame times render nothing.
    for (float dt : {-1.0f, std::numeric_limits<float>::quiet_NaN()}) audio.update(dt, false);
    // NaN needs its own case because every ordered comparison with it is false, so a plain test
    // for negative values would let it through.
    EXPECT_NEAR(audio.position(), 1.0, 1e-9);
    // A stalled or infinite frame time renders at most ten seconds, promptly.
    for (float dt : {1e6f, std::numeric_limits<float>::infinity()}) {
        // Read afresh for each value, so the limit is shown to apply to each update and not to the
        // run as a whole.
        double before = audio.position();
        audio.update(dt, false);
        EXPECT_NEAR(audio.position() - before, MAXIMUM_OFFLINE_SECONDS, 1e-9) << dt;
    }

    audio.stop();
    audio.update(1.0f / 60.0f, false);
    EXPECT_FALSE(audio.had_input());
    // Silence is minus infinity, not some low floor value, so code that reads the spectrum has to
    // cope with an infinite level.
    EXPECT_EQ(audio.spectrum()[0], -std::numeric_limits<float>::infinity());
}

TEST(AudioTracks, a_track_that_fails_to_decode_is_reported_once_and_let_go) {
    Audio audio(headless_setup());
    auto track = std::make_shared<Track>(256);
    ASSERT_TRUE(audio.play_track(track));
    audio.play();
    // The track has no samples yet and isn't finished, so it starves and stays current. The
    // failure therefore arrives while it is the one playing.
    audio.update(1.0f / 60.0f, true);
    ASSERT_EQ(audio.state(), AudioState::Offline);
    track->fail("bad header");
    testing::internal::CaptureStderr();
    audio.update(1.0f / 60.0f, false);
    // The second update would print the line again if the failure were not marked as reported.
    audio.update(1.0f / 60.0f, false);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[vesmarin-native] the track didn't decode: bad header\n");
    // The decoder's reason goes to stderr alone; the message is a fixed text without it.
    EXPECT_EQ(audio.message(), "Couldn't play that track.");
}
