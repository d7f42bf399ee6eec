#include "host/sound/resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "host/sound/sound_vectors.h"
#include "pc/bessel.h"

namespace {

constexpr int TAPS = 16;
constexpr int BEFORE = TAPS / 2 - 1; // taps before the output's position (7), after it 8
constexpr int HALF = TAPS / 2;       // mirrored pairs of taps
constexpr int TERMS = RESAMPLER_TERMS;
constexpr double BETA = 8; // 0.1102 (81 - 8.7): side lobes near -80 dB

// The interpolation kernel at t input samples from the position (cut-off fc cycles per
// input sample): a sinc under a Kaiser window less the window's value at its ends, so that
// it falls to zero at +-8 and each tap's weight is a smooth function of the position.
double kernel(double t, double fc, double i0_beta) {
    const double half = TAPS / 2.0;
    if (std::fabs(t) >= half) return 0;
    double sinc = t == 0 ? 2 * fc : std::sin(2 * M_PI * fc * t) / (M_PI * t);
    double r = t / half;
    return sinc * (bessel_i0(BETA * std::sqrt(1 - r * r)) - 1) / (i0_beta - 1);
}

// Solves a x = b (n unknowns, a row by row) by Gaussian elimination with partial pivoting.
void solve(std::vector<double>& a, std::vector<double>& b, int n) {
    for (int c = 0; c < n; c++) {
        int p = c;
        for (int r = c + 1; r < n; r++)
            if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c])) p = r;
        for (int k = 0; k < n; k++) std::swap(a[c * n + k], a[p * n + k]);
        std::swap(b[c], b[p]);
        for (int r = c + 1; r < n; r++) {
            double f = a[r * n + c] / a[c * n + c];
            for (int k = c; k < n; k++) a[r * n + k] -= f * a[c * n + k];
            b[r] -= f * b[c];
        }
    }
    for (int c = n - 1; c >= 0; c--) {
        for (int k = c + 1; k < n; k++) b[c] -= a[c * n + k] * b[k];
        b[c] /= a[c * n + c];
    }
}

// ---- the sums at each input position ---------------------------------------------------
//
// Tap j of an output at position m + 1/2 + v (m whole, -1/2 <= v < 1/2) weighs input
// m - 7 + j by c_j(v), a polynomial of v; the kernel is even, so c_(15-j)(v) = c_j(-v),
// and term i of tap 15 - j is term i of tap j, negated for odd i. So at each input
// position m the sums s_i(m) = sum over j < 8 of p[i][j] (x(m-7+j) +- x(m+8-j)) hold all
// that depends on the inputs, and the output is sum over i of s_i(m) v^i.

// s_i for the sixteen positions from x + 7 (x: their first taps' inputs), into s[i]: for
// each pair of taps in turn, both mirrored sums, then each term's product added.
inline __attribute__((always_inline)) void sums_16(const float* p, const float* x,
                                                   float* const s[TERMS], size_t at) {
    V16 acc[TERMS];
#pragma GCC unroll 8
    for (int j = 0; j < HALF; j++) {
        V16 a, b;
        load16(a, x + j), load16(b, x + TAPS - 1 - j);
        const V16 even = a + b, odd = a - b;
#pragma GCC unroll 8
        for (int i = 0; i < TERMS; i++) {
            const V16 t = p[i * HALF + j] * (i % 2 == 0 ? even : odd);
            acc[i] = j == 0 ? t : acc[i] + t;
        }
    }
#pragma GCC unroll 8
    for (int i = 0; i < TERMS; i++) store16(s[i] + at, acc[i]);
}

QF_VECTOR_CLONES void sums(const float* p, const float* x, size_t count, float* const s[TERMS]) {
    for (size_t at = 0; at < count; at += 16) sums_16(p, x + at, s, at);
}

// ---- the outputs -------------------------------------------------------------------------

// An output's position: input m (from the first held) and the rest of the way to the next,
// rest / den.
struct Step {
    uint64_t m, rest;
};

// The position k outputs on from one at rest 0.
Step steps_of(const Resampler& r, uint64_t k) {
    const uint64_t rest = k * r.step_rest;
    return {k * r.step_whole + rest / r.den, rest % r.den};
}

