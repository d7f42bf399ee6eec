#include "host/sound/audio_out.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/sound/resampler.h"
#include "host/sound/sound_filter.h"
#include "pc/audio.h"

namespace {
constexpr int LOWPASS_TAPS = 255;
} // namespace

struct AudioOutState {
    Resampler resampler;
    SoundFilter filter;           // low-pass, high-pass, gain
    std::vector<float> resampled; // scratch
};

AudioOut::AudioOut(double in_rate, SoundFilterForm form) : s_(new AudioOutState) {
    // rates in steps of 1 / AUDIO_RATE_DEN Hz, the machine's among them, are exact
    uint64_t num = static_cast<uint64_t>(std::llround(in_rate * AUDIO_RATE_DEN));
    resampler_init(s_->resampler, num, AUDIO_RATE_DEN, HOST_AUDIO_RATE);
    sound_filter_init(s_->filter, HOST_AUDIO_RATE, LOWPASS_TAPS, form);
}

AudioOut::~AudioOut() {
    delete s_;
}

void AudioOut::process(const float* in, size_t n, std::vector<float>& out) {
    std::vector<float>& r = s_->resampled;
    r.clear();
    resample(in, n, r);
    filter(r.data(), r.size(), out);
}

void AudioOut::flush(std::vector<float>& out) {
    std::vector<float>& r = s_->resampled;
    r.clear();
    resample_flush(r);
    filter(r.data(), r.size(), out);
    filter_flush(out);
}

void AudioOut::resample(const float* in, size_t n, std::vector<float>& mid) {
    resampler_run(s_->resampler, in, n, mid);
}

void AudioOut::resample_flush(std::vector<float>& mid) {
    resampler_finish(s_->resampler, mid);
    // and the low-pass's own delay: half its length in zeros
    mid.insert(mid.end(), LOWPASS_TAPS / 2, 0.0f);
}

void AudioOut::filter(const float* mid, size_t n, std::vector<float>& out) {
    sound_filter_run(s_->filter, mid, n, out);
}

void AudioOut::filter_flush(std::vector<float>& out) {
    sound_filter_finish(s_->filter, out);
}

namespace {

// Four samples at a time, as GCC and Clang's vector extension (the compiler does not
// vectorise the limits of a scalar loop by itself).
typedef float F4 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));
typedef int32_t I4 __attribute__((vector_size(16)));
typedef int16_t S4 __attribute__((vector_size(8)));

// On x86-64 in a baseline and an AVX2 version, chosen at load time.
#if defined(__x86_64__) && defined(__GNUC__)
#define QF_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QF_VECTOR_CLONES
#endif

// to nearest, halves away from zero, as std::lround (the product is exact in double)
QF_VECTOR_CLONES void to_int16(const float* in, size_t n, int16_t* y) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        F4 x;
        std::memcpy(&x, in + i, sizeof x);
        const F4 lo = {-1, -1, -1, -1}, hi = {1, 1, 1, 1};
        x = x < lo ? lo : x;
        x = x > hi ? hi : x;
        D4 v = __builtin_convertvector(x, D4) * 32767.0;
        const D4 minus = {-0.5, -0.5, -0.5, -0.5}, plus = {0.5, 0.5, 0.5, 0.5};
        I4 k = __builtin_convertvector(v + (v < 0 ? minus : plus), I4);
        S4 pcm = __builtin_convertvector(k, S4);
        std::memcpy(y + i, &pcm, sizeof pcm);
    }
    for (; i < n; i++) {
        double v = std::clamp(static_cast<double>(in[i]), -1.0, 1.0) * 32767.0;
        y[i] = static_cast<int16_t>(v + (v < 0 ? -0.5 : 0.5));
    }
}

} // namespace

void audio_to_int16(const std::vector<float>& in, std::vector<int16_t>& out) {
    const size_t at = out.size();
    out.resize(at + in.size());
    to_int16(in.data(), in.size(), out.data() + at);
}
