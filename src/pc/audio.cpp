#include "pc/audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pc/bessel.h"

namespace {

constexpr Rate SAMPLE_RATE = make_rate(AUDIO_RATE_NUM, AUDIO_RATE_DEN);

uint64_t sample_at(Time t) {
    return rate_count_at(SAMPLE_RATE, 0, t);
}

using SampleEdges = AudioSampleEdges;

SampleEdges edges_from(uint64_t k) {
    unsigned __int128 x = static_cast<unsigned __int128>(k + 1) * SAMPLE_RATE.den_ps;
    SampleEdges e;
    e.k = k;
    e.q = static_cast<uint64_t>(x / SAMPLE_RATE.num);
    e.r = static_cast<uint64_t>(x % SAMPLE_RATE.num);
    e.end = e.q + (e.r != 0);
    return e;
}

void next_sample(SampleEdges& e) {
    e.k++;
    e.q += SAMPLE_RATE.whole;
    e.r += SAMPLE_RATE.rest;
    if (e.r >= SAMPLE_RATE.num) {
        e.r -= SAMPLE_RATE.num;
        e.q++;
    }
    e.end = e.q + (e.r != 0);
}

// Moves e on by m samples at once.
void skip_samples(SampleEdges& e, uint64_t m) {
    e.k += m;
    e.q += m * SAMPLE_RATE.whole;
    e.r += m * SAMPLE_RATE.rest;
    const uint64_t carry = e.r / SAMPLE_RATE.num;
    e.q += carry;
    e.r -= carry * SAMPLE_RATE.num;
    e.end = e.q + (e.r != 0);
}

// Adds level x duration of [from, to) into acc, whose entry i is sample first + i; e is
// on the sample that holds `from` or an earlier one.
void integrate(std::vector<int64_t>& acc, uint64_t first, SampleEdges& e, int32_t level, Time from,
               Time to) {
    if (level == 0 || from >= to) return;
    while (e.end <= from) next_sample(e);
    while (from < to) {
        Time end = std::min(to, e.end);
        acc[e.k - first] += static_cast<int64_t>(level) * static_cast<int64_t>(end - from);
        from = end;
        if (from == e.end) next_sample(e);
    }
}

// ---- the speaker's path ---------------------------------------------------------------
//
// The speaker is a switch: its level jumps between silence and its loudness at the
// timer's edges, thousands of times a second, and a box over each sample would fold the
// harmonics of that carrier into the audible band. So each of its steps goes into the
// stream band-limited: the step convolved with a Kaiser-windowed sinc (cut-off at half
// the stream's rate, beta 12, AUDIO_SPEAKER_STEP_HALF samples either side), taken from a
// table of the kernel's integral at STEP_PHASES points a sample.
//
// Its analogue side is a deliberate model, not a linear one: while a program plays
// samples by pulse-width modulation, the level's mean over a carrier period is about half
// its loudness, where the held speaker is silent or at full loudness; played as it is,
// each start and stop of the modulation is a step of the mean, which the front ends'
// high-pass turns into a thump louder than the music. Here a stretch of fast switching
// (three or more edges, each within AUDIO_SPEAKER_RUN_GAP of the last) is centred on the
// level held before it: where it starts, the output is moved by the difference between
// its first carrier period's mean and the level before, and that offset fades out as a
// raised cosine over AUDIO_SPEAKER_FADE; where it ends, the difference between the held
// level after it and its last period's mean is faded in the same way. The music (the
// modulation of the mean within the stretch) and the speaker's tones are untouched. A change of the
// level after the speaker has been held still for AUDIO_SPEAKER_HOLD, or as the first change after
// a stretch, is faded in the same way (the gate closed after the last pulse, a gate opened at the
// low level), and so are the quick changes that follow such a change (a lone pulse), so that a held
// speaker makes no click. Not modelled: a tone slower than the stretches keeps the step of its
// first edge's mean, as it has on the hardware. Looking for a stretch needs two gaps ahead, so the
// speaker's samples come AUDIO_SPEAKER_DELAY samples late.

constexpr int STEP_PHASES = 1024;
constexpr int STEP_POINTS = 2 * AUDIO_SPEAKER_STEP_HALF * STEP_PHASES + 1;
constexpr double STEP_BETA = 12;

// The band-limited unit step at x = -HALF + i / STEP_PHASES samples from its edge: 0 at
// the first point, 1 at the last, by Simpson's rule over the kernel.
struct StepTable {
    double b[STEP_POINTS];
    StepTable() {
        auto kernel = [](double x) {
            double r = x / AUDIO_SPEAKER_STEP_HALF;
            double w = bessel_i0(STEP_BETA * std::sqrt(std::max(0.0, 1 - r * r)));
            double sinc = x == 0 ? 1 : std::sin(M_PI * x) / (M_PI * x);
            return sinc * w;
        };
        const double h = 1.0 / STEP_PHASES;
        b[0] = 0;
        for (int i = 1; i < STEP_POINTS; i++) {
            double x0 = -AUDIO_SPEAKER_STEP_HALF + (i - 1) * h;
            b[i] = b[i - 1] + h / 6 * (kernel(x0) + 4 * kernel(x0 + h / 2) + kernel(x0 + h));
        }
        double total = b[STEP_POINTS - 1];
        for (double& v : b) v /= total;
        b[STEP_POINTS - 1] = 1;
    }
};

// Made when the speaker first moves: a machine without it pays nothing at start.
const StepTable& step_table() {
    static const StepTable table;
    return table;
}

// The band-limited unit step x samples after its edge.
double band_limited_step(double x) {
    const StepTable& table = step_table();
    double u = (x + AUDIO_SPEAKER_STEP_HALF) * STEP_PHASES;
    if (u <= 0) return 0;
    if (u >= STEP_POINTS - 1) return 1;
    int i = static_cast<int>(u);
    double f = u - i;
    return table.b[i] + f * (table.b[i + 1] - table.b[i]);
}

// The speaker's steps go into the stream in integers: a step of dh whose edge is f of a
// sample after a sample's middle adds dh x rise(f)[m] to the differences between the
// samples around it, and the samples are the running sum of those differences. rise(f) is
// interpolated between the table's rows p and p + 1 around f = (p + g / EDGE_SUB) /
// EDGE_PHASES, in integers; each row sums to EDGE_ONE exactly, so every interpolated one
// sums to EDGE_ONE x EDGE_SUB, and once an edge has passed the sum holds the new level
// exactly, whenever the stream is taken and in whatever order the edges are added.
// The sums stay inside 32 bits for levels up to 2^9 either way: a difference is the
// record's levels against the kernel's slope, at most about 2 x level x EDGE_UNIT.
constexpr int EDGE_PHASES = 768;
constexpr int EDGE_SUB = 32;
constexpr int EDGE_TAPS = 2 * AUDIO_SPEAKER_STEP_HALF + 2; // a row and the next, one later
constexpr int EDGE_ROW = 16;                               // EDGE_TAPS used, the rest 0
constexpr int32_t EDGE_ONE = 1 << 15;
constexpr int32_t EDGE_UNIT = EDGE_ONE * EDGE_SUB; // a level's steps in the running sum
static_assert(EDGE_TAPS <= EDGE_ROW);

struct EdgeTable {
    // row p for an edge p / EDGE_PHASES of a sample after the middle of the sample
    // before tap 0 + HALF - 1; row EDGE_PHASES is row 0 a tap later
    alignas(32) int16_t rise[EDGE_PHASES + 1][EDGE_ROW];
    EdgeTable() {
        for (int p = 0; p <= EDGE_PHASES; p++) {
            const double f = static_cast<double>(p) / EDGE_PHASES;
            int32_t before = 0;
            for (int m = 0; m < EDGE_ROW; m++) {
                const double x = m - AUDIO_SPEAKER_STEP_HALF + 1 - f;
                int32_t v = static_cast<int32_t>(std::lround(band_limited_step(x) * EDGE_ONE));
                if (m >= EDGE_TAPS - 1) v = EDGE_ONE;
                rise[p][m] = static_cast<int16_t>(v - before);
                before = v;
            }
        }
    }
};

const EdgeTable& edge_table() {
    static const EdgeTable table;
    return table;
}

// The fade of an offset, t after it: from 1 down to 0, a raised cosine.
double offset_fade(Time t) {
    if (t >= AUDIO_SPEAKER_FADE) return 0;
    return 0.5 + 0.5 * std::cos(M_PI * static_cast<double>(t) / AUDIO_SPEAKER_FADE);
}

// The path starts again at t, the speaker held still at `level` from then.
void speaker_path_reset(AudioSpeakerPath& p, Time t, int32_t level) {
    p.looked = 0;
    p.in_run = false;
    p.run_ended = false;
    p.fading = false;
    p.run_edges = 0;
    p.has_last = false;
    p.last = t;
    p.offsets.clear();
    p.rendered = 0;
    p.held = level * EDGE_UNIT;
    for (std::vector<int32_t>& r : p.rises) r.clear();
}

// The mean level of the speaker's record over [from, to), where step j is at or before
// from.
double mean_level(const std::vector<AudioStep>& steps, size_t j, Time from, Time to) {
    double sum = 0;
    for (size_t k = j; k < steps.size() && steps[k].t < to; k++) {
        Time a = std::max(steps[k].t, from);
        Time b = k + 1 < steps.size() ? std::min(steps[k + 1].t, to) : to;
        if (b > a) sum += static_cast<double>(steps[k].level) * static_cast<double>(b - a);
    }
    return sum / static_cast<double>(to - from);
}

void add_offset(Audio& a, Time t, double delta) {
    a.speaker.offsets.push_back(AudioOffset{t, delta});
    if (a.speaker_log) a.speaker_log->offsets.push_back(AudioOffset{t, delta});
}

// Looks at the speaker's steps whose two gaps ahead are known by now: where a stretch of
// fast switching starts or ends, it adds the offset that centres it.
void find_runs(Audio& a, Time now) {
    AudioInput& in = a.in[AUDIO_SPEAKER];
    AudioSpeakerPath& p = a.speaker;
    const Time gap = AUDIO_SPEAKER_RUN_GAP;
    const std::vector<AudioStep>& s = in.steps;
    for (; p.looked < s.size(); p.looked++) {
        if (p.in_run) {
            // inside a stretch the steps before its last one are only counted
            size_t i = p.looked;
            while (i + 1 < s.size() && s[i].t + 2 * gap <= now && s[i + 1].t - s[i].t <= gap) i++;
            if (i > p.looked) {
                p.run_edges += i - p.looked;
                p.last = s[i - 1].t;
                p.has_last = true;
                p.looked = i;
            }
        }
        size_t i = p.looked;
        Time t = s[i].t;
        if (t + 2 * gap > now) break;
        if (!p.in_run) {
            bool after_rest = !p.has_last || t - p.last > gap;
            if (after_rest && i + 2 < s.size() && s[i + 1].t - t <= gap &&
                s[i + 2].t - s[i + 1].t <= gap) {
                int32_t before = i > 0 ? s[i - 1].level : in.base;
                add_offset(a, t, mean_level(s, i, t, s[i + 2].t) - before);
                p.in_run = true;
                p.run_edges = 0;
                p.fading = false;
            } else if ((p.run_ended || t - p.last >= AUDIO_SPEAKER_HOLD ||
                        (p.fading && t - p.last <= gap))) {
                // a change of a speaker held still, and the quick changes after it: the
                // new level is faded in
                add_offset(a, t, s[i].level - (i > 0 ? s[i - 1].level : in.base));
                p.fading = true;
            } else {
                p.fading = false;
            }
            p.run_ended = false;
        }
        if (p.in_run) {
            p.run_edges++;
            bool last = i + 1 == s.size() || s[i + 1].t - t > gap;
            if (last) {
                // the mean over the last carrier period (the last two edges of the same
                // direction apart), or over the last two gaps of a short stretch
                Time from = p.run_edges >= 4 ? t - (s[i - 1].t - s[i - 3].t) : s[i - 2].t;
                size_t j = i - std::min<size_t>(i, 3);
                while (j + 1 < i && s[j + 1].t <= from) j++;
                add_offset(a, t, s[i].level - mean_level(s, j, from, t));
                p.in_run = false;
                p.run_ended = true;
            }
        }
        p.last = t;
        p.has_last = true;
    }
}

// True when the speaker has no step or offset to render.
bool speaker_still(const AudioInput& in, const AudioSpeakerPath& p) {
    return in.steps.empty() && p.offsets.empty() && p.rises[0].empty();
}

// On x86-64 the loop over the edges comes in a baseline, an AVX2 and an AVX-512 version,
// chosen at load time (integer sums: every version gives the same).
#if defined(__x86_64__) && defined(__GNUC__)
#define QF_EDGE_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define QF_EDGE_CLONES
#endif

// A row at a time (GCC and Clang's vector extension: one AVX-512 register, two AVX ones).
typedef int16_t EdgeNarrow __attribute__((vector_size(2 * EDGE_ROW)));
typedef int32_t EdgeWide __attribute__((vector_size(4 * EDGE_ROW)));

// An edge's place in the stream: t x num / den_ps samples, in 1 / FINE of a sample, by a
// reciprocal (2^-56 of its value off at most: within 0.01 of a step for the first ten
// minutes, and a function of t alone whenever the stream is taken).
constexpr uint64_t FINE = static_cast<uint64_t>(EDGE_PHASES) * EDGE_SUB;
constexpr uint64_t FINE_RECIP = static_cast<uint64_t>(
    (static_cast<unsigned __int128>(FINE * AUDIO_RATE_NUM) << 56) / SAMPLE_RATE.den_ps);

inline uint64_t edge_fine(Time t) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(t) * FINE_RECIP) >> 56);
}