// Eight outputs from the position at on, their positions worked out together in the
// lanes of a vector (one after the other, each would wait for the carries of the one
// before): each lane's sums s_i taken from its input position, then Horner's rule in v.
struct Walk {
    const float* s[TERMS];
    int32_t den;
    float per_rest;
    I8 k_whole, k_rest; // 0 to 7 outputs on
    Step one, eight;    // 1 and 8 outputs on
};

// rest < den < 2^30: a float's conversion the same alone or in a vector's lane
inline __attribute__((always_inline)) float offset_of(float per_rest, int32_t rest) {
    return static_cast<float>(rest) * per_rest - 0.5f;
}

QF_VECTOR_CLONES size_t outputs(const Walk& walk, Step& from, size_t have, float* out,
                                size_t room) {
    // in locals: the stores to out could alias what the references reach
    const Walk w = walk;
    Step at = from;
    size_t n = 0;
    const int32_t den = w.den;
    const V8 lo = V8{} - 1.0f, hi = V8{} + 1.0f; // the chain's limits
    while (n + 8 <= room) {
        I8 rest = static_cast<int32_t>(at.rest) + w.k_rest;
        const I8 carry = rest >= den; // -1 where it carries
        rest -= den & carry;
        const I8 whole = w.k_whole - carry;
        if (at.m + static_cast<uint64_t>(whole[7]) >= have) break;
        const V8 v = __builtin_convertvector(rest, V8) * w.per_rest - 0.5f;
        V8 y;
#pragma GCC unroll 8
        for (int i = TERMS - 1; i >= 0; i--) {
            V8 s;
            load8(s, w.s[i] + at.m);
            s = QF_PERMUTE8(s, whole);
            y = i == TERMS - 1 ? s : y * v + s;
        }
        y = y < lo ? lo : y;
        y = y > hi ? hi : y;
        store8(out + n, y);
        n += 8;
        // on by eight, from the group's start (not through the lanes, which would hold the
        // next group up)
        at.rest += w.eight.rest;
        const bool c = at.rest >= static_cast<uint64_t>(den);
        at.rest -= c ? static_cast<uint64_t>(den) : 0;
        at.m += w.eight.m + c;
    }
    while (n < room && at.m < have) {
        const float v = offset_of(w.per_rest, static_cast<int32_t>(at.rest));
        float y = w.s[TERMS - 1][at.m];
        for (int i = TERMS - 2; i >= 0; i--) y = y * v + w.s[i][at.m];
        out[n++] = std::clamp(y, -1.0f, 1.0f);
        at.rest += w.one.rest;
        const bool c = at.rest >= static_cast<uint64_t>(den);
        at.rest -= c ? static_cast<uint64_t>(den) : 0;
        at.m += w.one.m + c;
    }
    from = at;
    return n;
}

} // namespace

