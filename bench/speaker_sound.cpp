// speaker_sound: measures the sound of the whole show as the WAV has it, per sound device.
//
//   speaker_sound --data DIR
//
// 1. Aliasing of the PC speaker. The show runs with the speaker; the tool records every
//    change of the speaker's level (and every offset its analogue side fades) and builds
//    an alias-free model of the same signal on its own: the levels held exactly at the
//    PIT's 1193182 Hz (one value per timer tick, the mean over the tick), low-passed by a
//    long Kaiser-windowed sinc (768 taps, flat to 8 kHz, 150 dB down from 24 kHz) and
//    taken at the machine's sample times, the speaker's own delay included. Both the
//    machine's stream and the model go through the front ends' own sound path (the
//    resampler to 48 kHz, the low-pass, the high-pass, the gain); the residue is their
//    difference. It prints the residue's level under the music, over the whole tune and
//    in the worst second.
// 2. Transients, per device (speaker, converter, card). Rests are the stretches of at
//    least 10 ms in which the machine's stream stays still; the tune starts, pauses,
//    resumes and stops at their edges. It prints the peak of the front ends' output near
//    each edge (30 ms before to 200 ms after) beside the tune's own peak elsewhere.
//
// The runs use the golden digests' key scripts and clock. Nothing here is timed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/show.h"
#include "host/options/data_dir.h"
#include "host/sound/audio_out.h"
#include "pc/bessel.h"
#include "pc/key_script.h"
#include "pc/machine.h"
#include "pc/pit.h"