// Adds the steps of the record not yet added into the differences of the samples around
// them (sample `first` + i in rise[i]; a sample already made takes its share into `held`).
QF_EDGE_CLONES void speaker_add_edges(Audio& a, Time now, uint64_t first) {
    AudioInput& in = a.in[AUDIO_SPEAKER];
    AudioSpeakerPath& p = a.speaker;
    const std::vector<AudioStep>& s = in.steps;
    const EdgeTable& table = edge_table();
    size_t j = p.rendered, end = j;
    while (end < s.size() && s[end].t <= now) end++;
    if (j == end) return;
    // room for every window: the last edge's reaches EDGE_ROW samples past its sample
    const int64_t shift = static_cast<int64_t>(AUDIO_SPEAKER_DELAY) - AUDIO_SPEAKER_STEP_HALF -
                          static_cast<int64_t>(first);
    const int64_t last =
        static_cast<int64_t>((edge_fine(s[end - 1].t) + FINE / 2) / FINE) + shift + EDGE_ROW;
    if (last > static_cast<int64_t>(p.rises[0].size()))
        for (std::vector<int32_t>& r : p.rises) r.resize(static_cast<size_t>(last), 0);
    int32_t* rises[AUDIO_EDGE_LANES];
    for (int b = 0; b < AUDIO_EDGE_LANES; b++) rises[b] = p.rises[b].data();
    int32_t before = j > 0 ? s[j - 1].level : in.base;
    for (; j < end; j++) {
        // edges in turn go to the lanes' differences, so a row is added while the last
        // ones' sums are still being stored
        int32_t* rise = rises[j % AUDIO_EDGE_LANES];
        const Time t = s[j].t;
        const int32_t dh = s[j].level - before;
        before = s[j].level;
        // the edge's place after the middle of the sample before it, sample f / FINE - 1
        const uint64_t f = edge_fine(t) + FINE / 2;
        const uint64_t ph = f % FINE;
        const int16_t* r0 = table.rise[ph / EDGE_SUB];
        const int16_t* r1 = r0 + EDGE_ROW;
        const int32_t w1 = dh * static_cast<int32_t>(ph % EDGE_SUB), w0 = dh * EDGE_SUB - w1;
        // the speaker sounds the middle of sample k - DELAY as sample k
        const int64_t k = static_cast<int64_t>(f / FINE) + shift;
        if (k >= 0) {
            EdgeWide v0, v1, o;
            EdgeNarrow n0, n1;
            std::memcpy(&n0, r0, sizeof n0);
            std::memcpy(&n1, r1, sizeof n1);
            std::memcpy(&o, rise + k, sizeof o);
            v0 = __builtin_convertvector(n0, EdgeWide);
            v1 = __builtin_convertvector(n1, EdgeWide);
            o += w0 * v0 + w1 * v1;
            std::memcpy(rise + k, &o, sizeof o);
        } else {
            for (int m = 0; m < EDGE_ROW; m++) {
                const int32_t v = w0 * r0[m] + w1 * r1[m];
                if (k + m < 0)
                    p.held += v;
                else
                    rise[k + m] += v;
            }
        }
    }
    p.rendered = end;
}

