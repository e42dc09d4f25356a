// CPU time of the audio path: one Audio::update while something plays (the Offline state,
// so the frame's 800 samples are mixed on this thread too, then the N = 2048 analysis),
// the analysis alone, one output callback of 1,024 stereo frames in float and 16-bit, and
// the update of a run that queues nothing (the toy's case). Thread CPU time, median and
// mean over the repetitions.
//
// The sine source computes a sine per frame, which is most of its callback's time; the
// constant source shows the mixer's own share.
//
//   bench-audio [repetitions]
#include "vesmarin/audio/audio.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <numbers>
#include <vector>

using namespace vesmarin;

namespace {

double thread_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void measure(const char* name, int repetitions, const std::function<void()>& work) {
    for (int i = 0; i < repetitions / 10 + 1; ++i) work();  // warm-up
    std::vector<double> times(static_cast<size_t>(repetitions));
    for (auto& t : times) {
        double start = thread_ns();
        work();
        t = thread_ns() - start;
    }
    double mean = 0.0;
    for (double t : times) mean += t;
    mean /= static_cast<double>(times.size());
    std::sort(times.begin(), times.end());
    std::printf("%-46s median %9.2f us   mean %9.2f us   (%d runs)\n", name, times[times.size() / 2] / 1000.0,
                mean / 1000.0, repetitions);
}

class Sine final : public Source {
public:
    explicit Sine(float rate) : step_(2.0 * std::numbers::pi * 440.0 / rate) {}
    void render(std::span<float> left, std::span<float> right) override {
        for (size_t i = 0; i < left.size(); ++i) {
            phase_ += step_;
            if (phase_ > 2.0 * std::numbers::pi) phase_ -= 2.0 * std::numbers::pi;
            left[i] = right[i] = static_cast<float>(0.5 * std::sin(phase_));
        }
    }

private:
    double step_;
    double phase_ = 0.0;
};

// What the mixer itself costs, without a source's own arithmetic.
class Constant final : public Source {
public:
    void render(std::span<float> left, std::span<float> right) override {
        std::fill(left.begin(), left.end(), 0.25f);
        std::fill(right.begin(), right.end(), -0.25f);
    }
};

class SineFactory final : public SourceFactory {
public:
    std::unique_ptr<Source> prepare(float rate) override { return std::make_unique<Sine>(rate); }
};

}  // namespace

int main(int argc, char** argv) {
    int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;

    {
        AudioSetup setup;
        setup.enabled = true;
        setup.headless = true;
        setup.fft_size = 2048;
        Audio audio(setup);
        audio.set_source(std::make_unique<SineFactory>());
        audio.set_autoplay(true);
        audio.update(1.0f / 60.0f, true);
        if (audio.state() != AudioState::Offline || !audio.had_input()) {
            std::fprintf(stderr, "bench-audio: the offline audio did not start playing\n");
            return 1;
        }
        measure("Audio::update, playing, N = 2048, dt 1/60", repetitions, [&] { audio.update(1.0f / 60.0f, false); });
    }
    {
        Analyser analyser(2048, 0.8f, 48000.0f);
        std::vector<float> samples(800);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(std::sin(0.05 * i));
        measure("analysis alone (feed 800 + analyse), N = 2048", repetitions, [&] {
            analyser.feed(samples);
            analyser.analyse(true, 48000.0f, 1.0f / 60.0f);
        });
    }
    struct Callback {
        const char* name;
        SampleFormat format;
        bool sine;
    };
    for (Callback c : {Callback{"callback, 1,024 stereo frames, sine, float", SampleFormat::F32, true},
                       Callback{"callback, 1,024 stereo frames, sine, 16-bit", SampleFormat::S16, true},
                       Callback{"callback, 1,024 stereo frames, constant, float", SampleFormat::F32, false}}) {
        SampleFormat format = c.format;
        auto status = std::make_shared<AudioStatus>();
        AudioRings rings;
        Mixer mixer(48000.0f, status, rings.mixer_ends());
        std::unique_ptr<Source> source;
        if (c.sine) source = std::make_unique<Sine>(48000.0f);
        else source = std::make_unique<Constant>();
        rings.commands.producer.push(AudioCommand::play_source(std::move(source)));
        rings.commands.producer.push(AudioCommand::play());
        std::vector<uint8_t> out(1024 * 2 * sample_bytes(format));
        std::vector<float> drained(ANALYSIS_RING_CAPACITY);
        // The drain stands for the main thread's, which empties the analysis ring each frame.
        measure(c.name, repetitions * 10, [&] {
                    mixer.output(out.data(), 1024, 2, format);
                    if (rings.analysis.consumer.available() > 60000) rings.analysis.consumer.pop_into(drained);
                });
    }
    {
        AudioSetup setup;
        setup.enabled = true;
        Audio audio(setup);
        measure("Audio::update, nothing queued (a window run)", repetitions * 10, [&] { audio.update(1.0f / 60.0f, true); });
        if (audio.state() != AudioState::NotStarted) {
            std::fprintf(stderr, "bench-audio: an output started with nothing queued\n");
            return 1;
        }
    }
    return 0;
}
