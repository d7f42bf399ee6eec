#include "host/web/web_sound.h"

#include <algorithm>
#include <cmath>

#include "host/audio_out.h"

namespace {

constexpr double LOWPASS_HZ = 4300;
constexpr double KAISER_BETA = 7.857;
constexpr double HIGHPASS_HZ = 20;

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

WebSound::WebSound(double rate) : taps_(WEB_SOUND_TAPS), history_(2 * WEB_SOUND_TAPS, 0.0) {
    const double fc = LOWPASS_HZ / rate;
    const int mid = WEB_SOUND_TAPS / 2;
    double sum = 0;
    for (int n = 0; n < WEB_SOUND_TAPS; n++) {
        double x = n - mid;
        double sinc = x == 0 ? 2 * fc : std::sin(2 * M_PI * fc * x) / (M_PI * x);
        double r = x / mid;
        double w = bessel_i0(KAISER_BETA * std::sqrt(std::max(0.0, 1 - r * r))) / bessel_i0(KAISER_BETA);
        taps_[n] = sinc * w;
        sum += taps_[n];
    }
    for (double& v : taps_) v /= sum;
    double k = std::tan(M_PI * HIGHPASS_HZ / rate);
    hp_a0_ = 1 / (1 + k);
    hp_b1_ = (1 - k) / (1 + k);
}

void WebSound::process(const float* in, size_t n, std::vector<float>& out) {
    const size_t n_taps = WEB_SOUND_TAPS;
    out.reserve(out.size() + n);
    for (size_t i = 0; i < n; i++) {
        history_[pos_] = in[i];
        history_[pos_ + n_taps] = in[i];
        pos_ = (pos_ + 1) % n_taps;
        const double* window = &history_[pos_]; // oldest first
        double lp = 0;
        for (size_t j = 0; j < n_taps; j++) lp += taps_[j] * window[j];
        double hp = hp_a0_ * (lp - hp_x1_) + hp_b1_ * hp_y1_;
        if (std::fabs(hp) < 1e-30) hp = 0;
        hp_x1_ = lp;
        hp_y1_ = hp;
        out.push_back(static_cast<float>(std::clamp(hp * HOST_AUDIO_GAIN, -1.0, 1.0)));
    }
}
