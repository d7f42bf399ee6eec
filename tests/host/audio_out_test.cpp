// The host's sound chain, the machine's stream to 48 kHz: its response at the edges of the
// bands (aliases and images included), its delay and length, exact zeros, the same output
// however the stream is split, a DC step without a click, the 16-bit samples and the WAV
// file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/files/wav_writer.h"
#include "host/sound/audio_out.h"
#include "pc/audio.h"

namespace {

// Runs a stream through a fresh chain, in uneven calls as a front end makes them (calls
// = 0) or in calls of `calls` samples.
std::vector<float> through_chain(const std::vector<float>& in, size_t calls = 0) {
    AudioOut out(AUDIO_RATE);
    std::vector<float> host;
    size_t pos = 0, block = calls ? calls : 1;
    while (pos < in.size()) {
        size_t n = std::min(block, in.size() - pos);
        out.process(in.data() + pos, n, host);
        pos += n;
        if (!calls) block = block * 3 % 1000 + 1;
    }
    out.flush(host);
    return host;
}

std::vector<float> tone(double hz, double amplitude, double seconds) {
    std::vector<float> s(static_cast<size_t>(seconds * AUDIO_RATE));
    for (size_t i = 0; i < s.size(); i++)
        s[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / AUDIO_RATE));
    return s;
}

double rms(const std::vector<float>& s, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; i++) sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// The tone at hz in s[from, to) by least squares: its amplitude and phase (of a sine at
// sample 0), and the RMS of the rest.
struct ToneFit {
    double amplitude, phase, rest;
};
ToneFit fit_tone(const std::vector<float>& s, double hz, double rate, size_t from, size_t to) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t i = from; i < to; i++) {
        double w = 2 * M_PI * hz * static_cast<double>(i) / rate;
        double si = std::sin(w), co = std::cos(w), y = s[i];
        ss += si * si, sc += si * co, cc += co * co, ys += y * si, yc += y * co;
    }
    double det = ss * cc - sc * sc;
    double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double rest = 0;
    for (size_t i = from; i < to; i++) {
        double w = 2 * M_PI * hz * static_cast<double>(i) / rate;
        double e = s[i] - a * std::sin(w) - b * std::cos(w);
        rest += e * e;
    }
    return {std::hypot(a, b), std::atan2(b, a), std::sqrt(rest / static_cast<double>(to - from))};
}

double db(double ratio) {
    return 20 * std::log10(ratio);
}

// The middle half second of a tone's second at 48 kHz, past the high-pass's start.
constexpr size_t FIT_FROM = HOST_AUDIO_RATE / 4, FIT_TO = HOST_AUDIO_RATE * 3 / 4;

TEST(AudioOut, LengthFollowsTheRate) {
    // the outputs whose times are before the stream's end
    for (size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{1000}, size_t{99432}}) {
        size_t want =
            static_cast<size_t>(std::ceil(static_cast<double>(n) * HOST_AUDIO_RATE / AUDIO_RATE));
        EXPECT_EQ(through_chain(std::vector<float>(n, 0.25f)).size(), want) << n;
    }
    EXPECT_EQ(AudioOut(AUDIO_RATE).delay(), HOST_AUDIO_DELAY);
}

TEST(AudioOut, OutputKeepsUpWithTheStream) {
    // the chain looks ahead no further than its delay: after n samples of the stream, the
    // outputs up to its time less the delay have come, give or take the few of one group
    // of four input samples
    AudioOut out(AUDIO_RATE);
    std::vector<float> host;
    std::vector<float> in(5000, 0.1f);
    size_t given = 0;
    for (size_t n : {size_t{7}, size_t{130}, size_t{500}, size_t{1}, size_t{4362}}) {
        out.process(in.data(), n, host);
        given += n;
        double reached =
            static_cast<double>(given) * HOST_AUDIO_RATE / AUDIO_RATE - HOST_AUDIO_DELAY;
        EXPECT_GE(static_cast<double>(host.size()), std::max(reached - 4, 0.0)) << given;
        EXPECT_LE(static_cast<double>(host.size()), std::max(reached + 5, 0.0)) << given;
    }
}

TEST(AudioOut, SilenceStaysExactlyZero) {
    std::vector<float> host = through_chain(std::vector<float>(50000, 0.0f));
    ASSERT_FALSE(host.empty());
    for (float v : host) ASSERT_EQ(v, 0.0f);
}

TEST(AudioOut, SilenceAfterASoundEndsInExactZeros) {
    // once the high-pass's decay is below 1e-30 the output is exact zeros again
    std::vector<float> in = tone(440, 0.5, 0.2);
    in.resize(static_cast<size_t>(AUDIO_RATE * 2), 0.0f);
    std::vector<float> y = through_chain(in);
    size_t from = static_cast<size_t>(1.8 * HOST_AUDIO_RATE);
    ASSERT_GT(y.size(), from);
    for (size_t i = from; i < y.size(); i++) ASSERT_EQ(y[i], 0.0f) << i;
}

