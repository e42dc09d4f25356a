// The analysis of what is played: the FFT against a direct DFT, a sine's level in the
// spectrum and its band, the narrow low bands, the beat pulse, the dt clamp and the
// FFT-size rule.
#include "vesmarin/audio/analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using namespace vesmarin;

TEST(Fft, matches_a_direct_dft_on_random_input) {
    std::mt19937 random(15);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (uint32_t n : {2u, 8u, 32u, 256u, 2048u}) {
        SCOPED_TRACE(testing::Message() << "N = " << n);
        std::vector<float> re(n), im(n);
        for (uint32_t i = 0; i < n; ++i) re[i] = value(random), im[i] = value(random);
        std::vector<std::complex<double>> expected(n);
        double largest = 0.0;
        for (uint32_t k = 0; k < n; ++k) {
            std::complex<double> sum = 0.0;
            for (uint32_t t = 0; t < n; ++t) {
                double a = -2.0 * std::numbers::pi * static_cast<double>((static_cast<uint64_t>(k) * t) % n) / n;
                sum += std::complex<double>(re[t], im[t]) * std::complex<double>(std::cos(a), std::sin(a));
            }
            expected[k] = sum;
            largest = std::max(largest, std::abs(sum));
        }
        Fft fft(n);
        fft.forward(re, im);
        double worst = 0.0;
        for (uint32_t k = 0; k < n; ++k) worst = std::max(worst, std::abs(std::complex<double>(re[k], im[k]) - expected[k]));
        EXPECT_LT(worst / largest, 1e-5);
    }
}

TEST(Fft, size_requests_round_up_to_a_power_of_two_within_32_and_32768) {
    struct Case {
        uint64_t request;
        uint32_t n;
    };
    for (Case c : {Case{1000, 1024}, Case{100000, 32768}, Case{10, 32}, Case{2048, 2048}, Case{2049, 4096}, Case{0, 32},
                   Case{32768, 32768}, Case{33, 64}, Case{UINT64_MAX, 32768}}) {
        EXPECT_EQ(fft_size(c.request), c.n) << c.request;
        EXPECT_EQ(Analyser(c.request, 0.8f, 48000.0f).spectrum().size(), c.n / 2) << c.request;
    }
    struct Smoothing {
        float requested, used;
    };
    for (Smoothing s : {Smoothing{0.5f, 0.5f}, Smoothing{std::numeric_limits<float>::quiet_NaN(), 0.8f},
                        Smoothing{std::numeric_limits<float>::infinity(), 0.8f}, Smoothing{2.0f, 1.0f}, Smoothing{-1.0f, 0.0f}})
        EXPECT_EQ(Analyser(2048, s.requested, 48000.0f).smoothing(), s.used) << s.requested;
}

namespace {

// Feeds a full-scale sine at the centre of `bin` for `frames` frames of dt.
void play_sine(Analyser& analyser, uint32_t bin, int frames, float dt = 1.0f / 60.0f, float rate = 48000.0f) {
    double step = 2.0 * std::numbers::pi * bin / analyser.size();
    static double phase = 0.0;
    std::vector<float> samples(static_cast<size_t>(rate * dt));
    for (int f = 0; f < frames; ++f) {
        for (float& s : samples) {
            s = static_cast<float>(std::sin(phase));
            phase += step;
        }
        analyser.feed(samples);
        analyser.analyse(true, rate, dt);
    }
}

}  // namespace

TEST(Analysis, a_full_scale_sine_at_a_bin_centre_settles_near_minus_13_5_db_and_level_1) {
    Analyser analyser(2048, 0.8f, 48000.0f);
    const uint32_t bin = 100;  // 2,343.75 Hz, in the band 2,249–3,329 Hz
    play_sine(analyser, bin, 40);
    float expected_db = 20.0f * std::log10(0.5f * 0.42f);  // 0.5 × mean of the Blackman window
    EXPECT_NEAR(analyser.spectrum()[bin], expected_db, 0.05f);
    EXPECT_NEAR(expected_db, -13.56f, 0.01f);
    EXPECT_LT(analyser.spectrum()[bin + 5], expected_db - 40.0f) << "the window keeps the sine in its bins";
    EXPECT_TRUE(analyser.had_input());
    const auto& levels = analyser.bands().levels();
    EXPECT_FLOAT_EQ(levels[11], 1.0f);
    for (size_t k = 0; k < 8; ++k) EXPECT_LT(levels[k], 0.2f) << k;
    EXPECT_GT(analyser.bands().mid(), 0.0f);
}

