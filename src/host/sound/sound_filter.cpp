#include "host/sound/sound_filter.h"

#include <algorithm>
#include <cmath>

#include "host/sound/sound_vectors.h"
#include "pc/bessel.h"

namespace {

constexpr int HALF_PAIRS = 5;       // the half-band's taps: its centre and pairs 1, 3, .. 9
constexpr double HALF_BETA = 7.857; // 0.1102 (80 - 8.7): 80 dB outside its pass band
constexpr int LOW_HALF = 39;        // the low-pass's taps: its centre and 39 pairs
constexpr double LOW_HZ = 4650;     // its -6 dB point, midway from 4 to 5.3 kHz
constexpr double LOW_BETA = 6.3;    // 0.1102 (66 - 8.7): 66 dB outside its pass band
constexpr double HIGHPASS_HZ = 20;  // the high-pass's -3 dB point
constexpr float HP_FLUSH = 1e-30f;  // the high-pass's decay below this is exact zeros

// The inputs that the next half-band output needs before its own position, and the
// half-band outputs that the next low-pass output needs before it.
constexpr int64_t X_KEEP = 3;
constexpr int64_t U_KEEP = LOW_HALF / 2 + 1;
// Room after the samples made, for the last group of a stage to read whole (the lanes past
// the samples read what is there, and their outputs are dropped).
constexpr size_t SLACK = 96;

// A Kaiser-windowed sinc: the tap at distance n (|n| <= half) of a low-pass with its -6 dB
// point at fc cycles per sample.
double windowed_sinc(int n, int half, double fc, double beta) {
    double sinc = n == 0 ? 2 * fc : std::sin(2 * M_PI * fc * n) / (M_PI * n);
    double r = static_cast<double>(n) / half;
    return sinc * bessel_i0(beta * std::sqrt(1 - r * r)) / bessel_i0(beta);
}

// A buffer with room for `len` samples and the slack after them. The buffers only grow
// (zeros the first time), so that a call writes each sample once.
void room_for(std::vector<float>& v, size_t len) {
    if (v.size() < len + SLACK) v.resize(len + SLACK, 0.0f);
}

// Drops a buffer's first `drop` of its `len` samples.
void drop_front(std::vector<float>& v, size_t drop, size_t len) {
    std::copy(v.begin() + static_cast<long>(drop), v.begin() + static_cast<long>(len), v.begin());
}

// The stream's samples s[0..32) by phase, eight each: x[r][i] = s[4i + r].
inline __attribute__((always_inline)) void split_32(const float* s, float* x0, float* x1, float* x2,
                                                    float* x3) {
    V8 a, b, c, d;
    load8(a, s), load8(b, s + 8), load8(c, s + 16), load8(d, s + 24);
    V8 ab02 = SHUFFLE(a, b, 0, 4, 8, 12, 2, 6, 10, 14),
       ab13 = SHUFFLE(a, b, 1, 5, 9, 13, 3, 7, 11, 15);
    V8 cd02 = SHUFFLE(c, d, 0, 4, 8, 12, 2, 6, 10, 14),
       cd13 = SHUFFLE(c, d, 1, 5, 9, 13, 3, 7, 11, 15);
    store8(x0, SHUFFLE(ab02, cd02, 0, 1, 2, 3, 8, 9, 10, 11));
    store8(x2, SHUFFLE(ab02, cd02, 4, 5, 6, 7, 12, 13, 14, 15));
    store8(x1, SHUFFLE(ab13, cd13, 0, 1, 2, 3, 8, 9, 10, 11));
    store8(x3, SHUFFLE(ab13, cd13, 4, 5, 6, 7, 12, 13, 14, 15));
}

// Groups of four stream samples, appended to the phases from x[r] + at.
QF_VECTOR_CLONES void split(const float* s, size_t groups, float* const x[4], size_t at) {
    size_t g = 0;
    for (; g + 8 <= groups; g += 8)
        split_32(s + 4 * g, x[0] + at + g, x[1] + at + g, x[2] + at + g, x[3] + at + g);
    for (; g < groups; g++)
        for (int r = 0; r < 4; r++) x[r][at + g] = s[4 * g + r];
}

// Stream sample 4p + d for the sixteen p's from x[r] + i (x[r] at a first p's phase r).
inline __attribute__((always_inline)) void sample_at(V16& v, const float* const x[4], size_t i,
                                                     int d) {
    load16(v, x[d & 3] + i + (d >> 2));
}

// Half-band outputs 2p and 2p + 1 for `count` p's (whole groups of sixteen), x[r] at the first
// p's phase-r sample: stream sample 4p + d is x[d & 3][d >> 2], the centre sample halved
// and the pairs at odd distances each summed and weighed, in that order.
QF_VECTOR_CLONES void half_band(const float* half, const float* const x[4], size_t count, float* ue,
                                float* uo) {
    for (size_t i = 0; i < count; i += 16) {
        V16 e, o, a, b;
        sample_at(e, x, i, 0);
        sample_at(o, x, i, 2);
        e *= 0.5f;
        o *= 0.5f;
        for (int q = 0; q < HALF_PAIRS; q++) {
            const int d = 2 * q + 1;
            sample_at(a, x, i, d), sample_at(b, x, i, -d);
            e += half[q] * (a + b);
            sample_at(a, x, i, 2 + d), sample_at(b, x, i, 2 - d);
            o += half[q] * (a + b);
        }
        store16(ue + i, e);
        store16(uo + i, o);
    }
}

// Low-pass outputs p to p + count (whole blocks of 64), ue and uo at the first p: output p
// is the centre tap times u(2p), then tap j times u(2p + j) + u(2p - j) for j = 1 to 39,
// in that order; four vectors at once, as many independent sums as keep the adders busy.
constexpr size_t BLOCK_VECTORS = 4;
constexpr size_t BLOCK = 16 * BLOCK_VECTORS;
QF_VECTOR_CLONES void low_pass(const float* low, const float* ue, const float* uo, size_t count,
                               float* out) {
    for (size_t i = 0; i < count; i += BLOCK) {
        const float* e = ue + i;
        const float* o = uo + i;
        V16 acc[BLOCK_VECTORS];
        for (size_t k = 0; k < BLOCK_VECTORS; k++) {
            V16 v;
            load16(v, e + 16 * k);
            acc[k] = low[0] * v;
        }
        for (int q = 0; q <= LOW_HALF / 2; q++) {
            // j = 2q + 1: u(2p + j) = uo[p + q], u(2p - j) = uo[p - q - 1]
            const float h = low[2 * q + 1];
#pragma GCC unroll 4
            for (size_t k = 0; k < BLOCK_VECTORS; k++) {
                V16 a, b;
                load16(a, o + 16 * k + q), load16(b, o + 16 * k - q - 1);
                acc[k] += h * (a + b);
            }
            if (q == LOW_HALF / 2) break;
            // j = 2q + 2: u(2p + j) = ue[p + q + 1], u(2p - j) = ue[p - q - 1]
            const float g = low[2 * q + 2];
#pragma GCC unroll 4
            for (size_t k = 0; k < BLOCK_VECTORS; k++) {
                V16 a, b;
                load16(a, e + 16 * k + q + 1), load16(b, e + 16 * k - q - 1);
                acc[k] += g * (a + b);
            }
        }
        for (size_t k = 0; k < BLOCK_VECTORS; k++) store16(out + i + 16 * k, acc[k]);
    }
}

// The high-pass over a group of eight from the state before it: h[k] = v[k] + b^(k+1) y1,
// where v is the recursion over the group's own inputs, made as a scan in three steps
// (shifts by one, two and four with b, b^2, b^4); the recursion through y1 then costs one
// step per eight samples.
struct HighPass {
    float a, b, b2, b4;
    V8 pow; // b^(k+1)
};

// v: the group's own recursion, from x1 (the input before it) and its inputs x.
inline __attribute__((always_inline)) void high_pass_scan(const HighPass& hp, const float* x,
                                                          float x1, V8& v) {
    const V8 zero = {};
    V8 in, before = zero + x1;
    load8(in, x);
    before = SHUFFLE(before, in, 0, 8, 9, 10, 11, 12, 13, 14); // x[k - 1]
    v = hp.a * (in - before);
    v += hp.b * SHUFFLE(zero, v, 0, 8, 9, 10, 11, 12, 13, 14);
    v += hp.b2 * SHUFFLE(zero, v, 0, 1, 8, 9, 10, 11, 12, 13);
    v += hp.b4 * SHUFFLE(zero, v, 0, 1, 2, 3, 8, 9, 10, 11);
}

// The group's outputs from its scan and y1, the output before it.
inline __attribute__((always_inline)) void high_pass_outputs(const HighPass& hp, const V8& v,
                                                             float y1, V8& h) {
    const V8 zero = {}, tiny = zero + HP_FLUSH;
    h = v + hp.pow * y1;
    V8 mag = h < 0 ? -h : h;
    h = mag < tiny ? zero : h; // no denormals in the decay after a sound
}

// Whole groups from x, into y; the state carried across them. The last output of each
// group, the next one's y1, is worked out on its own as well (the same sum as its lane's):
// that way the recursion waits for one product and one sum per group, not for the lanes.
QF_VECTOR_CLONES void high_pass(const HighPass& hp, const float* x, size_t groups, float* y,
                                float& x1, float& y1) {
    for (size_t g = 0; g < groups; g++, x += 8, y += 8) {
        V8 v, h;
        high_pass_scan(hp, x, x1, v);
        high_pass_outputs(hp, v, y1, h);
        store8(y, h);
        const float last = v[7] + hp.pow[7] * y1;
        y1 = (last < 0 ? -last : last) < HP_FLUSH ? 0.0f : last;
        x1 = x[7];
    }
}

HighPass high_pass_of(const SoundFilter& f) {
    HighPass hp;
    hp.a = f.hp_a;
    hp.b = f.hp_b;
    hp.b2 = hp.b * hp.b;
    hp.b4 = hp.b2 * hp.b2;
    float p = 1;
    for (int k = 0; k < 8; k++) hp.pow[k] = p *= hp.b;
    return hp;
}

// Rounds n up to a multiple of m.
size_t whole(int64_t n, size_t m) {
    return (static_cast<size_t>(n) + m - 1) / m * m;
}

} // namespace