void resampler_init(Resampler& r, uint64_t in_num, uint64_t in_den, uint64_t out_rate,
                    double cutoff_hz, uint64_t before) {
    // input samples per output: in_num / (in_den out_rate)
    uint64_t num = in_num, den = in_den * out_rate;
    uint64_t g = std::gcd(num, den);
    num /= g;
    den /= g;
    r.den = den;
    r.step = static_cast<double>(num) / static_cast<double>(den);
    r.step_whole = num / den;
    r.step_rest = num % den;
    r.per_rest = static_cast<float>(1.0 / static_cast<double>(den));
    // output 0 at input position before
    r.m = before;
    r.rest = 0;
    r.made = 0;
    r.held.clear();
    r.held_n = 0;
    r.held_from = 0;
    r.sums.clear();
    r.row = 0;
    for (int k = 0; k < 8; k++) {
        const Step d = steps_of(r, static_cast<uint64_t>(k));
        r.k_whole[k] = static_cast<int32_t>(d.m);
        r.k_rest[k] = static_cast<int32_t>(d.rest);
    }
    r.one_whole = steps_of(r, 1).m, r.one_rest = steps_of(r, 1).rest;
    r.eight_whole = steps_of(r, 8).m, r.eight_rest = steps_of(r, 8).rest;
    // the taps' polynomials: least squares over 16 offsets v at the Chebyshev nodes (near
    // the best fit there is, within 1e-5 of each tap's weight), of the kernel's values
    // scaled so that each offset's taps sum to 1
    const double fc = cutoff_hz * static_cast<double>(in_den) / static_cast<double>(in_num);
    const double i0_beta = bessel_i0(BETA);
    constexpr int POINTS = 16;
    std::vector<double> gram(TERMS * TERMS, 0.0), rhs(HALF * TERMS, 0.0);
    for (int n = 0; n < POINTS; n++) {
        const double v = 0.5 * std::cos(M_PI * (n + 0.5) / POINTS), f = v + 0.5;
        double c[TAPS], sum = 0;
        for (int j = 0; j < TAPS; j++) sum += c[j] = kernel(f + BEFORE - j, fc, i0_beta);
        double pw[TERMS];
        pw[0] = 1;
        for (int i = 1; i < TERMS; i++) pw[i] = pw[i - 1] * v;
        for (int a = 0; a < TERMS; a++)
            for (int b = 0; b < TERMS; b++) gram[a * TERMS + b] += pw[a] * pw[b];
        for (int j = 0; j < HALF; j++)
            for (int a = 0; a < TERMS; a++) rhs[j * TERMS + a] += pw[a] * c[j] / sum;
    }
    r.terms.assign(TERMS * HALF, 0.0f);
    for (int j = 0; j < HALF; j++) {
        std::vector<double> a = gram, b(rhs.begin() + j * TERMS, rhs.begin() + (j + 1) * TERMS);
        solve(a, b, TERMS);
        for (int i = 0; i < TERMS; i++) r.terms[i * HALF + j] = static_cast<float>(b[i]);
    }
}

void resampler_run(Resampler& r, const float* in, size_t n, std::vector<float>& out, uint64_t end) {
    // the inputs after those held, with room for the last group of sums to read whole (the
    // lanes past the inputs read what is there, and their sums are not used); the buffer
    // only grows, so that each input is written once
    if (r.held.size() < r.held_n + n + 2 * TAPS) r.held.resize(r.held_n + n + 2 * TAPS, 0.0f);
    std::copy(in, in + n, r.held.begin() + static_cast<long>(r.held_n));
    r.held_n += n;
    // the sums at every input position from the next output's on whose 16 taps are held;
    // those the outputs do not reach are made again with the next inputs
    const uint64_t have = r.held_from + r.held_n;
    if (r.made < end && have > r.m + HALF) {
        const size_t count = static_cast<size_t>(have - HALF - r.m);
        const size_t groups = (count + 15) / 16 * 16;
        if (r.row < groups + 8) {
            r.row = groups + 8;
            r.sums.resize(TERMS * r.row);
        }
        Walk w;
        float* rows[TERMS];
        for (int i = 0; i < TERMS; i++) w.s[i] = rows[i] = r.sums.data() + i * r.row;
        sums(r.terms.data(), r.held.data() + (r.m - BEFORE - r.held_from), groups, rows);
        // the outputs whose positions' sums are made
        w.den = static_cast<int32_t>(r.den);
        w.per_rest = r.per_rest;
        for (int k = 0; k < 8; k++) w.k_whole[k] = r.k_whole[k], w.k_rest[k] = r.k_rest[k];
        w.one = Step{r.one_whole, r.one_rest};
        w.eight = Step{r.eight_whole, r.eight_rest};
        Step at = {0, r.rest};
        const size_t room = static_cast<size_t>(std::min<uint64_t>(
            static_cast<uint64_t>(static_cast<double>(count) / r.step) + 2, end - r.made));
        const size_t at_out = out.size();
        out.resize(at_out + room);
        const size_t made = outputs(w, at, count, out.data() + at_out, room);
        out.resize(at_out + made);
        r.made += made;
        r.m += at.m;
        r.rest = at.rest;
    }
    // keep the inputs from the next output's first tap on
    const size_t drop =
        static_cast<size_t>(std::min<uint64_t>(r.m - BEFORE - r.held_from, r.held_n));
    std::copy(r.held.begin() + static_cast<long>(drop),
              r.held.begin() + static_cast<long>(r.held_n), r.held.begin());
    r.held_n -= drop;
    r.held_from += drop;
}
