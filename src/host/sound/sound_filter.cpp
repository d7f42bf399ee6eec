#include "host/sound/sound_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef QF_HAVE_FFTW
#include <fftw3.h>
#endif

#include "host/sound/audio_out.h"
#include "pc/bessel.h"

namespace {

constexpr double LOWPASS_HZ = 4300;   // -6 dB point
constexpr double KAISER_BETA = 7.857; // 0.1102 (80 - 8.7): 80 dB stop band
constexpr double HIGHPASS_HZ = 20;

} // namespace

#ifdef QF_HAVE_FFTW

// Overlap-save, two blocks per transform: the stream's samples from the last taps - 1
// inputs of the previous pair on are in `in`; the first block's FFT_SIZE samples go in
// the real parts, the second's (a block further on) in the imaginary parts. The taps are
// real, so the two convolutions stay apart, and of each the last BLOCK outputs of the
// circular convolution are the linear one's.
struct SoundFilterFft {
    size_t block = 0;              // new inputs per block: FFT_SIZE - (taps - 1)
    size_t fill = 0;               // new inputs of the pair given so far (to 2 blocks)
    std::vector<float> in;         // taps - 1 + 2 blocks
    fftwf_complex* z = nullptr;    // FFT_SIZE: the two blocks, then the result
    fftwf_complex* bins = nullptr; // FFT_SIZE bins
    fftwf_complex* taps = nullptr; // the taps' transform, over FFT_SIZE
    fftwf_plan forward = nullptr, backward = nullptr;
};

void SoundFilterFftFree::operator()(SoundFilterFft* f) const {
    if (f->forward) fftwf_destroy_plan(f->forward);
    if (f->backward) fftwf_destroy_plan(f->backward);
    fftwf_free(f->z);
    fftwf_free(f->bins);
    fftwf_free(f->taps);
    delete f;
}

bool sound_filter_has_blocks() {
    return true;
}

namespace {

// complex transforms of 2048 points: FFTW's unmeasured plans for them are nearly as fast
// as its measured ones, unlike its real transforms'
constexpr size_t FFT_SIZE = 2048;

void fft_init(SoundFilter& f) {
    const size_t n_taps = f.taps.size();
    if (n_taps >= FFT_SIZE / 2) return; // too long for the transform: the direct form
    f.fft.reset(new SoundFilterFft);
    SoundFilterFft& t = *f.fft;
    t.block = FFT_SIZE - (n_taps - 1);
    t.in.assign(n_taps - 1 + 2 * t.block, 0.0f);
    t.z = fftwf_alloc_complex(FFT_SIZE);
    t.bins = fftwf_alloc_complex(FFT_SIZE);
    t.taps = fftwf_alloc_complex(FFT_SIZE);
    const int n = static_cast<int>(FFT_SIZE);
    t.forward = fftwf_plan_dft_1d(n, t.z, t.bins, FFTW_FORWARD, FFTW_ESTIMATE);
    t.backward = fftwf_plan_dft_1d(n, t.bins, t.z, FFTW_BACKWARD, FFTW_ESTIMATE);
    // the taps' transform, with the inverse transform's 1 / FFT_SIZE
    for (size_t j = 0; j < FFT_SIZE; j++) {
        t.z[j][0] = j < n_taps ? f.taps[j] / static_cast<float>(FFT_SIZE) : 0.0f;
        t.z[j][1] = 0;
    }
    fftwf_execute(t.forward);
    std::memcpy(t.taps, t.bins, FFT_SIZE * sizeof(fftwf_complex));
    t.fill = 0;
}

// Filters the pair in t.in (its first taps - 1 + t.fill samples, zeros after them) into
// f.lp, t.fill outputs, and keeps its last taps - 1 inputs for the next pair.
void fft_block(SoundFilter& f) {
    SoundFilterFft& t = *f.fft;
    const size_t keep = f.taps.size() - 1, used = keep + t.fill;
    f.lp.resize(t.fill);
    std::fill(t.in.begin() + static_cast<long>(used), t.in.end(), 0.0f);
    bool silent = std::all_of(t.in.begin(), t.in.begin() + static_cast<long>(used),
                              [](float x) { return x == 0.0f; });
    if (silent) {
        std::fill(f.lp.begin(), f.lp.end(), 0.0f);
    } else {
        const float* a = t.in.data();
        const float* b = a + t.block;
        for (size_t j = 0; j < FFT_SIZE; j++) t.z[j][0] = a[j], t.z[j][1] = b[j];
        fftwf_execute(t.forward);
        for (size_t k = 0; k < FFT_SIZE; k++) {
            float re = t.bins[k][0] * t.taps[k][0] - t.bins[k][1] * t.taps[k][1];
            float im = t.bins[k][0] * t.taps[k][1] + t.bins[k][1] * t.taps[k][0];
            t.bins[k][0] = re;
            t.bins[k][1] = im;
        }
        fftwf_execute(t.backward);
        size_t first = std::min(t.fill, t.block);
        for (size_t j = 0; j < first; j++) f.lp[j] = t.z[keep + j][0];
        for (size_t j = first; j < t.fill; j++) f.lp[j] = t.z[keep + j - t.block][1];
    }
    std::memmove(t.in.data(), t.in.data() + 2 * t.block, keep * sizeof(float));
    t.fill = 0;
}

} // namespace