// The speaker's part of samples [first, first + n), in full-scale units, into spk; then
// drops the steps and offsets no later sample needs. Each sample is the running sum of
// the steps' band-limited rises, minus each offset's faded share.
// Sample i of [i0, n) as the running sum of the lanes' rises, into out[i] (from held, and
// the rises before i0 summed into it first).
template <typename T>
int32_t sum_rises(AudioSpeakerPath& p, int32_t held, size_t i0, size_t n, T* out) {
    constexpr double UNIT = 1.0 / (static_cast<double>(EDGE_UNIT) * AUDIO_LEVEL_UNIT);
    const int32_t* r[AUDIO_EDGE_LANES];
    for (int b = 0; b < AUDIO_EDGE_LANES; b++) r[b] = p.rises[b].data();
    auto rise = [&](size_t i) {
        int32_t sum = 0;
        for (int b = 0; b < AUDIO_EDGE_LANES; b++) sum += r[b][i];
        return sum;
    };
    for (size_t i = 0; i < i0; i++) held += rise(i); // before the delay
    for (size_t i = i0; i < n; i++) {
        held += rise(i);
        out[i] = static_cast<T>(static_cast<double>(held) * UNIT);
    }
    return held;
}

// With `direct`, the samples go there as floats when no offset is fading (the same floats
// the doubles would give); returns whether they did.
bool speaker_render(Audio& a, Time now, uint64_t first, size_t n, std::vector<double>& spk,
                    std::vector<Time>& centres, float* direct = nullptr) {
    AudioInput& in = a.in[AUDIO_SPEAKER];
    AudioSpeakerPath& p = a.speaker;
    find_runs(a, now);
    if (!p.offsets.empty()) direct = nullptr;
    if (!direct) spk.resize(n);
    size_t i0 = 0;
    for (; i0 < n && first + i0 < AUDIO_SPEAKER_DELAY; i0++) {
        if (direct)
            direct[i0] = 0;
        else
            spk[i0] = 0;
    }
    if (i0 == n) return direct != nullptr;
    if (speaker_still(in, p)) { // a speaker held still: its level, nothing around edges
        const double level = static_cast<double>(in.base) / AUDIO_LEVEL_UNIT;
        if (direct)
            std::fill(direct + i0, direct + n, static_cast<float>(level));
        else
            std::fill(spk.begin() + static_cast<long>(i0), spk.end(), level);
        in.since = std::max(in.since, now);
        return direct != nullptr;
    }
    speaker_add_edges(a, now, first);
    if (p.rises[0].size() < n)
        for (std::vector<int32_t>& r : p.rises) r.resize(n, 0);
    p.held = direct ? sum_rises(p, p.held, i0, n, direct) : sum_rises(p, p.held, i0, n, spk.data());
    for (std::vector<int32_t>& r : p.rises) r.erase(r.begin(), r.begin() + static_cast<long>(n));
    // the offsets, band-limited where they start and faded after
    if (!p.offsets.empty()) {
        centres.resize(n);
        Time start = audio_sample_time(first + i0 - AUDIO_SPEAKER_DELAY);
        SampleEdges e = edges_from(first + i0 - AUDIO_SPEAKER_DELAY);
        for (size_t i = i0; i < n; i++, start = e.end, next_sample(e))
            centres[i] = start + (e.end - start) / 2;
        const double per_ps =
            static_cast<double>(AUDIO_RATE_NUM) / (AUDIO_RATE_DEN * PS_PER_SECOND);
        const Time reach = (SAMPLE_RATE.whole + 1) * AUDIO_SPEAKER_STEP_HALF;
        const Time last = centres[n - 1];
        size_t faded = 0;
        for (const AudioOffset& o : p.offsets) {
            if (o.t + AUDIO_SPEAKER_FADE <= last) faded++;
            auto from = std::upper_bound(centres.begin() + static_cast<long>(i0), centres.end(),
                                         o.t > reach ? o.t - reach : 0);
            for (auto c = from; c != centres.end() && *c < o.t + AUDIO_SPEAKER_FADE; c++) {
                double x = static_cast<double>(static_cast<int64_t>(*c - o.t)) * per_ps;
                double b = band_limited_step(x);
                if (*c >= o.t) b += offset_fade(*c - o.t) - 1;
                spk[static_cast<size_t>(c - centres.begin())] -= o.delta * b / AUDIO_LEVEL_UNIT;
            }
        }
        p.offsets.erase(p.offsets.begin(), p.offsets.begin() + static_cast<long>(faded));
    }
    // keep three steps before the first not looked at (the last period's mean needs them)
    size_t keep_from = std::min(p.rendered, p.looked >= 3 ? p.looked - 3 : 0);
    if (keep_from > 0) {
        in.base = in.steps[keep_from - 1].level;
        in.steps.erase(in.steps.begin(), in.steps.begin() + static_cast<long>(keep_from));
        p.looked -= keep_from;
        p.rendered -= keep_from;
    }
    in.since = std::max(in.since, now);
    return direct != nullptr;
}