namespace {

struct Device {
    const char* name;
    const char* keys;
};
const Device SPEAKER = {"speaker", "0.1:1 0.2:n 20:esc 60:esc"};
const Device DEVICES[] = {
    SPEAKER,
    {"converter", "0.1:2 0.2:1 0.3:y 20:esc 60:esc"},
    {"card", "0.1:3 0.2:n 20:esc 60:esc"},
};
const CivilTime RTC = {1994, 12, 24, 18, 0, 0};
constexpr Time LIMIT = 600 * PS_PER_SECOND;

constexpr uint64_t TICKS_PER_SAMPLE = 24; // PIT ticks per sample of the machine's stream
constexpr int REF_TAPS = 768;             // the model's low-pass, at the PIT's rate
constexpr double REF_CUTOFF_HZ = 16000;   // its -6 dB point
constexpr double REF_BETA = 15.57;        // 150 dB stop band

constexpr double REST_STILL = 5e-3;   // a rest: samples that move less than this...
constexpr double REST_MS = 10;        // ...for at least this long
constexpr double EDGE_BEFORE_MS = 30; // the window of a transient around a rest's edge
constexpr double EDGE_AFTER_MS = 200;

struct Run {
    std::vector<float> stream;
    AudioSpeakerLog log;
};

void on_frame(void* ctx, Machine& m) {
    machine_audio_take(m, static_cast<Run*>(ctx)->stream);
}

void on_key_wait(void*, Machine& m) {
    if (!machine_keys_pending(m)) throw PowerOff{3, "the key script has no keys left"};
}

void on_host_timer(void*, Machine&) {
    throw PowerOff{0, "time limit"};
}

bool run_show(const Device& d, const std::string& data_dir, Run& r) {
    std::vector<ScriptKey> script;
    std::string err;
    if (!parse_key_script(d.keys, script, err)) return false;
    MachineConfig config;
    config.rtc = RTC;
    config.open_file = data_dir_opener(data_dir);
    HostHooks hooks;
    hooks.ctx = &r;
    hooks.on_frame = on_frame;
    hooks.on_key_wait = on_key_wait;
    hooks.on_host_timer = on_host_timer;
    auto m = std::make_unique<Machine>();
    machine_power_on(*m, config, hooks);
    m->audio.speaker_log = &r.log;
    schedule_key_script(*m, script);
    machine_set_host_timer(*m, LIMIT);
    RunResult result = machine_run(*m, show_main);
    if (result.program_ended) machine_run_dos(*m, std::min(LIMIT, result.ended_at + PS_PER_SECOND));
    machine_audio_take(*m, r.stream);
    return true;
}

// The front ends' sound path: 48 kHz samples as the WAV holds them (before 16 bits).
std::vector<float> host_sound(const std::vector<float>& stream) {
    AudioOut out(AUDIO_RATE);
    std::vector<float> y;
    for (size_t i = 0; i < stream.size(); i += 4096) {
        size_t n = std::min<size_t>(4096, stream.size() - i);
        out.process(stream.data() + i, n, y);
    }
    out.flush(y);
    return y;
}

// The offsets' fade: 1 at the offset, falling as a raised cosine to 0 after the fade time.
double fade(Time since) {
    if (since >= AUDIO_SPEAKER_FADE) return 0;
    return 0.5 + 0.5 * std::cos(M_PI * static_cast<double>(since) / AUDIO_SPEAKER_FADE);
}

// The alias-free model of the speaker's signal at the stream's n sample times.
std::vector<float> speaker_model(const AudioSpeakerLog& log, size_t n) {
    // the signal at the PIT's rate: each tick's mean level
    uint64_t ticks = (n + AUDIO_SPEAKER_DELAY + 2) * TICKS_PER_SAMPLE + REF_TAPS;
    std::vector<float> x(ticks, 0.0f);
    double level = 0;
    size_t s = 0, o = 0;
    for (uint64_t j = 0; j < ticks; j++) {
        Time a = pit_time_of_tick(j), b = pit_time_of_tick(j + 1);
        double sum = 0;
        Time t = a;
        while (s < log.levels.size() && log.levels[s].t < b) {
            Time at = std::max(log.levels[s].t, a);
            sum += level * static_cast<double>(at - t);
            t = at;
            level = log.levels[s].level;
            s++;
        }
        sum += level * static_cast<double>(b - t);
        double v = sum / static_cast<double>(b - a);
        Time mid = a + (b - a) / 2;
        while (o < log.offsets.size() && log.offsets[o].t + AUDIO_SPEAKER_FADE <= a) o++;
        for (size_t i = o; i < log.offsets.size() && log.offsets[i].t < b; i++) {
            const AudioOffset& f = log.offsets[i];
            double share = f.t <= a ? 1 : static_cast<double>(b - f.t) / static_cast<double>(b - a);
            v -= f.delta * share * fade(mid > f.t ? mid - f.t : 0);
        }
        x[j] = static_cast<float>(v / AUDIO_LEVEL_UNIT);
    }
    // the low-pass: an even number of taps centred between two ticks, so that it gives
    // the signal at a tick's start
    std::vector<double> h(REF_TAPS);
    const double fc = REF_CUTOFF_HZ / (AUDIO_RATE * TICKS_PER_SAMPLE);
    const int half = REF_TAPS / 2;
    double sum = 0;
    for (int m = 0; m < REF_TAPS; m++) {
        double u = m - half + 0.5;
        double r = u / half;
        h[m] = std::sin(2 * M_PI * fc * u) / (M_PI * u) *
               bessel_i0(REF_BETA * std::sqrt(std::max(0.0, 1 - r * r))) / bessel_i0(REF_BETA);
        sum += h[m];
    }
    for (double& v : h) v /= sum;
    // sample k is the model at the middle of its interval, delayed as the speaker is
    std::vector<float> y(n, 0.0f);
    for (size_t k = AUDIO_SPEAKER_DELAY; k < n; k++) {
        uint64_t j = (k - AUDIO_SPEAKER_DELAY) * TICKS_PER_SAMPLE + TICKS_PER_SAMPLE / 2;
        if (j < static_cast<uint64_t>(half)) continue;
        const float* p = x.data() + (j - half);
        double acc = 0;
        for (int m = 0; m < REF_TAPS; m++) acc += h[m] * p[m];
        y[k] = static_cast<float>(acc);
    }
    return y;
}

double db(double ratio) {
    return 10 * std::log10(ratio);
}

void measure_aliasing(const Run& r) {
    std::vector<float> model = speaker_model(r.log, r.stream.size());
    std::vector<float> got = host_sound(r.stream), want = host_sound(model);
    size_t n = std::min(got.size(), want.size());
    double music = 0, residue = 0, worst = 1e300, worst_at = 0;
    const size_t second = HOST_AUDIO_RATE;
    for (size_t i = 0; i < n; i += second) {
        double m = 0, e = 0;
        for (size_t j = i; j < std::min(n, i + second); j++) {
            double d = static_cast<double>(got[j]) - want[j];
            m += static_cast<double>(want[j]) * want[j];
            e += d * d;
        }
        music += m;
        residue += e;
        if (m > 1e-3 * second && db(m / std::max(e, 1e-300)) < worst) {
            worst = db(m / std::max(e, 1e-300));
            worst_at = static_cast<double>(i) / HOST_AUDIO_RATE;
        }
    }
    std::printf("speaker aliasing: %zu speaker level changes, %zu faded offsets\n",
                r.log.levels.size(), r.log.offsets.size());
    std::printf("  residue under the music, whole tune: %6.1f dB   target >= 60 dB\n",
                db(music / std::max(residue, 1e-300)));
    std::printf("  residue under the music, worst second (at %.0f s): %6.1f dB\n\n", worst_at,
                worst);
}

void measure_transients(const Device& d, const Run& r) {
    std::vector<float> y = host_sound(r.stream);
    // the edges of the rests, in the stream's samples
    std::vector<size_t> edges;
    const size_t min_rest = static_cast<size_t>(REST_MS * 1e-3 * AUDIO_RATE);
    size_t still_from = 0;
    for (size_t i = 1; i <= r.stream.size(); i++) {
        bool still = i < r.stream.size() && std::fabs(r.stream[i] - r.stream[i - 1]) < REST_STILL;
        if (still) continue;
        if (i - still_from >= min_rest) {
            if (still_from > 0) edges.push_back(still_from);
            if (i < r.stream.size()) edges.push_back(i);
        }
        still_from = i;
    }
    std::vector<char> near(y.size(), 0);
    const double to_host = HOST_AUDIO_RATE / AUDIO_RATE;
    std::printf("%s: transients at the edges of the rests (peak of the output within %.0f ms "
                "before to %.0f ms after)\n",
                d.name, EDGE_BEFORE_MS, EDGE_AFTER_MS);
    std::vector<std::pair<double, double>> peaks;
    for (size_t e : edges) {
        double at = static_cast<double>(e) * to_host;
        size_t a = static_cast<size_t>(std::max(0.0, at - EDGE_BEFORE_MS * 48));
        size_t b = std::min(y.size(), static_cast<size_t>(at + EDGE_AFTER_MS * 48));
        double peak = 0;
        for (size_t i = a; i < b; i++) {
            peak = std::max(peak, static_cast<double>(std::fabs(y[i])));
            near[i] = 1;
        }
        peaks.push_back({static_cast<double>(e) / AUDIO_RATE, peak});
    }
    double tune = 0;
    for (size_t i = 0; i < y.size(); i++)
        if (!near[i]) tune = std::max(tune, static_cast<double>(std::fabs(y[i])));
    double worst = 0;
    for (auto [t, p] : peaks) {
        std::printf("  at %7.3f s: peak %.4f (%+6.1f dB against the tune's peak)\n", t, p,
                    20 * std::log10(std::max(p, 1e-12) / std::max(tune, 1e-12)));
        worst = std::max(worst, p);
    }
    std::printf("  the tune's peak elsewhere: %.4f (%.1f dBFS); the loudest transient %+.1f dB "
                "against it   target <= 0 dB\n\n",
                tune, 20 * std::log10(std::max(tune, 1e-12)),
                20 * std::log10(std::max(worst, 1e-12) / std::max(tune, 1e-12)));
}

} // namespace

int main(int argc, char** argv) {
    std::string data;
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], "--data") == 0) data = argv[i + 1];
    if (data.empty()) {
        std::fprintf(stderr, "usage: speaker_sound --data DIR\n");
        return 2;
    }
    for (const Device& d : DEVICES) {
        Run r;
        if (!run_show(d, data, r)) {
            std::fprintf(stderr, "speaker_sound: the %s run failed\n", d.name);
            return 1;
        }
        if (&d == &DEVICES[0]) measure_aliasing(r);
        measure_transients(d, r);
    }
    return 0;
}
