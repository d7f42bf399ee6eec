// The sound stream: the converter's and the card's levels integrated exactly per sample,
// the speaker's band-limited steps and faded offsets, silence, determinism.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "pc/audio.h"
#include "pc/pit.h"
#include "pc/runtime.h"
#include "support/audio_expect.h"
#include "support/test_machine.h"

namespace {

// Sample k spans 24 PIT ticks.
Time boundary(uint64_t k) {
    return pit_time_of_tick(24 * k);
}

TEST(Audio, ConverterWritesGiveTheExactMeanPerSample) {
    // bursts of writes: several inside one sample, one per sample, long holds
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        unsigned delay_ms_after; // after the burst
    } cases[] = {
        {"one step up", {0xFF}, 1},
        {"one step down", {0x00}, 1},
        {"back to centre", {0xC0, 0x80}, 1},
        {"a burst within one sample", {0x10, 0xF0, 0x30, 0xD0, 0x55}, 2},
        {"many samples",
         {0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0xFF, 0x00, 0x40,
          0x80, 0x81, 0x7F, 0x20, 0x60, 0xE0, 0x11, 0xEE, 0x80, 0x99},
         3},
    };
    for (const Case& c : cases) {
        auto tm = make_test_machine();
        std::vector<float> got;
        run_on(*tm, [&] {
            dos_delay(3);
            machine_audio_take(*tm->m, got);
            got.clear();
            tm->record_io = true;
            for (uint8_t b : c.bytes) outportb(0x378, b);
            dos_delay(c.delay_ms_after);
            tm->record_io = false;
            machine_audio_take(*tm->m, got);
        });
        std::vector<Step> steps;
        for (const IoRecord& r : tm->io) {
            if (r.write && r.port == 0x378) steps.push_back({r.t, static_cast<int>(r.value) - 128});
        }
        ASSERT_EQ(steps.size(), c.bytes.size()) << c.what;
        ASSERT_GT(got.size(), 40u) << c.what;
        // the second take began where the first ended, before the first write
        uint64_t k0 =
            clock_count_at(0, machine_now(*tm->m), AUDIO_RATE_NUM, AUDIO_RATE_DEN) - got.size();
        ASSERT_LE(boundary(k0), steps.front().t) << c.what;
        for (size_t i = 0; i < got.size(); i++) {
            double want = expected_mean(steps, k0 + i);
            EXPECT_NEAR(got[i], want, 1e-6) << c.what << ", sample " << k0 + i;
        }
        // a hold at the last byte is that byte's level exactly
        EXPECT_EQ(got.back(), (static_cast<float>(c.bytes.back()) - 128) / 128) << c.what;
    }
}

// The speaker's handler at the show's rate: 90h to port 43h, then a count to port 42h.
uint8_t g_count;

void speaker_tick() {
    outportb(0x43, 0x90);
    outportb(0x42, g_count);
    outportb(0x20, 0x20);
}

// Plays the speaker at divisor 142 with one count for ms milliseconds; the samples of
// the last stretch.
std::vector<float> play_speaker(uint8_t count, unsigned ms) {
    auto tm = make_test_machine();
    std::vector<float> got;
    g_count = count;
    run_on(*tm, [&] {
        outportb(0x61, inportb(0x61) | 0x03); // gate and speaker data
        outportb(0x43, 0xA0);
        outportb(0x42, 0x00);
        disable();
        dos_set_vector(8, code_address(speaker_tick, "speaker_tick"));
        outportb(0x43, 0x36);
        outportb(0x40, 142);
        outportb(0x40, 0);
        enable();
        // settle into the handler's rhythm, and past the fade of the start
        dos_delay(static_cast<unsigned>(AUDIO_SPEAKER_FADE / PS_PER_MS) + 20);
        machine_audio_take(*tm->m, got);
        got.clear();
        dos_delay(ms);
        machine_audio_take(*tm->m, got);
        outportb(0x61, inportb(0x61) & ~0x03);
    });
    return got;
}