// Starts every device's record again at t, the samples before t's lost.
void restart(Audio& a, Time t) {
    for (AudioInput& in : a.in) {
        in.base = in.level;
        in.steps.clear();
        in.since = std::max(in.since, t);
    }
    speaker_path_reset(a.speaker, t, a.in[AUDIO_SPEAKER].base);
    a.first = sample_at(t);
    a.from = std::max(t, audio_sample_time(a.first));
    a.partial = 0;
}

} // namespace

Time audio_sample_time(uint64_t k) {
    return rate_time_of(SAMPLE_RATE, 0, k);
}

void audio_reset(Audio& a, Time now) {
    a.speaker_log = nullptr;
    a.handed_over = false;
    a.unheard = false;
    for (AudioInput& in : a.in) {
        in.level = 0;
        in.since = now;
        in.base = 0;
        in.steps.clear();
    }
    speaker_path_reset(a.speaker, now, 0);
    a.first = sample_at(now);
    a.from = now;
    a.partial = 0;
}

void audio_unheard(Audio& a) {
    for (AudioInput& in : a.in) {
        in.steps.clear();
        in.steps.shrink_to_fit();
        in.base = in.level;
    }
    a.unheard = true;
}

// A later change of level is appended to the record; the rest is audio_record_level's.
void audio_append_level(Audio& a, AudioSource src, Time t, int32_t level) {
    AudioInput& in = a.in[src];
    if (t >= in.since && a.speaker_log == nullptr && in.steps.size() < AUDIO_MAX_STEPS &&
        (t > a.from || src == AUDIO_SPEAKER || a.handed_over)) {
        in.since = t;
        if (level == in.level) return;
        in.level = level;
        in.steps.push_back(AudioStep{t, level});
        return;
    }
    audio_record_level(a, src, t, level);
}