TEST(AudioOut, DcStepDoesNotClick) {
    // a device starting at a steady level (the speaker's mean, about 1.1) and stopping
    // again: band-limited edges, no more overshoot than the sharp low-pass's own (Gibbs,
    // 9%, as a 4.6 kHz ripple of a few ms), and the level drains away
    const double step = 1.1;
    size_t on = static_cast<size_t>(0.1 * AUDIO_RATE), off = static_cast<size_t>(1.1 * AUDIO_RATE);
    std::vector<float> in(static_cast<size_t>(2.0 * AUDIO_RATE), 0.0f);
    for (size_t i = on; i < off; i++) in[i] = static_cast<float>(step);
    std::vector<float> y = through_chain(in);
    const double full = step * HOST_AUDIO_GAIN;
    double peak = 0, jump = 0;
    for (size_t i = 1; i < y.size(); i++) {
        peak = std::max(peak, std::fabs(static_cast<double>(y[i])));
        jump = std::max(jump, std::fabs(static_cast<double>(y[i]) - y[i - 1]));
    }
    EXPECT_LE(peak, full * 1.1);
    EXPECT_LE(jump, full * 0.2); // spread over several samples, not a click
    EXPECT_LT(peak, 1.0);        // and not at the limits
    size_t settled = static_cast<size_t>(0.45 * HOST_AUDIO_RATE); // 350 ms after the start
    EXPECT_LT(std::fabs(y[settled]), full * 0.01);
    size_t end = static_cast<size_t>(1.95 * HOST_AUDIO_RATE); // 850 ms after the stop
    EXPECT_LT(std::fabs(y[end]), full * 0.01);
}

TEST(AudioOut, LoudSoundStaysWithinTheLimits) {
    // three times full scale after the gain: clipped at exactly -1 and 1, nothing beyond
    std::vector<float> y = through_chain(tone(300, 6.0, 0.3));
    float lo = 0, hi = 0;
    for (float v : y) lo = std::min(lo, v), hi = std::max(hi, v);
    EXPECT_EQ(lo, -1.0f);
    EXPECT_EQ(hi, 1.0f);
}

TEST(AudioOut, ResponseAtTheEdgesOfTheBands) {
    // the tone's own gain, and everything else in the output (what the converter mirrors,
    // what folds at the lower rates, rounding): flat within 0.1 dB to 4 kHz above the
    // high-pass's 20 Hz, nothing that is not the tone above -60 dB; from 5.3 kHz on,
    // nothing at all above -60 dB. The stop band's cases: its edge, the speaker's carrier
    // and its second harmonic, either side of the quarter rate's fold (6214 Hz, 12429 Hz)
    // and of the half-band's edge (19.56 kHz), the host's half rate and the stream's.
    struct Case {
        double hz;
        double min_db, max_db; // the tone's gain
    } pass[] = {
        {20, -3.3, -2.7},     // the high-pass's corner, -3 dB...
        {30, -1.9, -1.3},     // ...-1.6 dB at 30 Hz...
        {300, -0.1, 0.1},     // ...-0.02 dB at 300 Hz
        {1000, -0.1, 0.1},    //
        {2750, -0.1, 0.1},    //
        {4000, -0.1, 0.1},    // the pass band's edge
        {4650, -7.0, -5.0},   // about -6 dB midway to the stop band
        {5000, -40.0, -15.0}, // on the way down
    };
    for (const Case& c : pass) {
        std::vector<float> y = through_chain(tone(c.hz, 0.5, 1.0));
        ToneFit t = fit_tone(y, c.hz, HOST_AUDIO_RATE, FIT_FROM, FIT_TO);
        double gain = db(t.amplitude / (0.5 * HOST_AUDIO_GAIN));
        EXPECT_GE(gain, c.min_db) << c.hz << " Hz";
        EXPECT_LE(gain, c.max_db) << c.hz << " Hz";
        EXPECT_LT(db(t.rest / (0.5 / std::sqrt(2.0) * HOST_AUDIO_GAIN)), -60) << c.hz << " Hz";
    }
    const double stop[] = {5300,  5600,  6100,  6400,  8402.7, 12300, 12600,
                           16805, 19400, 19700, 23900, 24100,  24800};
    for (double hz : stop) {
        std::vector<float> y = through_chain(tone(hz, 0.5, 1.0));
        EXPECT_LT(db(rms(y, FIT_FROM, FIT_TO) / (0.5 / std::sqrt(2.0) * HOST_AUDIO_GAIN)), -60)
            << hz << " Hz";
    }
}