#else

struct SoundFilterFft {};

void SoundFilterFftFree::operator()(SoundFilterFft* f) const {
    delete f;
}

bool sound_filter_has_blocks() {
    return false;
}

namespace {
void fft_init(SoundFilter&) {}
} // namespace

#endif

void sound_filter_init(SoundFilter& f, double rate, int taps, SoundFilterForm form) {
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
    f.fft.reset();
    if (form == SoundFilterForm::blocks && sound_filter_has_blocks()) fft_init(f);
}

namespace {

// Outputs worked out together: six vectors of eight (six AVX2 registers, twelve of SSE's
// sixteen), as many independent sums as keep the adders busy.
typedef float Lanes8 __attribute__((vector_size(32)));
constexpr size_t VECTORS = 6;
constexpr size_t LANES = 8 * VECTORS;

// On x86-64 the block loop comes in a baseline and an AVX2 version, chosen at load time;
// without fused multiply-adds both give the same sums.
#if defined(__x86_64__) && defined(__GNUC__)
#define QF_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QF_VECTOR_CLONES
#endif

// out[i] = sum over j of taps[j] x window[i + j], for i below n, a multiple of LANES; the
// sums in tap order. The sums are vectors of their own (not an array the compiler may
// keep in memory), the same code at every optimisation level.
QF_VECTOR_CLONES void lowpass_block(const float* taps, size_t n_taps, const float* window, size_t n,
                                    float* out) {
    for (size_t i = 0; i < n; i += LANES) {
        Lanes8 acc[VECTORS] = {};
        for (size_t j = 0; j < n_taps; j++) {
            const float h = taps[j];
            const float* x = window + i + j;
#pragma GCC unroll 6
            for (size_t k = 0; k < VECTORS; k++) {
                Lanes8 v;
                std::memcpy(&v, x + 8 * k, sizeof v);
                acc[k] += h * v;
            }
        }
        std::memcpy(out + i, acc, sizeof acc);
    }
}

} // namespace