void audio_record_level(Audio& a, AudioSource src, Time t, int32_t level) {
    AudioInput& in = a.in[src];
    if (t < in.since) t = in.since;
    if (src == AUDIO_SPEAKER && a.speaker_log && level != in.level)
        a.speaker_log->levels.push_back(AudioStep{t, level});
    in.since = t;
    if (level == in.level) return;
    if (in.steps.size() >= AUDIO_MAX_STEPS) {
        Time latest = t;
        for (const AudioInput& other : a.in) latest = std::max(latest, other.since);
        restart(a, latest);
        t = latest;
    }
    in.level = level;
    if (t <= a.from && src != AUDIO_SPEAKER &&
        !a.handed_over) { // the speaker's path keeps its own record
        in.base = level;
    } else {
        in.steps.push_back(AudioStep{t, level});
    }
}

namespace {

// The record after a hand-over: each change goes in as a step, however early it is, for
// the copy that renders it to see.
void record_only(Audio& a, Time now) {
    for (AudioInput& in : a.in) {
        in.steps.clear();
        in.base = in.level;
        in.since = std::max(in.since, now);
    }
    a.handed_over = true;
}

} // namespace

void audio_hand_over_first(Audio& a, Time now, Audio& into) {
    into = a;
    into.handed_over = false;
    into.speaker_log = nullptr; // the machine's thread keeps the tool's record
    record_only(a, now);
}