TEST(Analysis, the_smoothing_approaches_the_magnitude_frame_by_frame) {
    // With s = 0.8 each frame keeps 80 % of the previous value: after one frame 20 % of
    // the magnitude, after two 36 %.
    Analyser analyser(2048, 0.8f, 48000.0f);
    std::vector<float> sine(2048);
    for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 100 * i / 2048.0));
    analyser.feed(sine);
    float full = 0.5f * 0.42f;
    analyser.analyse(true, 48000.0f, 0.016f);
    EXPECT_NEAR(std::pow(10.0f, analyser.spectrum()[100] / 20.0f), 0.2f * full, 1e-4f);
    analyser.analyse(true, 48000.0f, 0.016f);
    EXPECT_NEAR(std::pow(10.0f, analyser.spectrum()[100] / 20.0f), 0.36f * full, 1e-4f);
}

TEST(Analysis, nothing_playing_reads_minus_infinity_and_zero_levels) {
    Analyser analyser(2048, 0.8f, 48000.0f);
    play_sine(analyser, 50, 10);
    for (int i = 0; i < 600; ++i) analyser.analyse(false, 48000.0f, 0.05f);  // 30 s: e^(−0.3·30) of the way left
    EXPECT_FALSE(analyser.had_input());
    for (float db : analyser.spectrum()) ASSERT_EQ(db, -std::numeric_limits<float>::infinity());
    for (float level : analyser.bands().levels()) EXPECT_EQ(level, 0.0f);
    for (float v : analyser.window()) ASSERT_EQ(v, 0.0f);
    EXPECT_NEAR(analyser.bands().ceiling(), 0.2f, 0.01f) << "the gain reference drifts back to 0.2";
    EXPECT_LT(analyser.bands().pulse(), 1e-6f);
}

TEST(Analysis, the_first_bands_at_48khz_and_2048_are_narrower_than_a_bin_and_interpolated) {
    BandAnalysis bands(48000.0f, 2048);
    const float bin_hz = 48000.0f / 2048.0f;  // 23.4 Hz
    EXPECT_LT(bands.bands()[0][1] - bands.bands()[0][0], 1.0f);
    EXPECT_LT(bands.bands()[1][1] - bands.bands()[1][0], 1.0f);
    EXPECT_GE(bands.bands()[2][1] - bands.bands()[2][0], 1.0f);
    EXPECT_NEAR(bands.bands()[0][0] * bin_hz, 30.0f, 1e-3f);
    EXPECT_NEAR(bands.bands()[15][1] * bin_hz, 16000.0f, 1e-2f);

    // Levels rising linearly over the first bins: an interpolated band reads the level at
    // its centre (a largest-bin rule would read a whole bin's level).
    std::vector<float> db(1024, -100.0f);
    for (size_t i = 0; i < 8; ++i) db[i] = -100.0f + 70.0f * static_cast<float>(i) / 8.0f;  // level i/8
    bands.update(db, 0.016f);
    auto centre = [&](size_t k) { return (bands.bands()[k][0] + bands.bands()[k][1]) * 0.5f - 0.5f; };
    float ceiling = bands.ceiling();
    EXPECT_NEAR(bands.levels()[0] * ceiling, centre(0) / 8.0f, 1e-5f);
    EXPECT_NEAR(bands.levels()[1] * ceiling, centre(1) / 8.0f, 1e-5f);
    // Band 2 (66–97 Hz, bins 2.8–4.2) takes its largest bin, bin 4.
    EXPECT_NEAR(bands.levels()[2] * ceiling, 4.0f / 8.0f, 1e-5f);
}

