// Band levels, automatic gain, bass/mid/treble, loudness and the beat pulse, and the
// per-frame spectrum that feeds them.
#include "vesmarin/audio/analysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vesmarin {

namespace {

// Band edges in Hz: 30 Hz to 16 kHz, each edge the previous × (16000/30)^(1/16).
constexpr std::array<float, BAND_COUNT + 1> BAND_EDGES = {
    30.0f,     44.41797f, 65.76519f, 97.37187f, 144.16867f, 213.456f,   316.0427f,  467.9325f, 692.8203f,
    1025.789f, 1518.782f, 2248.707f, 3329.433f, 4929.555f,  7298.693f,  10806.44f,  15999.999f};

// −100 dB → 0, −30 dB → 1; −∞ and NaN → 0.
float level_of(float db) {
    float v = (db + 100.0f) / 70.0f;
    // The negated test also catches NaN, which fails every comparison. In between the scale is
    // linear: −65 dB gives 35 / 70 = 0.5.
    if (!(v > 0.0f)) return 0.0f;
    return std::min(v, 1.0f);
}

// The fraction of the way to a target that a smoothing of rate r covers in t seconds.
float approach(float r, float t) { return 1.0f - std::exp(r * t); }

}  // namespace

// At 1 the smoothed spectrum would never take in a new frame, at 0 it keeps nothing of the old
// one.
float analysis_smoothing(float requested) {
    if (!std::isfinite(requested)) return 0.8f;
    return std::clamp(requested, 0.0f, 1.0f);
}

BandAnalysis::BandAnalysis(float sample_rate, uint32_t n) : sample_rate_(sample_rate), n_(n) {
    float hz_per_bin = sample_rate / static_cast<float>(n);
    // Edges are kept as fractional bins: at 48000 Hz and n = 2048 a bin is 23.44 Hz wide, so the
    // first band runs from 1.28 to 1.90.
    for (size_t k = 0; k < BAND_COUNT; ++k) bands_[k] = {BAND_EDGES[k] / hz_per_bin, BAND_EDGES[k + 1] / hz_per_bin};
}

void BandAnalysis::update(std::span<const float> db, float dt) {
    // The cap keeps a long stall from finishing every decay in a single frame.
    float t = dt > 0.0f ? std::min(dt, 0.05f) : 0.0f;  // NaN counts as 0
    size_t n = db.size();
    std::array<float, BAND_COUNT> raw{};
    for (size_t k = 0; k < BAND_COUNT; ++k) {
        float low = bands_[k][0], high = bands_[k][1];
        if (n == 0) {
            raw[k] = 0.0f;
        } else if (high - low < 1.0f) {
            // Narrower than a bin: interpolate between the two bins around its centre.
            float c = (high + low) * 0.5f - 0.5f;
            // Clamped before the cast, since a negative float has no size_t value and a band past
            // the spectrum must read its last bin. For the band 1.28 to 1.90, c is 1.09: bin 1
            // with 9% of bin 2 mixed in.
            size_t m = static_cast<size_t>(std::min<double>(std::max<double>(std::floor(c), 0.0), static_cast<double>(n - 1)));
            float lm = level_of(db[m]);
            float ln = level_of(db[std::min(m + 1, n - 1)]);
            raw[k] = lm + (ln - lm) * std::clamp(c - static_cast<float>(m), 0.0f, 1.0f);
        } else {
            size_t first = static_cast<size_t>(std::max(std::floor(low), 0.0f));
            // A band wholly above the spectrum gets end <= first, so the loop is skipped and its
            // level stays 0.
            size_t end = static_cast<size_t>(std::min<double>(std::ceil(high), static_cast<double>(n)));
            float best = 0.0f;
            for (size_t i = first; i < end; ++i) best = std::max(best, level_of(db[i]));
            raw[k] = best;
        }
    }

    // Automatic gain: the ceiling jumps to a louder peak at once and sinks slowly, by about 26% of
    // the gap per second. It sinks towards 0.2 at the lowest, so near silence isn't blown up to
    // full scale.
    float peak = 0.0f;
    for (float v : raw) peak = std::max(peak, v);
    if (peak > ceiling_) {
        ceiling_ = peak;
    } else {
        ceiling_ += (std::max(peak, 0.2f) - ceiling_) * approach(-0.3f, t);
    }

    std::array<float, BAND_COUNT> normalised{};
    float flux = 0.0f;
    float sum = 0.0f;
    float bass = 0.0f, mid = 0.0f, treble = 0.0f;
    int bass_n = 0, mid_n = 0, treble_n = 0;
    float hz_per_bin = sample_rate_ / static_cast<float>(n_);
    for (size_t k = 0; k < BAND_COUNT; ++k) {
        normalised[k] = std::clamp(raw[k] / std::max(ceiling_, 0.05f), 0.0f, 1.0f);
        // Only rises count towards the flux, so a note dying away can't trigger a beat.
        flux += std::max(0.0f, normalised[k] - previous_[k]);
        sum += normalised[k];
        // Bands are sorted by their centre: 4 fall in bass, 7 in mid and 5 in treble.
        float centre = (bands_[k][0] + bands_[k][1]) * 0.5f * hz_per_bin;
        if (centre >= 0.0f && centre < 160.0f) {
            bass += normalised[k];
            bass_n += 1;
        } else if (centre >= 160.0f && centre < 2500.0f) {
            mid += normalised[k];
            mid_n += 1;
        } else if (centre >= 2500.0f) {
            treble += normalised[k];
            treble_n += 1;
        }
    }
    // Quick to rise, slow to fall: in 16 ms a value covers about 38% of the way up but only 9% of
    // the way down.
    auto follow = [t](float& v, float m) { v += (m - v) * approach(m > v ? -30.0f : -6.0f, t); };
    follow(bass_, bass_n ? bass / static_cast<float>(bass_n) : 0.0f);
    follow(mid_, mid_n ? mid / static_cast<float>(mid_n) : 0.0f);
    follow(treble_, treble_n ? treble / static_cast<float>(treble_n) : 0.0f);

    float mean = sum / static_cast<float>(BAND_COUNT);
    if (mean > loudness_) {
        loudness_ = mean;
    } else {
        loudness_ += (mean - loudness_) * approach(-2.0f, t);
    }

    // The pulse halves every 0.1 s until the next beat sets it back to 1.
    pulse_ *= std::exp2(-t / 0.1f);
    // Compared with the average before this frame's flux joins it, so an onset doesn't raise its
    // own threshold. With an average of 0.5 the flux must exceed 1.3.
    if (flux > 1.8f * flux_average_ + 0.4f) pulse_ = 1.0f;
    flux_average_ += (flux - flux_average_) * approach(-0.8333333f, t);

    // Must come after the flux sum, which needs the last frame's levels.
    previous_ = normalised;
    levels_ = normalised;
}

