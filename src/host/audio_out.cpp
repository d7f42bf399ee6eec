#include "host/audio_out.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int LOWPASS_TAPS = 255;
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

// Windowed-sinc low-pass taps, normalised to unit gain at DC.
std::vector<double> lowpass_taps() {
    std::vector<double> h(LOWPASS_TAPS);
    const double fc = LOWPASS_HZ / HOST_AUDIO_RATE; // cycles per sample
    const int mid = LOWPASS_TAPS / 2;
    double sum = 0;
    for (int n = 0; n < LOWPASS_TAPS; n++) {
        double x = n - mid;
        double sinc = x == 0 ? 2 * fc : std::sin(2 * M_PI * fc * x) / (M_PI * x);
        double r = x / mid;
        double w =
            bessel_i0(KAISER_BETA * std::sqrt(std::max(0.0, 1 - r * r))) / bessel_i0(KAISER_BETA);
        h[n] = sinc * w;
        sum += h[n];
    }
    for (double& v : h) v /= sum;
    return h;
}

} // namespace

struct AudioOutState {
    soxr_t soxr = nullptr;
    double ratio;                // host samples per input sample
    std::vector<double> taps;    // low-pass
    std::vector<double> history; // the last LOWPASS_TAPS inputs, twice over for a flat window
    size_t pos = 0;              // where the next input goes in history
    double hp_a0, hp_b1;         // high-pass: y = a0 (x - x1) + b1 y1
    double hp_x1 = 0, hp_y1 = 0;
    std::vector<float> resampled; // scratch
};

AudioOut::AudioOut(double in_rate) : s_(new AudioOutState) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t rt = soxr_runtime_spec(1); // one thread: the same output every run
    soxr_error_t err = nullptr;
    s_->soxr = soxr_create(in_rate, HOST_AUDIO_RATE, 1, &err, &io, &q, &rt);
    if (err) {
        error_ = err;
        s_->soxr = nullptr;
    }
    s_->ratio = HOST_AUDIO_RATE / in_rate;
    s_->taps = lowpass_taps();
    s_->history.assign(2 * LOWPASS_TAPS, 0.0);
    // bilinear transform of the analogue first-order high-pass s / (s + w)
    double k = std::tan(M_PI * HIGHPASS_HZ / HOST_AUDIO_RATE);
    s_->hp_a0 = 1 / (1 + k);
    s_->hp_b1 = (1 - k) / (1 + k);
}

AudioOut::~AudioOut() {
    if (s_->soxr) soxr_delete(s_->soxr);
    delete s_;
}

void AudioOut::filter(const std::vector<float>& in, std::vector<float>& out) {
    AudioOutState& s = *s_;
    const size_t n_taps = LOWPASS_TAPS;
    out.reserve(out.size() + in.size());
    for (float x : in) {
        // the history is kept twice, so the window of the last n_taps inputs is contiguous
        s.history[s.pos] = x;
        s.history[s.pos + n_taps] = x;
        s.pos = (s.pos + 1) % n_taps;
        const double* window = &s.history[s.pos]; // oldest first
        double lp = 0;
        for (size_t i = 0; i < n_taps; i++) lp += s.taps[i] * window[i];
        double hp = s.hp_a0 * (lp - s.hp_x1) + s.hp_b1 * s.hp_y1;
        if (std::fabs(hp) < 1e-30) hp = 0; // no denormals in the decay after a sound
        s.hp_x1 = lp;
        s.hp_y1 = hp;
        double y = std::clamp(hp * HOST_AUDIO_GAIN, -1.0, 1.0);
        out.push_back(static_cast<float>(y));
    }
}

bool AudioOut::process(const float* in, size_t n, std::vector<float>& out) {
    if (!s_->soxr) return false;
    std::vector<float>& r = s_->resampled;
    size_t done = 0;
    while (done < n) {
        size_t room = static_cast<size_t>((n - done) * s_->ratio) + 64;
        r.resize(room);
        size_t used = 0, made = 0;
        soxr_error_t err =
            soxr_process(s_->soxr, in + done, n - done, &used, r.data(), room, &made);
        if (err) {
            error_ = err;
            return false;
        }
        r.resize(made);
        filter(r, out);
        done += used;
        if (!used && !made) break;
    }
    return true;
}

bool AudioOut::flush(std::vector<float>& out) {
    if (!s_->soxr) return false;
    std::vector<float>& r = s_->resampled;
    for (;;) {
        r.resize(4096);
        size_t made = 0;
        soxr_error_t err = soxr_process(s_->soxr, nullptr, 0, nullptr, r.data(), r.size(), &made);
        if (err) {
            error_ = err;
            return false;
        }
        r.resize(made);
        filter(r, out);
        if (!made) break;
    }
    // and the low-pass's own delay: half its length in zeros
    r.assign(LOWPASS_TAPS / 2, 0.0f);
    filter(r, out);
    return true;
}

void audio_to_int16(const std::vector<float>& in, std::vector<int16_t>& out) {
    out.reserve(out.size() + in.size());
    for (float x : in) {
        double v = std::clamp(static_cast<double>(x), -1.0, 1.0) * 32767.0;
        out.push_back(static_cast<int16_t>(std::lround(v)));
    }
}