TEST(Analysis, a_loud_onset_raises_the_pulse_to_1_and_it_halves_every_tenth_of_a_second) {
    BandAnalysis bands(48000.0f, 2048);
    std::vector<float> quiet(1024, -100.0f), loud(1024, -30.0f);
    for (int i = 0; i < 20; ++i) bands.update(quiet, 0.05f);
    EXPECT_EQ(bands.pulse(), 0.0f);
    bands.update(loud, 0.05f);
    EXPECT_EQ(bands.pulse(), 1.0f);
    bands.update(loud, 0.05f);
    bands.update(loud, 0.05f);
    EXPECT_NEAR(bands.pulse(), 0.5f, 1e-5f);
    bands.update(loud, 0.05f);
    bands.update(loud, 0.05f);
    EXPECT_NEAR(bands.pulse(), 0.25f, 1e-5f);
    EXPECT_FLOAT_EQ(bands.loudness(), 1.0f);
    EXPECT_GT(bands.bass(), 0.5f);
    EXPECT_GT(bands.treble(), 0.5f);
}

TEST(Analysis, dt_above_50_ms_counts_as_50_ms) {
    // The same sequence of spectra with different frame times; only dt up to 0.05 counts.
    auto run = [](float dt) {
        BandAnalysis bands(48000.0f, 2048);
        std::vector<float> loud(1024, -30.0f), mid(1024, -60.0f), quiet(1024, -100.0f);
        for (const auto* db : {&quiet, &loud, &mid, &mid, &quiet, &loud, &quiet}) bands.update(*db, dt);
        return std::array<float, 6>{bands.pulse(), bands.loudness(), bands.ceiling(), bands.bass(), bands.flux_average(),
                                    bands.levels()[3]};
    };
    auto at_limit = run(0.05f);
    for (float dt : {0.06f, 0.5f, 10.0f, std::numeric_limits<float>::infinity()}) EXPECT_EQ(run(dt), at_limit) << dt;
    EXPECT_NE(run(0.04f), at_limit);
    // Negative and NaN frame times change nothing over time (t = 0).
    auto frozen = run(0.0f);
    EXPECT_EQ(run(-1.0f), frozen);
    EXPECT_EQ(run(std::numeric_limits<float>::quiet_NaN()), frozen);
}

TEST(Analysis, a_sample_rate_change_rebuilds_the_bands) {
    Analyser analyser(2048, 0.8f, 48000.0f);
    analyser.analyse(false, 48000.3f, 0.016f);
    EXPECT_EQ(analyser.bands().sample_rate(), 48000.0f) << "within half a hertz: kept";
    analyser.analyse(false, 44100.0f, 0.016f);
    EXPECT_EQ(analyser.bands().sample_rate(), 44100.0f);
    EXPECT_NEAR(analyser.bands().bands()[0][0], 30.0f / (44100.0f / 2048.0f), 1e-4f);
}

TEST(Analysis, the_transform_sees_the_history_oldest_first) {
    // A tone between bins, with a rising envelope, fed so that the history's write index
    // is mid-way: only the history unrolled oldest first gives the reference spectrum (a
    // bin-centred steady sine would look the same in any rotation).
    const uint32_t n = 256;
    Analyser analyser(n, 0.0f, 48000.0f);
    std::vector<float> signal(n + 77);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = static_cast<float>((0.2 + 0.8 * double(i) / double(signal.size())) *
                                       std::sin(2.0 * std::numbers::pi * 10.37 * double(i) / n));
    analyser.feed(std::span<const float>(signal.data(), 100));
    analyser.feed(std::span<const float>(signal.data() + 100, signal.size() - 100));
    analyser.analyse(true, 48000.0f, 0.016f);

    const std::span<const float> last(signal.data() + signal.size() - n, n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(analyser.window()[i], last[i]) << i;
    for (size_t k = 0; k < n / 2; ++k) {
        std::complex<double> sum = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double w = 0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / n) +
                             0.08 * std::cos(4.0 * std::numbers::pi * double(i) / n);
            sum += double(last[i]) * w * std::polar(1.0, -2.0 * std::numbers::pi * double(k * i) / n);
        }
        // Magnitudes, not decibels: far down the window's skirt float rounding moves dB.
        EXPECT_NEAR(std::pow(10.0, analyser.spectrum()[k] / 20.0), std::abs(sum) / n, 2e-6) << "bin " << k;
    }
}

