// The host's sound path: resampling to 48 kHz, the carrier low-pass, the DC high-pass,
// and the WAV file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/audio_out.h"
#include "host/wav_writer.h"
#include "pc/audio.h"

namespace {

// Runs a core-rate signal through a fresh pipeline, in uneven blocks as a front end does.
std::vector<float> through_pipeline(const std::vector<float>& in) {
    AudioOut out(AUDIO_RATE);
    std::vector<float> host;
    size_t pos = 0, block = 1;
    while (pos < in.size()) {
        size_t n = std::min(block, in.size() - pos);
        EXPECT_TRUE(out.process(in.data() + pos, n, host));
        pos += n;
        block = block * 3 % 1000 + 1;
    }
    EXPECT_TRUE(out.flush(host));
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

TEST(AudioOut, LengthFollowsTheRate) {
    std::vector<float> host =
        through_pipeline(std::vector<float>(static_cast<size_t>(AUDIO_RATE * 2), 0.0f));
    EXPECT_NEAR(static_cast<double>(host.size()), 2.0 * HOST_AUDIO_RATE, 200);
}

TEST(AudioOut, SilenceStaysExactlyZero) {
    std::vector<float> host = through_pipeline(std::vector<float>(50000, 0.0f));
    ASSERT_FALSE(host.empty());
    std::vector<int16_t> pcm;
    audio_to_int16(host, pcm);
    for (int16_t v : pcm) ASSERT_EQ(v, 0);
}

TEST(AudioOut, DcStepDoesNotClick) {
    // a device starting at a steady level (the speaker's mean, about 1.1) and stopping
    // again: band-limited edges, no more overshoot than the sharp low-pass's own (Gibbs,
    // 9%, as a 4.3 kHz ripple of 3 ms), and the level drains away
    const double step = 1.1;
    size_t on = static_cast<size_t>(0.1 * AUDIO_RATE), off = static_cast<size_t>(1.1 * AUDIO_RATE);
    std::vector<float> in(static_cast<size_t>(2.0 * AUDIO_RATE), 0.0f);
    for (size_t i = on; i < off; i++) in[i] = static_cast<float>(step);
    std::vector<float> y = through_pipeline(in);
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
    for (const Case& c : cases) {
        std::vector<float> y = through_pipeline(tone(c.hz, 0.5, 1.0));
        size_t a = HOST_AUDIO_RATE / 4, b = HOST_AUDIO_RATE * 3 / 4;
        double gain = rms(y, a, b) / (0.5 / std::sqrt(2.0) * HOST_AUDIO_GAIN);
        EXPECT_GE(gain, c.min_gain) << c.hz << " Hz";
        EXPECT_LE(gain, c.max_gain) << c.hz << " Hz";
    }
}

TEST(AudioOut, WavHeaderAndSamples) {
    std::string path = (std::filesystem::temp_directory_path() / "qf_audio_out_test.wav").string();
    WavWriter w;
    ASSERT_TRUE(wav_open(w, path));
    wav_write(w, {0, 1, -1, 32767});
    wav_write(w, {-32768});
    ASSERT_TRUE(wav_close(w));
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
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
