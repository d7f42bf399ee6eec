// The instrument set, synthesised at the show's rate (8372 Hz: a sample played at C-2
// advances one byte per output sample). Fixed formulas and fixed noise seeds only.
//
// Two rules of the show's mixer shape every sample:
// - A channel adds 128 x volume even when its sample is silent, and nothing at all once
//   a one-shot sample has ended. So that the level never jumps, every sample loops: the
//   drums and the bell end in a short loop of silence, and the score plays the silence
//   sample as its note-off. Every note uses the full volume of 64.
// - On wrapping, a loop drops whatever overshoot the whole-byte pitch step carried past
//   its end, which would jitter the pitch of a sustained note stepping more than one byte
//   per sample. The sustained instruments (bass, organ, flute) are therefore laid out to be
//   played in the lowest octave (C-1 to B-1, under one byte per sample, never an
//   overshoot), and their loops hold a whole number of cycles.

#include "tune.h"

#include <cmath>
#include <stdexcept>

namespace tunegen {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double R = MIX_RATE;
constexpr int SILENT_TAIL = 64; // bytes of looped silence after a one-shot sound

using Wave = std::vector<double>;

// xorshift32 with a fixed seed per instrument.
struct Noise {
    std::uint32_t s;
    double next() { // -1 .. 1
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return static_cast<double>(s) / 2147483648.0 - 1.0;
    }
};

double smoothstep(double x) {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    return x * x * (3 - 2 * x);
}

// A decay from 1 at t = 0 that reaches exactly 0 at t = t_end and stays there, so a
// sound settles into its loop without a seam.
double settle(double t, double tau, double t_end) {
    if (t >= t_end) return 0;
    const double e = std::exp(-t_end / tau);
    return (std::exp(-t / tau) - e) / (1 - e);
}

// Scales to the peak and rounds to signed bytes; the first two bytes are silent.
std::vector<std::int8_t> quantise(const Wave& w, double peak) {
    double m = 0;
    for (double v : w) m = std::max(m, std::fabs(v));
    std::vector<std::int8_t> out;
    for (std::size_t i = 0; i < w.size(); ++i) {
        long v = m > 0 ? std::lround(w[i] * peak / m) : 0;
        v = std::max(-127L, std::min(127L, v));
        out.push_back(i < 2 ? 0 : static_cast<std::int8_t>(v));
    }
    return out;
}

// A one-shot sound of n bytes faded to nothing over its last fade bytes, then a loop of
// silence.
Sample one_shot(const std::string& name, Wave w, double peak, std::size_t fade) {
    const std::size_t n = w.size();
    for (std::size_t i = n - fade; i < n; ++i)
        w[i] *= 0.5 + 0.5 * std::cos(PI * static_cast<double>(i - (n - fade) + 1) /
                                     static_cast<double>(fade));
    w.resize(n + SILENT_TAIL, 0.0);
    Sample s;
    s.name = name;
    s.data = quantise(w, peak);
    s.repeat_start = static_cast<std::uint32_t>(n);
    s.repeat_length = SILENT_TAIL;
    return s;
}

// A sustained sound: attack bytes of onset, then a loop of loop bytes.
Sample sustained(const std::string& name, const Wave& w, double peak, std::size_t loop) {
    Sample s;
    s.name = name;
    s.data = quantise(w, peak);
    s.repeat_start = static_cast<std::uint32_t>(w.size() - loop);
    s.repeat_length = static_cast<std::uint32_t>(loop);
    return s;
}

// Sleigh bells: clusters of small jingles (a few high partials each, quickly decaying) with
// a breath of bright noise at each shake.
Wave sleigh_bells(std::size_t n, std::uint32_t seed,
                  const std::vector<std::pair<double, double>>& shakes, int jingles) {
    Noise rnd{seed};
    Wave w(n, 0.0);
    for (auto [t0, level] : shakes) {
        for (int j = 0; j < jingles; ++j) {
            const double onset = t0 + 0.028 * (rnd.next() * 0.5 + 0.5);
            const double f = 2350 + 700 * (rnd.next() + 1);
            const double tau = 0.03 + 0.02 * (rnd.next() + 1);
            const double amp = level * (0.6 + 0.4 * rnd.next());
            const double ph = PI * rnd.next();
            for (std::size_t i = 0; i < n; ++i) {
                const double t = static_cast<double>(i) / R - onset;
                if (t < 0) continue;
                const double env = std::exp(-t / tau) * smoothstep(t / 0.0008);
                double v = std::sin(2 * PI * f * t + ph);
                if (f * 1.34 < 4000) v += 0.5 * std::sin(2 * PI * f * 1.34 * t);
                if (f * 0.69 > 1500) v += 0.35 * std::sin(2 * PI * f * 0.69 * t + 1.0);
                w[i] += amp * env * v;
            }
        }
        double prev = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / R - t0;
            const double x = rnd.next();
            if (t < 0) continue;
            w[i] += level * 0.9 * (x - prev) * std::exp(-t / 0.012); // differenced: bright
            prev = x;
        }
    }
    return w;
}