void audio_hand_over(Audio& a, Time now, AudioChanges& out) {
    out.now = now;
    // copied, the record keeping its room: the machine's thread then writes its changes
    // into memory that stays its own, while the batch goes to a thread that reads it
    for (int src = 0; src < AUDIO_SOURCE_COUNT; src++)
        out.steps[src].assign(a.in[src].steps.begin(), a.in[src].steps.end());
    record_only(a, now);
}

void audio_receive(Audio& into, AudioChanges& changes) {
    for (int src = 0; src < AUDIO_SOURCE_COUNT; src++) {
        AudioInput& in = into.in[src];
        std::vector<AudioStep>& steps = changes.steps[src];
        if (in.steps.empty() && !steps.empty() &&
            (steps[0].t > into.from || src == AUDIO_SPEAKER)) {
            // the common case, every change after the copy's start: the batch's buffer
            // becomes the record, and the record's empty one goes back with the batch
            in.level = steps.back().level;
            in.steps.swap(steps);
            steps.clear();
            continue;
        }
        for (const AudioStep& s : steps) {
            // a change at or before the copy's start sets the level it starts from, as the
            // machine's record does
            if (s.t <= into.from && src != AUDIO_SPEAKER) {
                in.base = s.level;
            } else {
                in.steps.push_back(s);
            }
            in.level = s.level;
        }
        steps.clear();
    }
}

