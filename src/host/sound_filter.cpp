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
    f.taps.assign(static_cast<size_t>(taps), 0.0);
    const double fc = LOWPASS_HZ / rate; // cycles per sample
    const int mid = taps / 2;
    double sum = 0;
    for (int n = 0; n < taps; n++) {
        double x = n - mid;
        double sinc = x == 0 ? 2 * fc : std::sin(2 * M_PI * fc * x) / (M_PI * x);
        double r = x / mid;
        double w =
            bessel_i0(KAISER_BETA * std::sqrt(std::max(0.0, 1 - r * r))) / bessel_i0(KAISER_BETA);
        f.taps[n] = sinc * w;
        sum += f.taps[n];
    }
    for (double& v : f.taps) v /= sum;
    f.history.assign(2 * static_cast<size_t>(taps), 0.0);
    f.pos = 0;
    // bilinear transform of the analogue first-order high-pass s / (s + w)
    double k = std::tan(M_PI * HIGHPASS_HZ / rate);
    f.hp_a0 = 1 / (1 + k);
    f.hp_b1 = (1 - k) / (1 + k);
    f.hp_x1 = f.hp_y1 = 0;
}

void sound_filter_run(SoundFilter& f, const float* in, size_t n, std::vector<float>& out) {
    const size_t n_taps = f.taps.size();
    out.reserve(out.size() + n);
    for (size_t i = 0; i < n; i++) {
        f.history[f.pos] = in[i];
        f.history[f.pos + n_taps] = in[i];
        f.pos = (f.pos + 1) % n_taps;
        const double* window = &f.history[f.pos]; // oldest first
        double lp = 0;
        for (size_t j = 0; j < n_taps; j++) lp += f.taps[j] * window[j];
        double hp = f.hp_a0 * (lp - f.hp_x1) + f.hp_b1 * f.hp_y1;
        if (std::fabs(hp) < 1e-30) hp = 0; // no denormals in the decay after a sound
        f.hp_x1 = lp;
        f.hp_y1 = hp;
        out.push_back(static_cast<float>(std::clamp(hp * HOST_AUDIO_GAIN, -1.0, 1.0)));
    }
}