namespace {

double flushed(double y) {
    return std::fabs(y) < 1e-30 ? 0 : y; // no denormals in the decay after a sound
}

float limited(double y) {
    return static_cast<float>(std::clamp(y * HOST_AUDIO_GAIN, -1.0, 1.0));
}

#ifdef QF_HAVE_FFTW

// Eight floats, as GCC and Clang's vector extension (the compiler does not vectorise a
// recursion or the selects of a scalar loop by itself).
typedef float F8 __attribute__((vector_size(32)));
typedef int I8 __attribute__((vector_size(32)));
#ifdef __clang__
#define SHUFFLE(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define SHUFFLE(a, b, ...) __builtin_shuffle(a, b, I8{__VA_ARGS__})
#endif

constexpr size_t GROUP = 8;

// The high-pass in single precision, eight samples at once from the state before them:
// h[k] = v[k] + b1^(k+1) y1, where v is the recursion over the group's own inputs, made
// as a scan in three steps (shifts by one, two and four with b1, b1^2, b1^4). The
// recursion through y1 then costs one step per eight samples. Its rounding is about
// 1e-7 of the signal (-130 dB).
QF_VECTOR_CLONES void high_pass_groups(const float* x, size_t groups, float* y, double& x1,
                                       double& y1, double a0, double b1) {
    const float b = static_cast<float>(b1), a = static_cast<float>(a0);
    F8 pow;
    float p = 1;
    for (int k = 0; k < 8; k++) pow[k] = p *= b;
    const F8 zero = {}, tiny = zero + 1e-30f, lo = zero - 1.0f, hi = zero + 1.0f;
    const float gain = static_cast<float>(HOST_AUDIO_GAIN);
    float last_x = static_cast<float>(x1), last_y = static_cast<float>(y1);
    for (size_t g = 0; g < groups; g++, x += GROUP, y += GROUP) {
        F8 in, before = zero + last_x;
        std::memcpy(&in, x, sizeof in);
        before = SHUFFLE(before, in, 0, 8, 9, 10, 11, 12, 13, 14); // x[k - 1]
        F8 v = a * (in - before);
        v += (b * SHUFFLE(zero, v, 0, 8, 9, 10, 11, 12, 13, 14));
        v += (pow[1] * SHUFFLE(zero, v, 0, 1, 8, 9, 10, 11, 12, 13));
        v += (pow[3] * SHUFFLE(zero, v, 0, 1, 2, 3, 8, 9, 10, 11));
        F8 h = v + pow * last_y;
        F8 mag = h < 0 ? -h : h;
        h = mag < tiny ? zero : h; // no denormals in the decay after a sound
        last_x = in[7];
        last_y = h[7];
        F8 out = h * gain;
        out = out < lo ? lo : out;
        out = out > hi ? hi : out;
        std::memcpy(y, &out, sizeof out);
    }
    x1 = last_x;
    y1 = last_y;
}

#endif

// The high-pass, the gain and the limits over f.lp, appended to out. One sample after the
// other, or (grouped, for the block form, whose calls start at fixed places) eight at a
// time (high_pass_groups).
void high_pass(SoundFilter& f, std::vector<float>& out, bool grouped) {
    const size_t n = f.lp.size(), at = out.size();
    out.resize(at + n);
    const float* x = f.lp.data();
    float* y = out.data() + at;
    double x1 = f.hp_x1, y1 = f.hp_y1;
    const double a0 = f.hp_a0, b1 = f.hp_b1;
    size_t i = 0;
#ifdef QF_HAVE_FFTW
    if (grouped) {
        high_pass_groups(x, n / GROUP, y, x1, y1, a0, b1);
        i = n / GROUP * GROUP;
    }
#else
    (void)grouped;
#endif
    for (; i < n; i++) {
        double hp = flushed(a0 * (x[i] - x1) + b1 * y1);
        x1 = x[i];
        y1 = hp;
        y[i] = limited(hp);
    }
    f.hp_x1 = x1;
    f.hp_y1 = y1;
}

} // namespace

void sound_filter_run(SoundFilter& f, const float* in, size_t n, std::vector<float>& out) {
#ifdef QF_HAVE_FFTW
    if (f.fft) {
        SoundFilterFft& t = *f.fft;
        const size_t keep = f.taps.size() - 1;
        while (n > 0) {
            size_t k = std::min(n, 2 * t.block - t.fill);
            std::memcpy(t.in.data() + keep + t.fill, in, k * sizeof(float));
            t.fill += k;
            in += k;
            n -= k;
            if (t.fill == 2 * t.block) {
                fft_block(f);
                high_pass(f, out, true);
            }
        }
        return;
    }
#endif
    const size_t n_taps = f.taps.size(), keep = n_taps - 1;
    // the last group of outputs whole: the lanes past the inputs read zeros, and their
    // outputs are dropped (each output's sum is its own, so the others are as they were)
    const size_t groups = (n + LANES - 1) / LANES * LANES;
    f.window.insert(f.window.end(), in, in + n);
    f.window.resize(keep + groups, 0.0f);
    f.lp.resize(groups);
    lowpass_block(f.taps.data(), n_taps, f.window.data(), groups, f.lp.data());
    f.lp.resize(n);
    f.window.erase(f.window.begin(), f.window.begin() + static_cast<long>(n));
    f.window.resize(keep);
    high_pass(f, out, false);
}

void sound_filter_finish(SoundFilter& f, std::vector<float>& out) {
#ifdef QF_HAVE_FFTW
    if (f.fft && f.fft->fill > 0) {
        fft_block(f);
        high_pass(f, out, true);
    }
#else
    (void)f;
    (void)out;
#endif
}