namespace {

// The stream when one device alone can sound and the speaker rests, as the accumulating
// path of audio_take gives it, with the device's steps walked once. A sample that one
// level covers whole sums to level x length (exact in a double), whose quotient is that
// level exactly: such samples are the level itself, without a division.
// The device's level x duration from `from` to `to`, the steps before `to` taken in turn
// from used on (level is the one in force at from, and the last one after).
int64_t sum_to(const std::vector<AudioStep>& s, size_t& used, int32_t& level, Time from, Time to) {
    int64_t sum = 0;
    for (; used < s.size() && s[used].t < to; used++) {
        sum += static_cast<int64_t>(level) * static_cast<int64_t>(s[used].t - from);
        from = s[used].t;
        level = s[used].level;
    }
    return sum + static_cast<int64_t>(level) * static_cast<int64_t>(to - from);
}

// A sample's number from its sum over its length, as the accumulating path gives it: one
// division by the length in level units (the same double as a division by the length,
// then by the unit, a power of two).
float sample_value(int64_t sum, Time span) {
    return sum == 0 ? 0.0f
                    : static_cast<float>(static_cast<double>(sum) /
                                         (static_cast<double>(span) * AUDIO_LEVEL_UNIT));
}

void take_one_device(Audio& a, AudioInput& in, Time now, size_t n, float* o) {
    const std::vector<AudioStep>& s = in.steps;
    size_t used = 0;
    int32_t level = in.base;
    Time start = audio_sample_time(a.first);
    SampleEdges e = edges_from(a.first);
    size_t i = 0;
    if (n > 0) { // the first sample, from where the last take ended
        o[0] = sample_value(a.partial + sum_to(s, used, level, a.from, e.end), e.end - start);
        start = e.end;
        next_sample(e);
        i = 1;
    }
    while (i < n) {
        // the whole samples up to the next step, each at the level exactly
        const Time next = used < s.size() ? s[used].t : TIME_NEVER;
        const float whole =
            level == 0 ? 0.0f : static_cast<float>(static_cast<double>(level) / AUDIO_LEVEL_UNIT);
        // samples e.k to sample_at(next) - 1 end by the step
        const uint64_t ends = next == TIME_NEVER ? UINT64_MAX : sample_at(next);
        const size_t m =
            ends > e.k ? static_cast<size_t>(std::min<uint64_t>(ends - e.k, n - i)) : 0;
        if (m > 0) {
            std::fill(o + i, o + i + m, whole);
            i += m;
            skip_samples(e, m - 1);
            start = e.end;
            next_sample(e);
        }
        if (i == n) break;
        // a sample with steps in it
        o[i++] = sample_value(sum_to(s, used, level, start, e.end), e.end - start);
        start = e.end;
        next_sample(e);
    }
    // the sample under way at now: its sum so far
    a.partial = n == 0 ? a.partial + sum_to(s, used, level, a.from, now)
                       : sum_to(s, used, level, start, now);
    in.base = level;
    in.steps.erase(in.steps.begin(), in.steps.begin() + static_cast<long>(used));
}

} // namespace