TEST(Audio, SpeakerPulseWidthGivesTheExactDutyCycle) {
    // Each interrupt at tick E: 90h at E (low from then), count N written one access
    // later in tick E + 1, loaded in E + 2, high from E + 2 + N: low for N + 2 of the 142
    // ticks. 71 samples are 1704 ticks, exactly 12 periods; the band-limited steps keep
    // the mean of every whole number of periods.
    for (int count : {1, 30, 64, 100, 128}) {
        std::vector<float> s = play_speaker(static_cast<uint8_t>(count), 50);
        ASSERT_GT(s.size(), 71u * 20);
        double high = (142.0 - count - 2) / 142;
        double want = high * SPEAKER_LEVEL / AUDIO_LEVEL_UNIT;
        for (size_t start = 0; start + 71 <= s.size(); start += 71 * 5) {
            double sum = 0;
            for (size_t i = start; i < start + 71; i++) sum += s[i];
            EXPECT_NEAR(sum / 71, want, 1e-5) << "count " << count << " at sample " << start;
        }
    }
}

TEST(Audio, SpeakerAndConverterStepsMatch) {
    // a step of one in the byte moves both devices' mean level by 1/128
    std::vector<float> a = play_speaker(40, 30), b = play_speaker(41, 30);
    double ma = 0, mb = 0;
    size_t n = 71 * 20;
    for (size_t i = 0; i < n; i++) ma += a[i], mb += b[i];
    // one count is two bytes of the handler's (byte / 2) + 1
    EXPECT_NEAR((ma - mb) / n, 2.0 / 128, 1e-5);
}

TEST(Audio, SilenceIsExactlyZero) {
    // the timer at the show's rate, the speaker's gate without its data bit, and the
    // converter at its centre: nothing sounds
    auto tm = make_test_machine();
    std::vector<float> got;
    run_on(*tm, [&] {
        outportb(0x43, 0x36);
        outportb(0x40, 142);
        outportb(0x40, 0);
        outportb(0x61, inportb(0x61) | 0x01);
        outportb(0x43, 0xB6);
        outportb(0x42, 0x10);
        outportb(0x42, 0x00);
        outportb(0x378, 0x80);
        for (int i = 0; i < 10; i++) {
            dos_delay(100);
            machine_audio_take(*tm->m, got);
        }
    });
    uint64_t expect = clock_count_at(0, machine_now(*tm->m), AUDIO_RATE_NUM, AUDIO_RATE_DEN);
    EXPECT_EQ(got.size(), expect); // every sample from power-on, none twice
    for (size_t i = 0; i < got.size(); i++) {
        ASSERT_EQ(std::memcmp(&got[i], "\0\0\0\0", 4), 0) << "sample " << i; // +0.0
    }
}

