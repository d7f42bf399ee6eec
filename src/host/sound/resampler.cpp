#include "host/sound/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "pc/bessel.h"

namespace {

constexpr int TAPS = 16;
constexpr int BEFORE = TAPS / 2 - 1; // taps before the output's position (7), after it 8
constexpr uint64_t PHASES = 512;
constexpr double CUTOFF = 0.47; // of the input rate
constexpr double BETA = 12;     // about 120 dB outside the main lobe

// The interpolation kernel at t input samples from the position, zero outside (-8, 8).
double kernel(double t, double i0_beta) {
    const double half = TAPS / 2.0;
    if (std::fabs(t) >= half) return 0;
    double sinc = t == 0 ? 2 * CUTOFF : std::sin(2 * M_PI * CUTOFF * t) / (M_PI * t);
    double r = t / half;
    return sinc * bessel_i0(BETA * std::sqrt(1 - r * r)) / i0_beta;
}

// Eight floats, as GCC and Clang's vector extension: one AVX register or two SSE ones.
typedef float V8 __attribute__((vector_size(32)));

// (by reference: a vector return value's ABI depends on the target)
inline __attribute__((always_inline)) void load8(V8& v, const float* p) {
    std::memcpy(&v, p, sizeof v);
}

// On x86-64 the inner loop comes in a baseline and an AVX2 version, chosen at load time;
// without fused multiply-adds both give the same sums.
#if defined(__x86_64__) && defined(__GNUC__)
#define QF_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QF_VECTOR_CLONES
#endif

typedef int I8 __attribute__((vector_size(32)));
#ifdef __clang__
#define SHUFFLE(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define SHUFFLE(a, b, ...) __builtin_shuffle(a, b, I8{__VA_ARGS__})
#endif

// The products of one output's 16 taps, taps j and j + 8 added: lanes p0 to p7. The
// output is ((p0 + p4) + (p2 + p6)) + ((p1 + p5) + (p3 + p7)), alone or eight at once.
struct Step {
    uint64_t pos, phase, rest;
};

// (always inlined, as the helpers here: in the AVX2 version of convert they are AVX2 code
// too)
inline __attribute__((always_inline)) void products(const Resampler& r, const Step& at, V8& p) {
    const float a = static_cast<float>(at.rest) * r.per_rest; // between phase and phase + 1
    const float* c = r.table.data() + at.phase * 2 * TAPS;    // and its step to the next
    const float* x = r.held.data() + (at.pos - r.held_from);
    V8 c0, c1, d0, d1, x0, x1;
    load8(c0, c), load8(c1, c + 8), load8(d0, c + TAPS), load8(d1, c + TAPS + 8);
    load8(x0, x), load8(x1, x + 8);
    p = (c0 + a * d0) * x0 + (c1 + a * d1) * x1;
}

inline __attribute__((always_inline)) void advance(const Resampler& r, Step& at) {
    at.pos += r.step_whole;
    at.phase += r.step_phase;
    at.rest += r.step_rest;
    if (at.rest >= r.den) {
        at.rest -= r.den;
        at.phase++;
    }
    if (at.phase >= PHASES) {
        at.phase -= PHASES;
        at.pos++;
    }
}

// Outputs while the 16 inputs of the next one are held and its position is below
// `until` (in whole input samples); returns how many.
QF_VECTOR_CLONES size_t convert(Resampler& r, uint64_t until, float* out, size_t room) {
    const uint64_t have = r.held_from + r.held.size();
    Step at = {r.pos, r.phase, r.rest};
    size_t n = 0;
    while (n + 8 <= room) {
        // eight at once when the eighth is due: the sums in the same order, across lanes
        Step steps[8];
        steps[0] = at;
        for (int k = 1; k < 8; k++) advance(r, steps[k] = steps[k - 1]);
        if (steps[7].pos + TAPS > have || steps[7].pos >= until) break;
        V8 p[8];
        for (int k = 0; k < 8; k++) products(r, steps[k], p[k]);
        advance(r, at = steps[7]);
        V8 q[4], h[2]; // q: [p0+p4 .. p3+p7] of two outputs; h: [q0+q2, q1+q3] of four
        for (int k = 0; k < 4; k++) {
            q[k] = SHUFFLE(p[2 * k], p[2 * k + 1], 0, 1, 2, 3, 8, 9, 10, 11) +
                   SHUFFLE(p[2 * k], p[2 * k + 1], 4, 5, 6, 7, 12, 13, 14, 15);
        }
        for (int k = 0; k < 2; k++) {
            h[k] = SHUFFLE(q[2 * k], q[2 * k + 1], 0, 1, 8, 9, 4, 5, 12, 13) +
                   SHUFFLE(q[2 * k], q[2 * k + 1], 2, 3, 10, 11, 6, 7, 14, 15);
        }
        // h[0] = [r0 r1 of outputs 0, 2 | of 1, 3], h[1] the same of 4 to 7
        V8 s = SHUFFLE(h[0], h[1], 0, 2, 8, 10, 4, 6, 12, 14) +
               SHUFFLE(h[0], h[1], 1, 3, 9, 11, 5, 7, 13, 15);
        s = SHUFFLE(s, s, 0, 4, 1, 5, 2, 6, 3, 7);
        std::memcpy(out + n, &s, sizeof s);
        n += 8;
    }
    while (n < room && at.pos + TAPS <= have && at.pos < until) {
        V8 p;
        products(r, at, p);
        out[n++] = ((p[0] + p[4]) + (p[2] + p[6])) + ((p[1] + p[5]) + (p[3] + p[7]));
        advance(r, at);
    }
    r.pos = at.pos;
    r.phase = at.phase;
    r.rest = at.rest;
    return n;
}

void convert_all(Resampler& r, uint64_t until, std::vector<float>& out) {
    for (;;) {
        size_t at = out.size();
        size_t room = r.held.size() / r.step_whole + 2;
        out.resize(at + room);
        size_t made = convert(r, until, out.data() + at, room);
        out.resize(at + made);
        if (made < room) break;
    }
    // keep the inputs from the next output's first tap on
    uint64_t drop = std::min<uint64_t>(r.pos - r.held_from, r.held.size());
    r.held.erase(r.held.begin(), r.held.begin() + static_cast<long>(drop));
    r.held_from += drop;
}

} // namespace