size_t audio_take(Audio& a, Time now, std::vector<float>& out) {
    if (a.unheard) return 0;
    uint64_t end = sample_at(now); // samples before this one have ended
    if (end > a.first + AUDIO_MAX_PENDING) {
        // drop the oldest: the levels in force at the new first sample's start carry on
        uint64_t first = end - AUDIO_MAX_PENDING;
        Time start = audio_sample_time(first);
        for (AudioInput& in : a.in) {
            auto past = std::upper_bound(in.steps.begin(), in.steps.end(), start,
                                         [](Time t, const AudioStep& s) { return t < s.t; });
            if (past != in.steps.begin()) in.base = (past - 1)->level;
            in.steps.erase(in.steps.begin(), past);
        }
        speaker_path_reset(a.speaker, start, a.in[AUDIO_SPEAKER].base);
        a.first = first;
        a.from = std::max(a.from, start);
        a.partial = 0;
    }
    if (now <= a.from) return 0;
    size_t n = end > a.first ? static_cast<size_t>(end - a.first) : 0;
    // a speaker held still at rest adds exact zeros: its samples are not looked at
    const bool quiet =
        speaker_still(a.in[AUDIO_SPEAKER], a.speaker) && a.in[AUDIO_SPEAKER].base == 0;
    int sounding = -1; // the one device that can sound, when only one can
    for (int src = 0; src < AUDIO_SOURCE_COUNT && quiet; src++) {
        const AudioInput& in = a.in[src];
        if (src == AUDIO_SPEAKER || (in.steps.empty() && in.base == 0)) continue;
        sounding = sounding < 0 ? src : AUDIO_SOURCE_COUNT;
    }
    if (quiet && sounding < AUDIO_SOURCE_COUNT) {
        AudioInput& in = a.in[sounding < 0 ? AUDIO_DAC : sounding];
        const size_t at = out.size();
        out.resize(at + n);
        take_one_device(a, in, now, n, out.data() + at);
        for (int src = 0; src < AUDIO_SOURCE_COUNT; src++)
            if (src != AUDIO_SPEAKER) a.in[src].since = std::max(a.in[src].since, now);
        // the speaker at rest: what speaker_render would keep of its samples (all zero)
        find_runs(a, now);
        if (a.first + n > AUDIO_SPEAKER_DELAY)
            a.in[AUDIO_SPEAKER].since = std::max(a.in[AUDIO_SPEAKER].since, now);
        a.first = end;
        a.from = now;
        return n;
    }
    // the speaker alone (the other devices at rest): its samples as they are
    bool others_rest = a.partial == 0;
    for (int src = 0; src < AUDIO_SOURCE_COUNT && others_rest; src++)
        others_rest = src == AUDIO_SPEAKER || (a.in[src].steps.empty() && a.in[src].base == 0);
    if (others_rest) {
        for (int src = 0; src < AUDIO_SOURCE_COUNT; src++)
            if (src != AUDIO_SPEAKER) a.in[src].since = std::max(a.in[src].since, now);
        const size_t at = out.size();
        out.resize(at + n);
        float* o = out.data() + at;
        if (!speaker_render(a, now, a.first, n, a.spk, a.centres, o)) {
            const double* spk = a.spk.data();
            for (size_t i = 0; i < n; i++) o[i] = static_cast<float>(spk[i]);
        }
        a.first = end;
        a.from = now;
        return n;
    }
    a.acc.assign(n + 1, 0);
    a.acc[0] = a.partial;
    for (int src = 0; src < AUDIO_SOURCE_COUNT; src++) {
        if (src == AUDIO_SPEAKER) continue; // band-limited on its own path, below
        AudioInput& in = a.in[src];
        SampleEdges e = edges_from(a.first);
        int32_t level = in.base;
        Time t = a.from;
        size_t used = 0;
        for (; used < in.steps.size() && in.steps[used].t < now; used++) {
            integrate(a.acc, a.first, e, level, t, in.steps[used].t);
            level = in.steps[used].level;
            t = in.steps[used].t;
        }
        integrate(a.acc, a.first, e, level, t, now);
        in.base = level;
        in.steps.erase(in.steps.begin(), in.steps.begin() + static_cast<long>(used));
        in.since = std::max(in.since, now);
    }
    speaker_render(a, now, a.first, n, a.spk, a.centres);
    const size_t at = out.size();
    out.resize(at + n);
    float* o = out.data() + at;
    Time start = audio_sample_time(a.first);
    SampleEdges e = edges_from(a.first);
    for (size_t i = 0; i < n; i++) {
        int64_t sum = a.acc[i];
        double spk = quiet ? 0.0 : a.spk[i];
        if (sum == 0) {
            o[i] = static_cast<float>(spk);
        } else {
            double span = static_cast<double>(e.end - start) * AUDIO_LEVEL_UNIT;
            o[i] = static_cast<float>(static_cast<double>(sum) / span + spk);
        }
        start = e.end;
        next_sample(e);
    }
    a.partial = a.acc[n];
    a.first = end;
    a.from = now;
    return n;
}
