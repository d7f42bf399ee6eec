// The sound chain's rate converter alone, from a quarter of the machine's rate to 48 kHz:
// each output at its exact position, clean in the band that is kept, no output before its
// inputs are there or past the end asked for, the same whatever the call sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/sound/resampler.h"
#include "pc/audio.h"

namespace {

constexpr uint64_t OUT_RATE = 48000;
constexpr uint64_t IN_DEN = 4 * AUDIO_RATE_DEN; // a quarter of the machine's rate
constexpr double IN_RATE = static_cast<double>(AUDIO_RATE_NUM) / IN_DEN;
constexpr double CUTOFF_HZ = 5650;
constexpr uint64_t BEFORE = 40;

Resampler made() {
    Resampler r;
    resampler_init(r, AUDIO_RATE_NUM, IN_DEN, OUT_RATE, CUTOFF_HZ, BEFORE);
    return r;
}

std::vector<float> convert(const std::vector<float>& in, size_t calls) {
    Resampler r = made();
    std::vector<float> out;
    for (size_t at = 0; at < in.size(); at += calls)
        resampler_run(r, in.data() + at, std::min(calls, in.size() - at), out);
    return out;
}

TEST(Resampler, TonesLandOnTheOutputPositions) {
    // output k is the input interpolated at k x IN_RATE / 48000 + BEFORE input
    // samples: a tone comes out as the same tone at those positions, within 0.05 dB to 4
    // kHz, what is not the tone (the input's mirror image, the polynomials' error) more
    // than 70 dB down
    for (double hz : {50.0, 440.0, 1000.0, 2500.0, 4000.0}) {
        std::vector<float> in(static_cast<size_t>(IN_RATE));
        for (size_t i = 0; i < in.size(); i++)
            in[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * i / IN_RATE + 0.3));
        std::vector<float> out = convert(in, 4096);
        double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0, worst = 0;
        auto at = [&](size_t k) {
            double pos = static_cast<double>(k) * IN_RATE / OUT_RATE + BEFORE;
            return 2 * M_PI * hz * pos / IN_RATE + 0.3;
        };
        const size_t from = OUT_RATE / 4, to = OUT_RATE * 3 / 4;
        for (size_t k = from; k < to; k++) {
            double si = std::sin(at(k)), co = std::cos(at(k)), y = out[k];
            ss += si * si, sc += si * co, cc += co * co, ys += y * si, yc += y * co;
        }
        double det = ss * cc - sc * sc;
        double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
        for (size_t k = from; k < to; k++)
            worst = std::max(worst, std::fabs(out[k] - a * std::sin(at(k)) - b * std::cos(at(k))));
        EXPECT_NEAR(20 * std::log10(std::hypot(a, b) / 0.5), 0, 0.05) << hz << " Hz";
        EXPECT_LT(std::fabs(b), 0.5 * 1e-3) << hz << " Hz: off its position"; // 0.2 mrad
        EXPECT_LT(20 * std::log10(worst / 0.5), -70) << hz << " Hz";
    }
}

TEST(Resampler, OutputsOnlyWhatTheInputsDetermine) {
    // an output comes once its 16 inputs are there, none past `end`
    Resampler r = made();
    std::vector<float> in(2000, 0.25f), out;
    size_t given = 0;
    for (size_t n : {size_t{5}, size_t{20}, size_t{1}, size_t{1000}}) {
        resampler_run(r, in.data(), n, out);
        given += n;
        for (uint64_t k = 0; k < out.size() + 8; k++) {
            double pos = static_cast<double>(k) * IN_RATE / OUT_RATE + BEFORE;
            bool complete = std::floor(pos) + 8 < static_cast<double>(given);
            EXPECT_EQ(k < out.size(), complete) << "output " << k << " after " << given;
        }
    }
    const size_t had = out.size();
    resampler_run(r, in.data(), 1000, out, had + 3);
    EXPECT_EQ(out.size(), had + 3);
    resampler_run(r, in.data(), 1000, out, had + 3);
    EXPECT_EQ(out.size(), had + 3);
}

TEST(Resampler, CallSizesDoNotMatterAndZerosStayZeros) {
    std::vector<float> in(20000, 0.0f);
    uint32_t seed = 7;
    for (size_t i = 5000; i < 15000; i++) {
        seed = seed * 1664525u + 1013904223u;
        in[i] = static_cast<float>(seed >> 8) / (1 << 24) - 0.5f;
    }
    std::vector<float> whole = convert(in, in.size());
    for (size_t calls : {size_t{1}, size_t{3}, size_t{16}, size_t{17}, size_t{1001}})
        EXPECT_EQ(convert(in, calls), whole) << "calls of " << calls;
    // before the noise and from 8 input samples after it, exact zeros
    for (size_t k = 0; k < whole.size(); k++) {
        double pos = static_cast<double>(k) * IN_RATE / OUT_RATE + BEFORE;
        if (pos < 5000 - 9 || pos > 15000 + 9) {
            ASSERT_EQ(whole[k], 0.0f) << k;
        }
    }
}

} // namespace