namespace {

// The bin spectrum (48 kHz, N = 2048) with one bin inside band `band` at -30 dB (level 1)
// and the rest at -100 dB (level 0).
std::vector<float> one_band_loud(const BandAnalysis& bands, size_t band) {
    std::vector<float> db(1024, -100.0f);
    const auto [low, high] = bands.bands()[band];
    db[static_cast<size_t>((low + high) * 0.5f)] = -30.0f;
    return db;
}

}  // namespace

TEST(Analysis, bass_mid_and_treble_split_at_160_and_2500_hz_and_rise_faster_than_they_fall) {
    // The bands each side of a split (centres 121 | 179 Hz and 1,883 | 2,789 Hz), alone at
    // full level: the value of its range moves to the range's mean (4 bass, 7 mid and 5
    // treble bands), by 1 − e^(−30 t) rising and 1 − e^(−6 t) falling.
    enum Range { Bass, Mid, Treble };
    const struct {
        size_t band;
        Range range;
        size_t bands_in_range;
    } cases[] = {{3, Bass, 4}, {4, Mid, 7}, {10, Mid, 7}, {11, Treble, 5}};
    const float t = 0.05f;
    for (const auto& c : cases) {
        SCOPED_TRACE("band " + std::to_string(c.band));
        BandAnalysis bands(48000.0f, 2048);
        const float centre = (bands.bands()[c.band][0] + bands.bands()[c.band][1]) * 0.5f * 48000.0f / 2048.0f;
        EXPECT_TRUE(c.range == Bass ? centre < 160.0f : c.range == Mid ? centre >= 160.0f && centre < 2500.0f : centre >= 2500.0f)
            << centre;
        auto values = [&] { return std::array<float, 3>{bands.bass(), bands.mid(), bands.treble()}; };
        bands.update(one_band_loud(bands, c.band), t);
        ASSERT_FLOAT_EQ(bands.levels()[c.band], 1.0f);
        const float mean = 1.0f / float(c.bands_in_range);
        const float risen = mean * (1.0f - std::exp(-30.0f * t));
        for (int r = 0; r < 3; ++r) EXPECT_NEAR(values()[r], r == c.range ? risen : 0.0f, 1e-5f) << "range " << r;

        bands.update(std::vector<float>(1024, -100.0f), t);
        EXPECT_NEAR(values()[c.range], risen * std::exp(-6.0f * t), 1e-5f) << "falling";
    }
}

TEST(Analysis, a_beat_is_a_flux_above_1_8_times_its_average_plus_0_4) {
    // One band steady at full level sets the gain; a second band then rises by a flux
    // just above or just below the threshold: long after the first band's onset (an
    // average near 0) and soon after it (an average near 0.035, a threshold near 0.46).
    const struct {
        const char* name;
        int settle_frames;  // after the steady band's own onset: the average decays
        float over;         // the rise minus the threshold
        bool beat;
    } cases[] = {
        {"quiet average, just above", 400, 0.02f, true},
        {"quiet average, just below", 400, -0.02f, false},
        {"soon after an onset, just above", 4, 0.02f, true},
        {"soon after an onset, just below", 4, -0.02f, false},
    };
    const float t = 0.05f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BandAnalysis bands(48000.0f, 2048);
        std::vector<float> db(1024, -100.0f);
        db[200] = -30.0f;  // band 12: level 1, the ceiling
        bands.update(db, t);
        EXPECT_EQ(bands.pulse(), 1.0f) << "the steady band's own onset";
        for (int i = 0; i < c.settle_frames; ++i) bands.update(db, t);
        const float pulse_before = bands.pulse();
        const float threshold = 1.8f * bands.flux_average() + 0.4f;
        ASSERT_LT(threshold + c.over, 1.0f);
        db[118] = -100.0f + 70.0f * (threshold + c.over);  // band 11 rises to that level
        bands.update(db, t);
        if (c.beat)
            EXPECT_EQ(bands.pulse(), 1.0f);
        else
            EXPECT_NEAR(bands.pulse(), pulse_before * std::exp2(-t / 0.1f), 1e-6f);
    }
}
