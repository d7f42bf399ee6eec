#include "host/sound_filter.h"

#include <algorithm>
#include <cmath>

#include "host/audio_out.h"

namespace {

constexpr double LOWPASS_HZ = 4300;   // -6 dB point
constexpr double KAISER_BETA = 7.857; // 0.1102 (80 - 8.7): 80 dB stop band
constexpr double HIGHPASS_HZ = 20;

// Zeroth-order modified Bessel function of the first kind, by its power series.
double bessel_i0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 50; k++) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

} // namespace

void sound_filter_init(SoundFilter& f, double rate, int taps) {
    std::vector<double> h(static_cast<size_t>(taps), 0.0);
    const double fc = LOWPASS_HZ / rate; // cycles per sample
    const int mid = taps / 2;
    double sum = 0;
    for (int n = 0; n < taps; n++) {
        double x = n - mid;
        double sinc = x == 0 ? 2 * fc : std::sin(2 * M_PI * fc * x) / (M_PI * x);
        double r = x / mid;
        double w =
            bessel_i0(KAISER_BETA * std::sqrt(std::max(0.0, 1 - r * r))) / bessel_i0(KAISER_BETA);
        h[n] = sinc * w;
        sum += h[n];
    }
    f.taps.resize(h.size());
    for (size_t n = 0; n < h.size(); n++) f.taps[n] = static_cast<float>(h[n] / sum);
    f.window.assign(static_cast<size_t>(taps) - 1, 0.0f);
    // bilinear transform of the analogue first-order high-pass s / (s + w)
    double k = std::tan(M_PI * HIGHPASS_HZ / rate);
    f.hp_a0 = 1 / (1 + k);
    f.hp_b1 = (1 - k) / (1 + k);
    f.hp_x1 = f.hp_y1 = 0;
}

namespace {

constexpr size_t LANES = 32; // outputs worked out together

// On x86-64 the block loop comes in a baseline and an AVX2 version, chosen at load time;
// without fused multiply-adds both give the same sums.
#if defined(__x86_64__) && defined(__GNUC__)
#define QF_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QF_VECTOR_CLONES
#endif

// out[i] = sum over j of taps[j] x window[i + j], for i below n; the sums in tap order.
QF_VECTOR_CLONES void lowpass_block(const float* taps, size_t n_taps, const float* window, size_t n,
                                    float* out) {
    size_t i = 0;
    for (; i + LANES <= n; i += LANES) {
        float acc[LANES] = {};
        for (size_t j = 0; j < n_taps; j++) {
            const float h = taps[j];
            const float* x = window + i + j;
            for (size_t k = 0; k < LANES; k++) acc[k] += h * x[k];
        }
        for (size_t k = 0; k < LANES; k++) out[i + k] = acc[k];
    }
    for (; i < n; i++) {
        float acc = 0;
        for (size_t j = 0; j < n_taps; j++) acc += taps[j] * window[i + j];
        out[i] = acc;
    }
}

} // namespace

void sound_filter_run(SoundFilter& f, const float* in, size_t n, std::vector<float>& out) {
    const size_t n_taps = f.taps.size();
    f.window.insert(f.window.end(), in, in + n);
    f.lp.resize(n);
    lowpass_block(f.taps.data(), n_taps, f.window.data(), n, f.lp.data());
    f.window.erase(f.window.begin(), f.window.begin() + static_cast<long>(n));
    out.reserve(out.size() + n);
    for (size_t i = 0; i < n; i++) {
        double lp = f.lp[i];
        double hp = f.hp_a0 * (lp - f.hp_x1) + f.hp_b1 * f.hp_y1;
        if (std::fabs(hp) < 1e-30) hp = 0; // no denormals in the decay after a sound
        f.hp_x1 = lp;
        f.hp_y1 = hp;
        out.push_back(static_cast<float>(std::clamp(hp * HOST_AUDIO_GAIN, -1.0, 1.0)));
    }
}
