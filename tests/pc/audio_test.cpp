// The sound stream: the converter's and the speaker's levels integrated exactly per
// sample, silence, determinism.
#include <gtest/gtest.h>

#include <algorithm>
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
        dos_delay(20); // settle into the handler's rhythm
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
    // ticks. 71 samples are 1704 ticks, exactly 12 periods.
    for (int count : {1, 30, 64, 100, 128}) {
        std::vector<float> s = play_speaker(static_cast<uint8_t>(count), 50);
        ASSERT_GT(s.size(), 71u * 20);
        double high = (142.0 - count - 2) / 142;
        double want = high * SPEAKER_LEVEL / AUDIO_LEVEL_UNIT;
        for (size_t start = 0; start + 71 <= s.size(); start += 71 * 5) {
            double sum = 0;
            for (size_t i = start; i < start + 71; i++) sum += s[i];
            EXPECT_NEAR(sum / 71, want, 1e-6) << "count " << count << " at sample " << start;
        }
        // a run of at least 47 ticks holds a whole sample of 24: it shows at its level
        float lo = *std::min_element(s.begin(), s.end());
        float hi = *std::max_element(s.begin(), s.end());
        if (140 - count >= 47) {
            EXPECT_EQ(hi, static_cast<float>(SPEAKER_LEVEL) / AUDIO_LEVEL_UNIT)
                << "count " << count;
        }
        if (count + 2 >= 47) {
            EXPECT_EQ(lo, 0.0f) << "count " << count;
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
    EXPECT_NEAR((ma - mb) / n, 2.0 / 128, 1e-6);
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
    audio_set_level(a, AUDIO_SPEAKER, t11 + (t12 - t11) / 2, SPEAKER_LEVEL);
    std::vector<float> s;
    EXPECT_EQ(audio_take(a, t12 + 1, s), 12u);
    EXPECT_EQ(s[9], 0.0f);
    EXPECT_NEAR(s[10], 0.5 * (t11 - t10 - quarter) / (t11 - t10), 1e-7);
    double half = static_cast<double>(t12 - t11 - (t12 - t11) / 2) / (t12 - t11);
    EXPECT_NEAR(s[11], 0.5 + half * SPEAKER_LEVEL / 128.0, 1e-7);
    // nothing is taken twice, and a sample is given only once its interval has ended
    EXPECT_EQ(audio_take(a, t12 + 2, s), 0u);
    EXPECT_EQ(audio_take(a, audio_sample_time(13), s), 1u);
    EXPECT_FLOAT_EQ(s.back(), 0.5f + SPEAKER_LEVEL / 128.0f);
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
    Audio a;
    audio_reset(a, 0);
    Time period = audio_sample_time(1);
    audio_set_level(a, AUDIO_SOUND_BLASTER, 40 * period, 10);
    audio_set_level(a, AUDIO_SPEAKER, 20 * period, 100); // before the card's change
    std::vector<float> s;
    ASSERT_EQ(audio_take(a, audio_sample_time(50), s), 50u);
    EXPECT_EQ(s[19], 0.0f);
    EXPECT_FLOAT_EQ(s[30], 100 / 128.0f);
    EXPECT_FLOAT_EQ(s[45], 110 / 128.0f);
    // a square wave on the speaker, two changes a sample, for far longer than is kept
    uint64_t k = 50;
    for (size_t i = 0; i < 3 * AUDIO_MAX_STEPS; i++, k++) {
        audio_set_level(a, AUDIO_SPEAKER, audio_sample_time(k), 0);
        audio_set_level(a, AUDIO_SPEAKER, audio_sample_time(k) + period / 2, 100);
        ASSERT_LE(a.in[AUDIO_SPEAKER].steps.size(), AUDIO_MAX_STEPS);
    }
    Time end = audio_sample_time(k + AUDIO_MAX_PENDING + 10);
    s.clear();
    EXPECT_EQ(audio_take(a, end, s), AUDIO_MAX_PENDING);
    EXPECT_FLOAT_EQ(s.back(), 110 / 128.0f); // the speaker high and the card at 10
    EXPECT_EQ(a.in[AUDIO_SPEAKER].steps.size(), 0u);
}

} // namespace
