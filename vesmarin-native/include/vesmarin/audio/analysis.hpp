// What the audio system hears in what it plays: a windowed FFT gives a smoothed spectrum
// in decibels, sixteen logarithmic bands give normalised levels under an automatic gain,
// and from these come bass, mid, treble, loudness and a decaying beat pulse.
//
// Everything here runs on the main thread, once per frame, on buffers allocated when it
// is built. The FFT runs only in frames in which something plays.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vesmarin {

inline constexpr uint32_t MINIMUM_FFT_SIZE = 32;
inline constexpr uint32_t MAXIMUM_FFT_SIZE = 32768;
inline constexpr size_t BAND_COUNT = 16;
inline constexpr size_t ANALYSIS_DRAIN_SAMPLES = 65536;

// The smallest power of two not below the request clamped to 32 … 32,768.
uint32_t fft_size(uint64_t request);
// A non-finite smoothing becomes 0.8; then clamped to 0 … 1.
float analysis_smoothing(float requested);

// The radix-2 transform of one size, with its twiddle table made once.
class Fft {
public:
    explicit Fft(uint32_t n);  // n: a power of two, at least 2
    uint32_t size() const { return n_; }
    // Forward, in place.
    void forward(std::span<float> real, std::span<float> imaginary) const;

private:
    uint32_t n_;
    uint32_t bits_;
    // Stage K's K/2 factors start at index K/2 − 1: N − 1 pairs in all.
    std::vector<float> twiddle_re_, twiddle_im_;
};

// The sixteen bands between 30 Hz and 16 kHz and everything derived from them.
class BandAnalysis {
public:
    BandAnalysis(float sample_rate, uint32_t n);
    // `db`: one value per bin (empty when nothing plays); dt is clamped to 0 … 0.05 s.
    void update(std::span<const float> db, float dt);

    float sample_rate() const { return sample_rate_; }
    // In bins: band k spans [low, high).
    const std::array<std::array<float, 2>, BAND_COUNT>& bands() const { return bands_; }
    const std::array<float, BAND_COUNT>& levels() const { return levels_; }
    float ceiling() const { return ceiling_; }
    float bass() const { return bass_; }
    float mid() const { return mid_; }
    float treble() const { return treble_; }
    float loudness() const { return loudness_; }
    float pulse() const { return pulse_; }
    float flux_average() const { return flux_average_; }

private:
    float sample_rate_;
    uint32_t n_;
    std::array<std::array<float, 2>, BAND_COUNT> bands_{};
    std::array<float, BAND_COUNT> levels_{};
    std::array<float, BAND_COUNT> previous_{};
    float ceiling_ = 0.2f;
    float bass_ = 0.0f, mid_ = 0.0f, treble_ = 0.0f;
    float loudness_ = 0.0f;
    float pulse_ = 0.0f;
    float flux_average_ = 0.0f;
};

// The per-frame analysis of the samples the mixer played (its mono copy).
class Analyser {
public:
    Analyser(uint64_t fft_size_request, float smoothing, float sample_rate);

    // Appends played samples to the history (oldest are overwritten).
    void feed(std::span<const float> samples);
    // One frame: the spectrum and bands when `playing`, the decay toward rest otherwise.
    void analyse(bool playing, float sample_rate, float dt);

    uint32_t size() const { return n_; }
    float smoothing() const { return smoothing_; }
    std::span<const float> spectrum() const { return spectrum_; }
    std::span<const float> window() const { return ordered_; }
    const BandAnalysis& bands() const { return bands_; }
    bool had_input() const { return had_input_; }

private:
    uint32_t n_;
    float smoothing_;
    std::vector<float> history_;
    size_t index_ = 0;
    std::vector<float> ordered_;
    std::vector<float> coefficients_;
    std::vector<float> real_, imaginary_;
    std::vector<float> smoothed_;
    std::vector<float> spectrum_;
    Fft fft_;
    BandAnalysis bands_;
    bool had_input_ = false;
};

}  // namespace vesmarin