void sound_filter_init(SoundFilter& f, double rate, double gain) {
    // the half-band: a sinc at a quarter of the rate, zero at even distances; its pairs
    // scaled so that they sum to 1/2 with the centre's 1/2
    double pairs[HALF_PAIRS], sum = 0;
    for (int q = 0; q < HALF_PAIRS; q++)
        sum += pairs[q] = windowed_sinc(2 * q + 1, 2 * HALF_PAIRS - 1, 0.25, HALF_BETA);
    for (int q = 0; q < HALF_PAIRS; q++) f.half[q] = static_cast<float>(pairs[q] * 0.25 / sum);
    // the low-pass at half the rate, unit gain at DC
    double low[LOW_HALF + 1];
    sum = 0;
    for (int n = 0; n <= LOW_HALF; n++) {
        low[n] = windowed_sinc(n, LOW_HALF, LOW_HZ / (rate / 2), LOW_BETA);
        sum += n == 0 ? low[n] : 2 * low[n];
    }
    for (int n = 0; n <= LOW_HALF; n++) f.low[n] = static_cast<float>(low[n] / sum);
    // the high-pass at a quarter of the rate: the bilinear transform of s / (s + w)
    double k = std::tan(M_PI * HIGHPASS_HZ / (rate / 4));
    f.hp_a = static_cast<float>(gain / (1 + k));
    f.hp_b = static_cast<float>((1 - k) / (1 + k));
    f.hp_x1 = f.hp_y1 = 0;
    f.n_staged = 0;
    // the stream before its start as zeros, as far back as the first output reaches
    f.hp_from = f.lp_end = f.given = -SOUND_FILTER_BEFORE;
    f.u_from = f.u_end = f.lp_end - U_KEEP;
    f.x_from = f.u_end - X_KEEP;
    f.x_end = 0;
    for (std::vector<float>& x : f.x)
        x.assign(static_cast<size_t>(f.x_end - f.x_from) + SLACK, 0.0f);
    f.ue.clear(), f.uo.clear(), f.lp.clear();
}