Analyser::Analyser(uint64_t fft_size_request, float smoothing, float sample_rate)
    : n_(fft_size(fft_size_request)),
      smoothing_(analysis_smoothing(smoothing)),
      history_(n_, 0.0f),
      ordered_(n_, 0.0f),
      coefficients_(n_),
      real_(n_),
      imaginary_(n_),
      smoothed_(n_ / 2, 0.0f),
      spectrum_(n_ / 2, -std::numeric_limits<float>::infinity()),
      fft_(n_),
      bands_(sample_rate, n_) {
    // Blackman, periodic form.
    for (uint32_t i = 0; i < n_; ++i) {
        double x = 2.0 * std::numbers::pi * i / n_;
        coefficients_[i] = static_cast<float>(0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2.0 * x));
    }
}

// Writes into a ring: index_ is the next slot to overwrite and so also the oldest sample.
void Analyser::feed(std::span<const float> samples) {
    for (float s : samples) {
        history_[index_] = s;
        index_ = index_ + 1 == n_ ? 0 : index_ + 1;
    }
}

void Analyser::analyse(bool playing, float sample_rate, float dt) {
    // A new rate moves every band edge in bins; replacing the object also restarts the gain, the
    // followers and the beat average.
    if (std::fabs(sample_rate - bands_.sample_rate()) > 0.5f) bands_ = BandAnalysis(sample_rate, n_);
    if (!playing) {
        // An empty spectrum gives zero levels while bass, mid, treble, loudness and pulse fade out
        // over the next frames.
        bands_.update({}, dt);
        std::fill(spectrum_.begin(), spectrum_.end(), -std::numeric_limits<float>::infinity());
        std::fill(ordered_.begin(), ordered_.end(), 0.0f);
        had_input_ = false;
        return;
    }
    // Unrolls the ring, oldest sample first: with n_ = 8 and index_ = 3, slots 3 to 7 come first
    // and slots 0 to 2 follow from position 5.
    std::copy(history_.begin() + static_cast<std::ptrdiff_t>(index_), history_.end(), ordered_.begin());
    std::copy(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(index_),
              ordered_.begin() + static_cast<std::ptrdiff_t>(n_ - index_));
    for (uint32_t i = 0; i < n_; ++i) {
        real_[i] = ordered_[i] * coefficients_[i];
        imaginary_[i] = 0.0f;
    }
    fft_.forward(real_, imaginary_);
    float s = smoothing_;
    float inverse_n = 1.0f / static_cast<float>(n_);
    for (uint32_t k = 0; k < n_ / 2; ++k) {
        float m = std::hypot(real_[k], imaginary_[k]) * inverse_n;
        // Smooths the magnitudes before the decibel conversion; with s = 0.8 a new frame counts
        // for a fifth.
        smoothed_[k] = (1.0f - s) * m + s * smoothed_[k];
        // The floor keeps log10 away from zero; it equals −240 dB, far below the −100 dB where
        // levels begin.
        spectrum_[k] = 20.0f * std::log10(std::max(smoothed_[k], 1e-12f));
    }
    bands_.update(spectrum_, dt);
    had_input_ = true;
}

}  // namespace vesmarin
