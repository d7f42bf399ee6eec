#include "host/audio_out.h"

#include <soxr.h>

#include "host/sound_filter.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int LOWPASS_TAPS = 255;
} // namespace

struct AudioOutState {
    soxr_t soxr = nullptr;
    double ratio;                 // host samples per input sample
    SoundFilter filter;           // low-pass, high-pass, gain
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
    sound_filter_init(s_->filter, HOST_AUDIO_RATE, LOWPASS_TAPS);
}

AudioOut::~AudioOut() {
    if (s_->soxr) soxr_delete(s_->soxr);
    delete s_;
}

void AudioOut::filter(const std::vector<float>& in, std::vector<float>& out) {
    sound_filter_run(s_->filter, in.data(), in.size(), out);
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
