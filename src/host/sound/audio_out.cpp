#include "host/sound/audio_out.h"

#include <algorithm>
#include <cmath>

#include "host/sound/resampler.h"
#include "host/sound/sound_filter.h"
#include "host/sound/sound_vectors.h"
#include "pc/audio.h"

namespace {

// The converter's -6 dB point: flat to 4 kHz, its stop band from 7.5 kHz.
constexpr double CONVERTER_HZ = 5650;
// Output k needs the converter's taps up to 8 quarter-rate samples after its time, and
// each of those the stream up to SOUND_FILTER_REACH samples after its own: so many stream
// samples after the output's time, which the delay covers.
constexpr int REACH = 4 * 8 + SOUND_FILTER_REACH + 1;
static_assert(HOST_AUDIO_DELAY * AUDIO_RATE / HOST_AUDIO_RATE >= REACH);

// Input samples a piece (82 ms): 16 KB of output, 4 KB at the quarter rate.
constexpr size_t CHUNK = 4096;

} // namespace

struct AudioOutState {
    SoundFilter filter;
    Resampler resampler;
    uint64_t in_num = 0;        // the input rate in 1 / AUDIO_RATE_DEN Hz
    uint64_t taken = 0;         // input samples given
    bool ended = false;         // flushed
    std::vector<float> quarter; // scratch: the filters' output
};

AudioOut::AudioOut(double in_rate) : s_(new AudioOutState) {
    // rates in steps of 1 / AUDIO_RATE_DEN Hz, the machine's among them, are exact
    s_->in_num = static_cast<uint64_t>(std::llround(in_rate * AUDIO_RATE_DEN));
    sound_filter_init(s_->filter, static_cast<double>(s_->in_num) / AUDIO_RATE_DEN,
                      HOST_AUDIO_GAIN);
    // output 0 at the stream's start, which is the filters' output's SOUND_FILTER_BEFORE
    resampler_init(s_->resampler, s_->in_num, 4 * AUDIO_RATE_DEN, HOST_AUDIO_RATE, CONVERTER_HZ,
                   SOUND_FILTER_BEFORE);
}

AudioOut::~AudioOut() {
    delete s_;
}

void AudioOut::process(const float* in, size_t n, std::vector<float>& out) {
    if (s_->ended) return;
    s_->taken += n;
    // in pieces whose samples at every stage stay in the processor's nearest caches
    for (size_t done = 0; done < n; done += CHUNK) {
        std::vector<float>& q = s_->quarter;
        q.clear();
        sound_filter_run(s_->filter, in + done, std::min(CHUNK, n - done), q);
        resampler_run(s_->resampler, q.data(), q.size(), out);
    }
}

void AudioOut::flush(std::vector<float>& out) {
    if (s_->ended) return;
    // output k is due while its time, k / 48000 s, is before the stream's end
    const uint64_t per = AUDIO_RATE_DEN * HOST_AUDIO_RATE;
    const uint64_t end = (s_->taken * per + s_->in_num - 1) / s_->in_num;
    const std::vector<float> zeros(4 * REACH, 0.0f);
    std::vector<float>& q = s_->quarter;
    while (s_->resampler.made < end) {
        q.clear();
        sound_filter_run(s_->filter, zeros.data(), zeros.size(), q);
        resampler_run(s_->resampler, q.data(), q.size(), out, end);
    }
    s_->ended = true;
}

namespace {

// Eight samples at a time (the compiler does not vectorise the limits of a scalar loop by
// itself), in doubles, where each product is exact.
typedef double D8 __attribute__((vector_size(64)));
typedef int16_t S8 __attribute__((vector_size(16)));

// to nearest, halves away from zero, as std::lround (the product is exact in double)
QF_VECTOR_CLONES void to_int16(const float* in, size_t n, int16_t* y) {
    size_t i = 0;
    const V8 lo = V8{} - 1.0f, hi = V8{} + 1.0f;
    const D8 minus = D8{} - 0.5, plus = D8{} + 0.5;
    for (; i + 8 <= n; i += 8) {
        V8 x;
        load8(x, in + i);
        x = x < lo ? lo : x;
        x = x > hi ? hi : x;
        D8 v = __builtin_convertvector(x, D8) * 32767.0;
        I8 k = __builtin_convertvector(v + (v < 0 ? minus : plus), I8);
        S8 pcm = __builtin_convertvector(k, S8);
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
