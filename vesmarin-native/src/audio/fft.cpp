// The runtime's own radix-2 FFT: bit-reversal permutation, then butterflies stage by
// stage with the twiddles of each stage stored one after another.
#include "vesmarin/audio/analysis.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace vesmarin {

// Clamps before rounding up, so std::bit_ceil never sees a value beyond the upper limit. A request
// of 1000 inside the limits becomes 1024.
uint32_t fft_size(uint64_t request) {
    uint64_t clamped = std::clamp<uint64_t>(request, MINIMUM_FFT_SIZE, MAXIMUM_FFT_SIZE);
    return static_cast<uint32_t>(std::bit_ceil(clamped));
}

// Sizes 0 and 1 become 2, and 1000 becomes 1024 with bits_ 10. bits_ is computed from n_, so the
// class must declare n_ first.
Fft::Fft(uint32_t n) : n_(std::max<uint32_t>(std::bit_ceil(n), 2)), bits_(static_cast<uint32_t>(std::countr_zero(n_))) {
    // The stages need 1 + 2 + 4 + ... + n_/2 factors, n_ - 1 in all. For 8 points the stages start
    // at 0, 1 and 3, which is k / 2 - 1.
    twiddle_re_.resize(n_ - 1);
    twiddle_im_.resize(n_ - 1);
    for (uint32_t k = 2; k <= n_; k *= 2) {
        for (uint32_t j = 0; j < k / 2; ++j) {
            // In double, so the large sizes keep the table accurate to float precision.
            double angle = -2.0 * std::numbers::pi * j / k;
            twiddle_re_[k / 2 - 1 + j] = static_cast<float>(std::cos(angle));
            twiddle_im_[k / 2 - 1 + j] = static_cast<float>(std::sin(angle));
        }
    }
}

void Fft::forward(std::span<float> re, std::span<float> im) const {
    // Short buffers are left untouched; in longer ones only the first n_ values are transformed.
    if (re.size() < n_ || im.size() < n_) return;
    for (uint32_t i = 0; i < n_; ++i) {
        uint32_t r = 0;
        // With 3 bits, index 1 (001) becomes 4 (100).
        for (uint32_t b = 0, v = i; b < bits_; ++b, v >>= 1) r = (r << 1) | (v & 1);
        // Each pair is swapped once; without the test the second visit would undo it.
        if (i < r) {
            std::swap(re[i], re[r]);
            std::swap(im[i], im[r]);
        }
    }
    for (uint32_t k = 2; k <= n_; k *= 2) {
        const float* wr = twiddle_re_.data() + (k / 2 - 1);
        const float* wi = twiddle_im_.data() + (k / 2 - 1);
        uint32_t half = k / 2;
        for (uint32_t block = 0; block < n_; block += k) {
            for (uint32_t j = 0; j < half; ++j) {
                uint32_t a = block + j, b = a + half;
                float tr = wr[j] * re[b] - wi[j] * im[b];
                float ti = wr[j] * im[b] + wi[j] * re[b];
                // Element b is written first because it needs the old value of a.
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
}

}  // namespace vesmarin