TEST(Audio, StreamIsDeterministic) {
    auto run = [] {
        auto tm = make_test_machine();
        std::vector<float> got;
        g_count = 77;
        run_on(*tm, [&] {
            outportb(0x61, inportb(0x61) | 0x03);
            dos_set_vector(8, code_address(speaker_tick, "speaker_tick"));
            outportb(0x43, 0x36);
            outportb(0x40, 142);
            outportb(0x40, 0);
            for (int i = 0; i < 200; i++) {
                outportb(0x378, static_cast<uint8_t>(i * 37));
                g_count = static_cast<uint8_t>(1 + (i * 13) % 128);
                dos_delay(1);
                if (i % 17 == 0) machine_audio_take(*tm->m, got);
            }
            machine_audio_take(*tm->m, got);
        });
        return got;
    };
    std::vector<float> a = run(), b = run();
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(a.size(), 9000u);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

TEST(Audio, StreamLevelsAtTheAudioLevel) {
    // changes at chosen picoseconds inside samples 10 and 11, two devices summed
    Audio a;
    audio_reset(a, 0);
    Time t10 = audio_sample_time(10), t11 = audio_sample_time(11), t12 = audio_sample_time(12);
    Time quarter = (t11 - t10) / 4;
    audio_set_level(a, AUDIO_DAC, t10 + quarter, 64);
    audio_set_level(a, AUDIO_SOUND_BLASTER, t11 + (t12 - t11) / 2, 100);
    std::vector<float> s;
    EXPECT_EQ(audio_take(a, t12 + 1, s), 12u);
    EXPECT_EQ(s[9], 0.0f);
    EXPECT_NEAR(s[10], 0.5 * (t11 - t10 - quarter) / (t11 - t10), 1e-7);
    double half = static_cast<double>(t12 - t11 - (t12 - t11) / 2) / (t12 - t11);
    EXPECT_NEAR(s[11], 0.5 + half * 100 / 128.0, 1e-7);
    // nothing is taken twice, and a sample is given only once its interval has ended
    EXPECT_EQ(audio_take(a, t12 + 2, s), 0u);
    EXPECT_EQ(audio_take(a, audio_sample_time(13), s), 1u);
    EXPECT_FLOAT_EQ(s.back(), 0.5f + 100 / 128.0f);
}

TEST(Audio, ConverterPortIsConfigurableAndAlone) {
    MachineConfig config = test_config();
    config.dac_port = 0x278;
    auto tm = make_test_machine(config);
    std::vector<float> got;
    uint8_t back = 0, other = 0;
    run_on(*tm, [&] {
        outportb(0x378, 0x00); // no converter here now
        outportb(0x278, 0xC0);
        back = inportb(0x278);
        other = inportb(0x378);
        dos_delay(1);
        machine_audio_take(*tm->m, got);
    });
    EXPECT_EQ(back, 0xC0);
    EXPECT_EQ(other, 0xFF);
    EXPECT_EQ(got.back(), 0.5f);
}

// Devices record their changes out of step with each other (the speaker catches up on
// edges that lie before the card's latest change), and a stream nobody takes keeps a
// bounded record: a take after a long silence of the listener gives at most
// AUDIO_MAX_PENDING samples, and the levels in force then sound exactly.
TEST(Audio, UntakenStreamStaysBoundedAndResumesExactly) {
    for (AudioSource src : {AUDIO_DAC, AUDIO_SPEAKER}) {
        SCOPED_TRACE(src == AUDIO_DAC ? "converter" : "speaker");
        Audio a;
        audio_reset(a, 0);
        Time period = audio_sample_time(1);
        audio_set_level(a, AUDIO_SOUND_BLASTER, 40 * period, 10);
        audio_set_level(a, AUDIO_DAC, 20 * period, 100); // before the card's change
        std::vector<float> s;
        ASSERT_EQ(audio_take(a, audio_sample_time(50), s), 50u);
        EXPECT_EQ(s[19], 0.0f);
        EXPECT_FLOAT_EQ(s[30], 100 / 128.0f);
        EXPECT_FLOAT_EQ(s[45], 110 / 128.0f);
        // a square wave, two changes a sample, for far longer than is kept
        uint64_t k = 50;
        for (size_t i = 0; i < 3 * AUDIO_MAX_STEPS; i++, k++) {
            audio_set_level(a, src, audio_sample_time(k), 0);
            audio_set_level(a, src, audio_sample_time(k) + period / 2, 100);
            ASSERT_LE(a.in[src].steps.size(), AUDIO_MAX_STEPS);
        }
        Time end = audio_sample_time(k + AUDIO_MAX_PENDING + 10);
        s.clear();
        EXPECT_EQ(audio_take(a, end, s), AUDIO_MAX_PENDING);
        float want = src == AUDIO_DAC ? 110 / 128.0f : 210 / 128.0f;
        EXPECT_FLOAT_EQ(s.back(), want); // the square wave's last level and the card at 10
        EXPECT_EQ(a.in[src].steps.size(), 0u);
    }
}

TEST(Audio, UnheardStreamKeepsOnlyTheLevels) {
    // a front end without sound output: the record made so far is dropped, the changes
    // after are neither kept nor made into samples, and each device's level is still known
    Audio a;
    audio_reset(a, 0);
    Time period = audio_sample_time(1);
    audio_set_level(a, AUDIO_DAC, 3 * period, 40);
    audio_unheard(a);
    for (uint64_t k = 10; k < 10 + 2 * AUDIO_MAX_STEPS; k++) {
        for (AudioSource src : {AUDIO_DAC, AUDIO_SPEAKER, AUDIO_SOUND_BLASTER}) {
            audio_set_level(a, src, audio_sample_time(k), static_cast<int32_t>(k & 1) * 100);
            audio_set_level(a, src, audio_sample_time(k) + period / 2, src);
        }
    }
    std::vector<float> s;
    EXPECT_EQ(audio_take(a, audio_sample_time(20 + 2 * AUDIO_MAX_STEPS), s), 0u);
    EXPECT_TRUE(s.empty());
    for (AudioSource src : {AUDIO_DAC, AUDIO_SPEAKER, AUDIO_SOUND_BLASTER}) {
        EXPECT_EQ(a.in[src].steps.capacity(), 0u);
        EXPECT_EQ(a.in[src].level, src);
    }
}

// A lone step of the speaker sooner after power-on than a hold that would fade it.
std::vector<float> speaker_step(Time at, int32_t level, size_t samples) {
    Audio a;
    audio_reset(a, 0);
    audio_set_level(a, AUDIO_SPEAKER, at, level);
    std::vector<float> s;
    audio_take(a, audio_sample_time(samples), s);
    return s;
}

TEST(Audio, SpeakerStepIsBandLimitedAndSumsToTheStep) {
    // edges on a sample's start, 1 ps after and before one, a quarter and a half in
    const uint64_t k = 100;
    ASSERT_LT(audio_sample_time(k + 1), AUDIO_SPEAKER_HOLD);
    const Time t0 = audio_sample_time(k), span = audio_sample_time(k + 1) - t0;
    struct Case {
        const char* what;
        Time at;
        int32_t level;
    } cases[] = {
        {"on a sample's start", t0, SPEAKER_LEVEL},  {"1 ps after", t0 + 1, SPEAKER_LEVEL},
        {"1 ps before", t0 - 1, SPEAKER_LEVEL},      {"a quarter in", t0 + span / 4, SPEAKER_LEVEL},
        {"half way", t0 + span / 2, -SPEAKER_LEVEL}, {"a small step", t0 + span / 3, 1},
    };
    const size_t n = 400;
    for (const Case& c : cases) {
        std::vector<float> s = speaker_step(c.at, c.level, n);
        ASSERT_EQ(s.size(), n) << c.what;
        // the edge sounds AUDIO_SPEAKER_DELAY samples late, spread over the kernel only
        const uint64_t edge = k + AUDIO_SPEAKER_DELAY;
        const float full = static_cast<float>(c.level) / AUDIO_LEVEL_UNIT;
        for (size_t i = 0; i < n; i++) {
            if (i + AUDIO_SPEAKER_STEP_HALF + 1 < edge) {
                ASSERT_EQ(s[i], 0.0f) << c.what << ", sample " << i;
            } else if (i > edge + AUDIO_SPEAKER_STEP_HALF) {
                ASSERT_EQ(s[i], full) << c.what << ", sample " << i;
            }
        }
        // the samples add up to what the step holds: its level times the samples after
        // its edge (at sample i's middle, the speaker sounds sample i - DELAY's middle)
        double sum = 0;
        for (float v : s) sum += v;
        double after = static_cast<double>(audio_sample_time(n - AUDIO_SPEAKER_DELAY) - c.at) /
                       static_cast<double>(span);
        EXPECT_NEAR(sum / full, after, 1e-3) << c.what;
        // and it rings little: no sample beyond the step by more than a tenth of it
        for (float v : s) {
            EXPECT_LE(std::fabs(v), std::fabs(full) * 1.1f) << c.what;
            EXPECT_GE(v * full, -0.1f * full * full) << c.what;
        }
    }
}

void eoi_tick() {
    outportb(0x20, 0x20);
}

// Plays count on the speaker for on_ms, then closes the gate (or stops the timer, leaving
// the last pulse high) and waits; the whole stream from power-on, taken every take_ms.
std::vector<float> speaker_tune(uint8_t count, unsigned on_ms, bool close_gate, unsigned take_ms) {
    auto take = [&](Machine& m, std::vector<float>& got, unsigned t) {
        if (t % take_ms == 0) machine_audio_take(m, got);
    };
    auto tm = make_test_machine();
    std::vector<float> got;
    g_count = count;
    run_on(*tm, [&] {
        outportb(0x61, inportb(0x61) | 0x03);
        outportb(0x43, 0xA0);
        outportb(0x42, 0x00);
        dos_delay(10); // held low a while before the tune, as players do
        disable();
        dos_set_vector(8, code_address(speaker_tick, "speaker_tick"));
        outportb(0x43, 0x36);
        outportb(0x40, 142);
        outportb(0x40, 0);
        enable();
        for (unsigned t = 0; t < on_ms; t++) {
            dos_delay(1);
            take(*tm->m, got, t);
        }
        if (close_gate) {
            outportb(0x61, inportb(0x61) & ~0x03);
        } else {
            // the handler no longer restarts the pulse: its last rise stays high
            dos_set_vector(8, code_address(eoi_tick, "eoi_tick"));
        }
        for (unsigned t = 0; t < 300; t++) {
            dos_delay(1);
            take(*tm->m, got, t);
        }
        machine_audio_take(*tm->m, got);
    });
    return got;
}

TEST(Audio, SpeakerStartsAndStopsWithoutAStepOfItsMean) {
    // The mean over 12 carrier periods moves from rest to the modulation's mean and back
    // over the fade, never by more than a few hundredths of full scale per 12 periods
    // (played as it is, it would jump by the whole mean, 1.2 here); once the fade is
    // over, the stream sounds the held level exactly: 0 behind a closed gate.
    for (bool close_gate : {true, false}) {
        SCOPED_TRACE(close_gate ? "gate closed" : "timer stopped");
        std::vector<float> s = speaker_tune(64, 200, close_gate, 7);
        ASSERT_GT(s.size(), 71u * 300);
        double before = 0, worst = 0;
        for (size_t start = 0; start + 71 <= s.size(); start += 71) {
            double mean = 0;
            for (size_t i = start; i < start + 71; i++) mean += s[i];
            mean /= 71;
            if (start > 0) worst = std::max(worst, std::fabs(mean - before));
            before = mean;
        }
        EXPECT_LT(worst, 0.05);
        float held = close_gate ? 0.0f : static_cast<float>(SPEAKER_LEVEL) / AUDIO_LEVEL_UNIT;
        for (size_t i = s.size() - 2000; i < s.size(); i++) ASSERT_EQ(s[i], held) << i;
    }
}

TEST(Audio, SpeakerStreamDoesNotDependOnWhenItIsTaken) {
    // the path looks ahead and keeps state from take to take: taking every 1, 7 or 40 ms
    // gives the same samples bit for bit
    std::vector<float> a = speaker_tune(40, 150, true, 1), b = speaker_tune(40, 150, true, 7),
                       c = speaker_tune(40, 150, true, 40);
    size_t n = std::min({a.size(), b.size(), c.size()});
    ASSERT_GT(n, 20000u);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), n * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(a.data(), c.data(), n * sizeof(float)), 0);
}

} // namespace
