// The host's sound path: the rate conversion to 48 kHz, the carrier low-pass in both its
// forms, the DC high-pass, the 16-bit samples and the WAV file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/files/wav_writer.h"
#include "host/sound/audio_out.h"
#include "host/sound/sound_filter.h"
#include "pc/audio.h"

namespace {

const SoundFilterForm FORMS[] = {SoundFilterForm::direct, SoundFilterForm::blocks};

const char* form_name(SoundFilterForm form) {
    return form == SoundFilterForm::direct ? "direct" : "blocks";
}

// Runs a core-rate signal through a fresh pipeline, in uneven blocks as a front end does
// (first = 1) or in calls of `first` samples.
std::vector<float> through_pipeline(const std::vector<float>& in,
                                    SoundFilterForm form = SoundFilterForm::blocks,
                                    size_t first = 1) {
    AudioOut out(AUDIO_RATE, form);
    std::vector<float> host;
    size_t pos = 0, block = first;
    while (pos < in.size()) {
        size_t n = std::min(block, in.size() - pos);
        out.process(in.data() + pos, n, host);
        pos += n;
        if (first == 1) block = block * 3 % 1000 + 1;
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

// Amplitude of the tone at hz in s[from, to) by least squares, and the RMS of the rest.
struct ToneFit {
    double amplitude, rest;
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
    return {std::hypot(a, b), std::sqrt(rest / static_cast<double>(to - from))};
}

// The designed response at 48 kHz: the low-pass's taps and the high-pass, in dB.
double design_db(double hz) {
    SoundFilter f;
    sound_filter_init(f, HOST_AUDIO_RATE, 255);
    double w = 2 * M_PI * hz / HOST_AUDIO_RATE, re = 0, im = 0;
    for (size_t n = 0; n < f.taps.size(); n++) {
        re += f.taps[n] * std::cos(w * static_cast<double>(n));
        im -= f.taps[n] * std::sin(w * static_cast<double>(n));
    }
    // a0 (1 - z^-1) / (1 - b1 z^-1)
    double nr = 1 - std::cos(w), ni = std::sin(w), dr = 1 - f.hp_b1 * std::cos(w),
           di = f.hp_b1 * std::sin(w);
    double hp = f.hp_a0 * std::hypot(nr, ni) / std::hypot(dr, di);
    return 20 * std::log10(std::hypot(re, im) * hp);
}

TEST(AudioOut, LengthFollowsTheRate) {
    std::vector<float> in(static_cast<size_t>(AUDIO_RATE * 2), 0.0f);
    size_t direct = through_pipeline(in, SoundFilterForm::direct).size();
    size_t blocks = through_pipeline(in, SoundFilterForm::blocks).size();
    EXPECT_EQ(direct, blocks);
    // the converter's outputs up to the stream's end, then the low-pass's delay
    size_t converted = static_cast<size_t>(
        std::ceil(static_cast<double>(in.size()) * HOST_AUDIO_RATE / AUDIO_RATE));
    EXPECT_EQ(blocks, converted + 127);
}

TEST(AudioOut, SilenceStaysExactlyZero) {
    for (SoundFilterForm form : FORMS) {
        std::vector<float> host = through_pipeline(std::vector<float>(50000, 0.0f), form);
        ASSERT_FALSE(host.empty());
        for (float v : host) ASSERT_EQ(v, 0.0f) << form_name(form);
    }
}

TEST(AudioOut, SilenceAfterASoundEndsInExactZeros) {
    // once the high-pass has drained (below 1e-30), the fast convolution's rounding must
    // not keep the output off zero
    std::vector<float> in = tone(440, 0.5, 0.2);
    in.resize(static_cast<size_t>(AUDIO_RATE * 2), 0.0f);
    for (SoundFilterForm form : FORMS) {
        std::vector<float> y = through_pipeline(in, form);
        size_t from = static_cast<size_t>(1.8 * HOST_AUDIO_RATE);
        for (size_t i = from; i < y.size(); i++) ASSERT_EQ(y[i], 0.0f) << form_name(form) << i;
    }
}

TEST(AudioOut, DcStepDoesNotClick) {
    // a device starting at a steady level (the speaker's mean, about 1.1) and stopping
    // again: band-limited edges, no more overshoot than the sharp low-pass's own (Gibbs,
    // 9%, as a 4.3 kHz ripple of 3 ms), and the level drains away
    const double step = 1.1;
    size_t on = static_cast<size_t>(0.1 * AUDIO_RATE), off = static_cast<size_t>(1.1 * AUDIO_RATE);
    std::vector<float> in(static_cast<size_t>(2.0 * AUDIO_RATE), 0.0f);
    for (size_t i = on; i < off; i++) in[i] = static_cast<float>(step);
    for (SoundFilterForm form : FORMS) {
        SCOPED_TRACE(form_name(form));
        std::vector<float> y = through_pipeline(in, form);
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
}

TEST(AudioOut, FrequencyResponse) {
    struct Case {
        double hz;
        double min_gain, max_gain; // output RMS / (input RMS x HOST_AUDIO_GAIN)
    } cases[] = {
        {440, 0.97, 1.01},  // the tune's middle
        {2000, 0.97, 1.01}, // flat in the pass band
        {4300, 0.4, 0.6},   // the corner: -6 dB
        {8402.7, 0, 1e-3},  // the speaker's carrier: below -60 dB
        {16805.4, 0, 1e-3}, // and its second harmonic
    };
    for (SoundFilterForm form : FORMS) {
        for (const Case& c : cases) {
            std::vector<float> y = through_pipeline(tone(c.hz, 0.5, 1.0), form);
            size_t a = HOST_AUDIO_RATE / 4, b = HOST_AUDIO_RATE * 3 / 4;
            double gain = rms(y, a, b) / (0.5 / std::sqrt(2.0) * HOST_AUDIO_GAIN);
            EXPECT_GE(gain, c.min_gain) << c.hz << " Hz " << form_name(form);
            EXPECT_LE(gain, c.max_gain) << c.hz << " Hz " << form_name(form);
        }
    }
}

TEST(AudioOut, PassBandAsDesignedAndStopBandDeep) {
    // the whole path (converter, low-pass in blocks, high-pass) against the design's own
    // response at 48 kHz: within 0.01 dB in the pass band, and the stop band at least as
    // deep as the low-pass's 80 dB; there every output sample counts, aliases included
    const double pass[] = {30, 100, 440, 1000, 2000, 2750, 3300};
    for (double hz : pass) {
        std::vector<float> y = through_pipeline(tone(hz, 0.5, 1.0));
        ToneFit t = fit_tone(y, hz, HOST_AUDIO_RATE, HOST_AUDIO_RATE / 4, HOST_AUDIO_RATE * 3 / 4);
        double db = 20 * std::log10(t.amplitude / (0.5 * HOST_AUDIO_GAIN));
        EXPECT_NEAR(db, design_db(hz), 0.01) << hz << " Hz";
        EXPECT_LT(t.rest, 0.5 * HOST_AUDIO_GAIN * 1e-5) << hz << " Hz: what is not the tone";
    }
    const double stop[] = {5300, 6000, 8402.7, 12000, 16805.4, 20000, 23500, 24500};
    for (double hz : stop) {
        std::vector<float> y = through_pipeline(tone(hz, 0.5, 1.0));
        double db = 20 * std::log10(rms(y, HOST_AUDIO_RATE / 4, HOST_AUDIO_RATE * 3 / 4) /
                                    (0.5 / std::sqrt(2.0) * HOST_AUDIO_GAIN));
        EXPECT_LT(db, -80) << hz << " Hz";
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
    for (SoundFilterForm form : FORMS) {
        std::vector<float> uneven = through_pipeline(in, form);
        for (size_t calls : {size_t{770}, size_t{771}, size_t{4096}, in.size()}) {
            EXPECT_EQ(through_pipeline(in, form, calls), uneven)
                << form_name(form) << ", calls of " << calls;
        }
    }
    // and the two forms differ only by the transforms' rounding
    std::vector<float> direct = through_pipeline(in, SoundFilterForm::direct);
    std::vector<float> blocks = through_pipeline(in, SoundFilterForm::blocks);
    ASSERT_EQ(direct.size(), blocks.size());
    double worst = 0;
    for (size_t i = 0; i < direct.size(); i++)
        worst = std::max(worst, std::fabs(static_cast<double>(direct[i]) - blocks[i]));
    EXPECT_LT(worst, 1e-5);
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
    ASSERT_TRUE(wav_close(w));
    std::vector<uint8_t> b = file_bytes(path);
    std::filesystem::remove(path);
    const std::vector<uint8_t> want = {
        'R',  'I',  'F', 'F', 46,   0,    0,    0,    'W',  'A', 'V', 'E', // 36 + 10 bytes
        'f',  'm',  't', ' ', 16,   0,    0,    0,    1,    0,   1,   0,   // PCM, mono
        0x80, 0xBB, 0,   0,   0x00, 0x77, 0x01, 0,    2,    0,   16,  0,   // 48000, 96000, 2, 16
        'd',  'a',  't', 'a', 10,   0,    0,    0,                         // 10 bytes
        0,    0,    1,   0,   0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80};
    EXPECT_EQ(b, want);
}

} // namespace