TEST(AudioOut, OutputIsAlignedWithTheStream) {
    // output k is the stream's sound at k / 48000 s: a tone in the pass band comes out
    // with the phase it had then, and the high-pass's lead
    for (double hz : {440.0, 1900.0, 3700.0}) {
        std::vector<float> y = through_chain(tone(hz, 0.5, 1.0));
        ToneFit t = fit_tone(y, hz, HOST_AUDIO_RATE, FIT_FROM, FIT_TO);
        double want = std::atan(20 / hz);
        double off = std::remainder(t.phase - want, 2 * M_PI);
        EXPECT_LT(std::fabs(off), 0.002) << hz << " Hz: " << off << " rad"; // 0.1 sample
    }
}

TEST(AudioOut, CallSizesDoNotMatter) {
    // music-like: a chord, a little noise, a pause, a DC step
    std::vector<float> in(static_cast<size_t>(AUDIO_RATE * 1.5));
    uint32_t seed = 1;
    for (size_t i = 0; i < in.size(); i++) {
        double t = static_cast<double>(i) / AUDIO_RATE;
        seed = seed * 1664525u + 1013904223u;
        double v = 0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1318 * t) +
                   0.05 * (static_cast<double>(seed >> 8) / (1 << 24) - 0.5);
        if (t > 0.6 && t < 0.9) v = 0;
        if (t > 1.2) v = 0.8;
        in[i] = static_cast<float>(v);
    }
    std::vector<float> uneven = through_chain(in);
    for (size_t calls : {size_t{1}, size_t{3}, size_t{770}, size_t{771}, size_t{4096}, in.size()})
        EXPECT_EQ(through_chain(in, calls), uneven) << "calls of " << calls;
}

TEST(AudioOut, NothingAfterTheFlush) {
    AudioOut out(AUDIO_RATE);
    std::vector<float> host, in(1000, 0.5f);
    out.process(in.data(), in.size(), host);
    out.flush(host);
    const size_t made = host.size();
    out.process(in.data(), in.size(), host);
    out.flush(host);
    EXPECT_EQ(host.size(), made);
}

TEST(AudioOut, Int16RoundsToNearestAndClamps) {
    struct Case {
        float in;
        int16_t out;
    } cases[] = {
        {0.0f, 0},       {-0.0f, 0},        {1.0f, 32767},
        {-1.0f, -32767}, {0.5f, 16384},     {-0.5f, -16384}, // 16383.5: halves away from zero
        {2.0f, 32767},   {-2.0f, -32767},   {1e-30f, 0},
        {-1e-30f, 0},    {1.0f / 32767, 1}, {-1.0f / 32767, -1},
    };
    std::vector<float> all;
    for (const Case& c : cases) { // one at a time and four at a time
        std::vector<int16_t> pcm;
        audio_to_int16({c.in}, pcm);
        ASSERT_EQ(pcm.size(), 1u);
        EXPECT_EQ(pcm[0], c.out) << c.in;
        all.push_back(c.in);
    }
    std::vector<int16_t> pcm_all = {123}; // appended to what is there
    audio_to_int16(all, pcm_all);
    ASSERT_EQ(pcm_all.size(), all.size() + 1);
    EXPECT_EQ(pcm_all[0], 123);
    for (size_t i = 0; i < all.size(); i++) EXPECT_EQ(pcm_all[i + 1], cases[i].out) << all[i];
    // on either side of every half step, as std::lround has it
    std::vector<float> in;
    for (int k = -32767; k < 32767; k++) {
        float half = static_cast<float>((k + 0.5) / 32767);
        in.insert(in.end(), {std::nextafter(half, -2.0f), half, std::nextafter(half, 2.0f)});
    }
    std::vector<int16_t> pcm;
    audio_to_int16(in, pcm);
    for (size_t i = 0; i < in.size(); i++)
        ASSERT_EQ(pcm[i], std::lround(static_cast<double>(in[i]) * 32767.0)) << in[i];
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
}

TEST(AudioOut, WavHeaderAndSamples) {
    std::string path = (std::filesystem::temp_directory_path() / "qf_audio_out_test.wav").string();
    WavWriter w;
    ASSERT_TRUE(wav_open(w, path));
    wav_write(w, {0, 1, -1, 32767});
    wav_write(w, {-32768});
    wav_write(w, std::vector<int16_t>(480, 0)); // a silent end: not faded
    ASSERT_TRUE(wav_close(w));
    std::vector<uint8_t> b = file_bytes(path);
    std::filesystem::remove(path);
    std::vector<uint8_t> want = {
        'R',  'I',  'F', 'F', 0xEE, 3,    0,    0,    'W',  'A', 'V', 'E', // 36 + 970 bytes
        'f',  'm',  't', ' ', 16,   0,    0,    0,    1,    0,   1,   0,   // PCM, mono
        0x80, 0xBB, 0,   0,   0x00, 0x77, 0x01, 0,    2,    0,   16,  0,   // 48000, 96000, 2, 16
        'd',  'a',  't', 'a', 0xCA, 3,    0,    0,                         // 970 bytes
        0,    0,    1,   0,   0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80};
    want.resize(want.size() + 960, 0);
    EXPECT_EQ(b, want);
}

} // namespace