Wave kick_wave(std::size_t n) {
    Noise rnd{0x4B1C4u};
    Wave w(n);
    double phase = 0, lp = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / R;
        const double f = 46 + 125 * std::exp(-t / 0.022);
        phase += 2 * PI * f / R;
        const double body = std::sin(phase) * std::exp(-t / 0.11) * smoothstep(t / 0.0012);
        lp += 0.25 * (rnd.next() - lp);
        const double click = lp * std::exp(-t / 0.003) * 0.8;
        w[i] = std::tanh(1.6 * (body + click)) / std::tanh(1.6);
    }
    return w;
}

Sample kick() {
    return one_shot("kick", kick_wave(1800), 127, 500);
}

Sample kick_with_bells() {
    Wave w = kick_wave(1800);
    const Wave b = sleigh_bells(1800, 0x5EB1u, {{0.004, 1.0}}, 6);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = 0.8 * w[i] + 0.32 * b[i];
    return one_shot("kick+bells", w, 127, 500);
}

Sample snare() {
    const std::size_t n = 2000;
    Noise rnd{0x5A4Eu};
    const Wave b = sleigh_bells(n, 0xB311u, {{0.002, 1.0}}, 7);
    Wave w(n);
    double hp = 0, prev = 0, lp = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / R;
        const double a = smoothstep(t / 0.001);
        const double tone = 0.55 * std::sin(2 * PI * 188 * t) * std::exp(-t / 0.045) +
                            0.3 * std::sin(2 * PI * 331 * t) * std::exp(-t / 0.03);
        const double x = rnd.next();
        hp = 0.85 * (hp + x - prev); // high-pass, about 200 Hz
        prev = x;
        lp += 0.6 * (hp - lp); // take the edge off
        const double noise = lp * (0.75 * std::exp(-t / 0.07) + 0.25 * std::exp(-t / 0.018));
        w[i] = a * (tone + 0.9 * noise) + 0.35 * b[i];
    }
    return one_shot("snare+bells", w, 112, 500);
}

Sample bells() {
    return one_shot("sleigh bells", sleigh_bells(1000, 0x1216u, {{0.0015, 1.0}}, 7), 84, 300);
}

Sample shake() {
    return one_shot(
        "sleigh shake",
        sleigh_bells(4000, 0x5AC3u,
                     {{0.0015, 1.0}, {0.085, 0.55}, {0.165, 0.8}, {0.25, 0.45}, {0.33, 0.3}}, 7),
        90, 900);
}

// Bass, sample 3: a round plucked tone, 64 bytes a cycle (played at C-1 to B-1 it sounds
// C2 to B2); the upper harmonics die away faster and the tone settles at byte 5542 into a
// loop of 16 cycles that runs to the end of the 6566 bytes.
Sample bass() {
    const std::size_t n = SAMPLE3_BYTES, loop = 1024, settle_at = n - loop;
    const double amp[] = {1.0, 0.6, 0.32, 0.2, 0.11, 0.06, 0.035, 0.02};
    const double sus[] = {0.45, 0.25, 0.12, 0.06, 0.03, 0.015, 0.0, 0.0};
    Wave w(n);
    const double t_end = static_cast<double>(settle_at) / R;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / R;
        const double a = smoothstep(static_cast<double>(i) / 24.0);
        double v = 0;
        for (int k = 1; k <= 8; ++k) {
            const double tau = 0.32 / std::pow(k, 0.8);
            const double g = sus[k - 1] + (1 - sus[k - 1]) * settle(t, tau, t_end);
            v += amp[k - 1] * g * std::sin(2 * PI * k * static_cast<double>(i) / 64.0);
        }
        w[i] = a * v;
    }
    return sustained("bass", w, 118, loop);
}

// Organ chords, a whole chord per note: just-intoned voices (cycles per unit of bytes)
// with 8', 4', 2 2/3' and 2' ranks, a percussive third rank at the key strike, and a slow
// swell once per loop. Root 32 bytes a cycle: C-1 to B-1 give roots C3 to B3.
Sample organ(const std::string& name, std::size_t unit,
             const std::vector<std::pair<int, double>>& voices, std::size_t loop) {
    const std::size_t attack = 1536, n = attack + loop;
    if (loop % unit) throw std::runtime_error("organ loop must hold whole cycles");
    const double ranks[] = {1.0, 0.42, 0.2, 0.1};
    const double t_end = static_cast<double>(attack) / R;
    Wave w(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / R;
        const double x = static_cast<double>(i) / static_cast<double>(unit);
        const double env = smoothstep(t / 0.006) * (0.72 + 0.28 * settle(t, 0.12, t_end));
        const double perc = 0.55 * settle(t, 0.07, t_end);
        const double swell =
            1 + 0.1 * std::sin(2 * PI * static_cast<double>(i) / static_cast<double>(loop));
        double v = 0;
        for (auto [cycles, level] : voices) {
            const double ph = 2 * PI * cycles * x;
            for (int k = 1; k <= 4; ++k)
                v += level * ranks[k - 1] * std::sin(k * ph + 0.7 * cycles);
            v += level * perc * std::sin(3 * ph + 0.7 * cycles);
        }
        w[i] = env * swell * v;
    }
    return sustained(name, w, 122, loop);
}

