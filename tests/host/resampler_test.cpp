// The rate converter from the machine's stream to 48 kHz: aligned, clean in the band the
// sound filter keeps, the same whatever the call sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/sound/resampler.h"
#include "pc/audio.h"

namespace {

constexpr uint64_t OUT_RATE = 48000;

std::vector<float> convert(const std::vector<float>& in, size_t calls) {
    Resampler r;
    resampler_init(r, AUDIO_RATE_NUM, AUDIO_RATE_DEN, OUT_RATE);
    std::vector<float> out;
    for (size_t at = 0; at < in.size(); at += calls)
        resampler_run(r, in.data() + at, std::min(calls, in.size() - at), out);
    resampler_finish(r, out);
    return out;
}

TEST(Resampler, TonesLandOnTheOutputTimes) {
    // each output sample is the input tone at k / 48000 s: no delay, no droop, and no
    // image or phase-table error above -100 dB in the band that is kept
    for (double hz : {50.0, 440.0, 1000.0, 3300.0, 4300.0, 5300.0}) {
        std::vector<float> in(static_cast<size_t>(AUDIO_RATE / 2));
        for (size_t i = 0; i < in.size(); i++)
            in[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * i / AUDIO_RATE + 0.3));
        std::vector<float> out = convert(in, 4096);
        double worst = 0;
        for (size_t k = 100; k + 100 < out.size(); k++) {
            double want = 0.5 * std::sin(2 * M_PI * hz * k / OUT_RATE + 0.3);
            worst = std::max(worst, std::fabs(out[k] - want));
        }
        EXPECT_LT(worst, 0.5e-5) << hz << " Hz";
    }
}

TEST(Resampler, OutputsUpToTheEndOfTheInput) {
    // output k sits at k x 49715.9 / 48000 input samples; those before the end are given
    for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{29}, size_t{1000}, size_t{49716}}) {
        size_t want =
            static_cast<size_t>(std::ceil(static_cast<double>(n) * OUT_RATE / AUDIO_RATE));
        EXPECT_EQ(convert(std::vector<float>(n, 0.25f), 7).size(), want) << n;
    }
}

TEST(Resampler, CallSizesDoNotMatterAndZerosStayZeros) {
    std::vector<float> in(20000, 0.0f);
    uint32_t seed = 7;
    for (size_t i = 5000; i < 15000; i++) {
        seed = seed * 1664525u + 1013904223u;
        in[i] = static_cast<float>(seed >> 8) / (1 << 24) - 0.5f;
    }
    std::vector<float> whole = convert(in, in.size());
    for (size_t calls : {size_t{1}, size_t{3}, size_t{16}, size_t{1001}})
        EXPECT_EQ(convert(in, calls), whole) << "calls of " << calls;
    // before the noise and from 8 input samples after it, exact zeros
    for (size_t k = 0; k < whole.size(); k++) {
        double at = static_cast<double>(k) * AUDIO_RATE / OUT_RATE;
        if (at < 5000 - 9 || at > 15000 + 9) {
            ASSERT_EQ(whole[k], 0.0f) << k;
        }
    }
}

} // namespace