void sound_filter_run(SoundFilter& f, const float* in, size_t n, std::vector<float>& out) {
    // the stream by phase, whole groups of four
    const size_t have = static_cast<size_t>(f.x_end - f.x_from);
    size_t head = 0;
    while (f.n_staged > 0 && f.n_staged < 4 && head < n) f.staged[f.n_staged++] = in[head++];
    const size_t groups = (f.n_staged == 4) + (n - head) / 4;
    for (std::vector<float>& x : f.x) room_for(x, have + groups);
    float* const xp[4] = {f.x[0].data(), f.x[1].data(), f.x[2].data(), f.x[3].data()};
    size_t at = have;
    if (f.n_staged == 4) {
        split(f.staged, 1, xp, at++);
        f.n_staged = 0;
    }
    split(in + head, (n - head) / 4, xp, at);
    for (size_t i = head + (n - head) / 4 * 4; i < n; i++) f.staged[f.n_staged++] = in[i];
    f.x_end += static_cast<int64_t>(groups);

    // half-band outputs for every p whose inputs (to phase 3 of p + 2) are here
    const int64_t u_to = f.x_end - 2;
    if (u_to > f.u_end) {
        const size_t kept = static_cast<size_t>(f.u_end - f.u_from),
                     count = static_cast<size_t>(u_to - f.u_end);
        room_for(f.ue, kept + whole(static_cast<int64_t>(count), 16));
        room_for(f.uo, kept + whole(static_cast<int64_t>(count), 16));
        const size_t off = static_cast<size_t>(f.u_end - f.x_from);
        const float* const xs[4] = {xp[0] + off, xp[1] + off, xp[2] + off, xp[3] + off};
        half_band(f.half, xs, whole(static_cast<int64_t>(count), 16), f.ue.data() + kept,
                  f.uo.data() + kept);
        f.u_end = u_to;
    }

    // low-pass outputs for every p whose half-band outputs (to 2p + 39) are here
    const int64_t lp_to = f.u_end - LOW_HALF / 2;
    if (lp_to > f.lp_end) {
        const size_t kept = static_cast<size_t>(f.lp_end - f.hp_from),
                     count = static_cast<size_t>(lp_to - f.lp_end);
        room_for(f.lp, kept + whole(static_cast<int64_t>(count), BLOCK));
        const size_t off = static_cast<size_t>(f.lp_end - f.u_from);
        low_pass(f.low, f.ue.data() + off, f.uo.data() + off,
                 whole(static_cast<int64_t>(count), BLOCK), f.lp.data() + kept);
        f.lp_end = lp_to;
    }

    // the high-pass: whole groups carry its state on; a group not yet whole is made for the
    // samples it has (a scan's sample depends on those before it alone) and made again
    // once it is whole
    const size_t made = static_cast<size_t>(f.lp_end - f.hp_from);
    const size_t groups_whole = made / 8, groups_all = (made + 7) / 8;
    const size_t at_out = out.size();
    out.resize(at_out + groups_all * 8);
    float* y = out.data() + at_out;
    const HighPass hp = high_pass_of(f);
    // outputs before `given` are out already: the group is made into y from its start, and
    // what was given is dropped below
    const size_t skip = static_cast<size_t>(f.given - f.hp_from);
    high_pass(hp, f.lp.data(), groups_whole, y, f.hp_x1, f.hp_y1);
    if (groups_all > groups_whole) {
        V8 v, h;
        high_pass_scan(hp, f.lp.data() + groups_whole * 8, f.hp_x1, v);
        high_pass_outputs(hp, v, f.hp_y1, h);
        store8(y + groups_whole * 8, h);
    }
    std::copy(y + skip, y + made, y);
    out.resize(at_out + made - skip);
    f.given = f.lp_end;
    f.hp_from += static_cast<int64_t>(groups_whole * 8);

    // keep what the next outputs of each stage need
    const size_t drop_x = static_cast<size_t>(f.u_end - X_KEEP - f.x_from);
    for (std::vector<float>& x : f.x)
        drop_front(x, drop_x, static_cast<size_t>(f.x_end - f.x_from));
    f.x_from += static_cast<int64_t>(drop_x);
    const size_t drop_u = static_cast<size_t>(f.lp_end - U_KEEP - f.u_from);
    drop_front(f.ue, drop_u, static_cast<size_t>(f.u_end - f.u_from));
    drop_front(f.uo, drop_u, static_cast<size_t>(f.u_end - f.u_from));
    f.u_from += static_cast<int64_t>(drop_u);
    drop_front(f.lp, groups_whole * 8, made);
}