// Flute: a soft tone of three harmonics with a breathy, slightly bright onset and a
// vibrato that comes in after the attack, one vibrato cycle per loop (about 4 to 8 Hz at
// the notes it is played at). period is bytes per cycle: 16 sounds C4 to B4 at C-1 to
// B-1, 8 sounds C5 to B5.
Sample flute(const std::string& name, double period, std::uint32_t seed) {
    const std::size_t loop = 1024, attack = 2560, n = attack + loop;
    const double beta = 0.005 * static_cast<double>(loop) / period; // +-0.5 % in frequency
    const double t_end = static_cast<double>(attack) / R;
    Noise rnd{seed};
    Wave w(n);
    double lp = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / R;
        const double depth = smoothstep((t - 0.09) / 0.18);
        const double lfo = std::sin(2 * PI * static_cast<double>(i) / static_cast<double>(loop));
        const double ph = 2 * PI * static_cast<double>(i) / period + depth * beta * lfo;
        const double chiff = settle(t, 0.04, t_end);
        double v = std::sin(ph) + (0.2 + 0.25 * chiff) * std::sin(2 * ph + 0.3) +
                   (0.07 + 0.1 * chiff) * std::sin(3 * ph + 0.9);
        lp += 0.3 * (rnd.next() - lp);
        v += 0.35 * lp * chiff;
        const double env = smoothstep(t / 0.028) * (1 + 0.04 * depth * lfo);
        w[i] = env * v;
    }
    return sustained(name, w, 92, loop);
}

// Glockenspiel: a clear tone 8 bytes a cycle (C-1 sounds C5) with a short inharmonic ping
// at the strike, dying away over about half a second.
Sample glock() {
    const std::size_t n = 5000;
    Noise rnd{0x61C4u};
    Wave w(n);
    double lp = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / R;
        const double f = R / 8;
        lp += 0.5 * (rnd.next() - lp);
        w[i] = smoothstep(static_cast<double>(i) / 6.0) *
               (std::sin(2 * PI * f * t) * std::exp(-t / 0.42) +
                0.28 * std::sin(2 * PI * f * 2.76 * t) * std::exp(-t / 0.045) +
                0.12 * std::sin(2 * PI * f * 2.0 * t) * std::exp(-t / 0.15) +
                0.25 * lp * std::exp(-t / 0.004));
    }
    return one_shot("glockenspiel", w, 110, 1400);
}

Sample silence() {
    Sample s;
    s.name = "rest";
    s.data.assign(64, 0);
    s.repeat_start = 0;
    s.repeat_length = 64;
    return s;
}

} // namespace

std::array<Sample, SAMPLE_SLOTS> make_samples() {
    std::array<Sample, SAMPLE_SLOTS> s;
    s[S_KICK - 1] = kick();
    s[S_SNARE - 1] = snare();
    s[S_BASS - 1] = bass();
    s[S_BELLS - 1] = bells();
    // Major 4:5:6:8 repeats every 4 root cycles (128 bytes), minor 10:12:15:20 every 10
    // (320 bytes), the dominant seventh 4:5:6:7 every 4.
    s[S_ORGAN_MAJOR - 1] =
        organ("organ major", 128, {{4, 1.0}, {5, 0.8}, {6, 0.8}, {8, 0.45}}, 2048);
    s[S_ORGAN_MINOR - 1] =
        organ("organ minor", 320, {{10, 1.0}, {12, 0.8}, {15, 0.8}, {20, 0.45}}, 1920);
    s[S_ORGAN_DOM7 - 1] =
        organ("organ seventh", 128, {{4, 1.0}, {5, 0.8}, {6, 0.75}, {7, 0.55}}, 2048);
    s[S_FLUTE_LOW - 1] = flute("flute low", 16, 0xF1u);
    s[S_FLUTE_HIGH - 1] = flute("flute high", 8, 0xF2u);
    s[S_GLOCK - 1] = glock();
    s[S_KICK_BELLS - 1] = kick_with_bells();
    s[S_SHAKE - 1] = shake();
    s[S_SILENCE - 1] = silence();
    for (int i = S_SILENCE; i < SAMPLE_SLOTS; ++i) s[static_cast<std::size_t>(i)] = Sample{};
    if (s[S_BASS - 1].data.size() != SAMPLE3_BYTES)
        throw std::runtime_error("sample 3 has the wrong size");
    return s;
}

} // namespace tunegen