void resampler_init(Resampler& r, uint64_t in_num, uint64_t in_den, uint64_t out_rate) {
    // input samples per output: in_num / (in_den out_rate)
    uint64_t num = in_num, den = in_den * out_rate;
    uint64_t g = std::gcd(num, den);
    num /= g;
    den /= g;
    r.den = den;
    r.step_whole = num / den;
    uint64_t in_phases = num % den * PHASES; // the fraction of a step, in phases x den
    r.step_phase = in_phases / den;
    r.step_rest = in_phases % den;
    r.per_rest = static_cast<float>(1.0 / static_cast<double>(den));
    r.pos = r.phase = r.rest = 0;
    r.taken = 0;
    r.held.assign(BEFORE, 0.0f);
    r.held_from = 0;
    r.ended = false;
    // phase f (0 <= f <= 1): tap j weighs the input j - 7 samples from the output's
    // whole position, f + 7 - j samples before the output; each phase sums to 1
    std::vector<std::vector<double>> phases(PHASES + 1, std::vector<double>(TAPS));
    const double i0_beta = bessel_i0(BETA);
    for (uint64_t p = 0; p <= PHASES; p++) {
        double f = static_cast<double>(p) / PHASES, sum = 0;
        for (int j = 0; j < TAPS; j++) sum += phases[p][j] = kernel(f + BEFORE - j, i0_beta);
        for (double& h : phases[p]) h /= sum;
    }
    r.table.resize(PHASES * 2 * TAPS);
    for (uint64_t p = 0; p < PHASES; p++) {
        for (int j = 0; j < TAPS; j++) {
            const float c = static_cast<float>(phases[p][j]);
            r.table[p * 2 * TAPS + j] = c;
            r.table[p * 2 * TAPS + TAPS + j] = static_cast<float>(phases[p + 1][j]) - c;
        }
    }
}

void resampler_run(Resampler& r, const float* in, size_t n, std::vector<float>& out) {
    if (r.ended) return;
    r.held.insert(r.held.end(), in, in + n);
    r.taken += n;
    convert_all(r, UINT64_MAX, out);
}

void resampler_finish(Resampler& r, std::vector<float>& out) {
    if (r.ended) return;
    r.held.insert(r.held.end(), TAPS - BEFORE, 0.0f);
    convert_all(r, r.taken, out);
    r.ended = true;
}
