// The speaker follows channel 2 from the edge it remembers and is told of each write: the
// levels it hands the stream are those of a model that reads channel 2's output at the
// start of every timer tick and at every write.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "pc/audio.h"
#include "pc/pit.h"
#include "pc/speaker.h"

namespace {

constexpr int32_t LOUD = 40;

struct Write {
    Time at;
    uint16_t port; // 42h, 43h, 61h (bit 0 the gate, bit 1 the data); 0: the stream is taken
    uint8_t v;
};

// Ticks are counted from here, the writes placed against them.
constexpr uint64_t T0 = 5000;
Time tick(uint64_t n) {
    return pit_time_of_tick(T0 + n);
}

// The first tick start after the tick of t in which a count of n written at t has run
// out: a one-shot's rise.
Time rise_after(Time t, uint64_t n) {
    return pit_time_of_tick(pit_tick(t) + 1 + n);
}

std::vector<Write> sample_player() {
    // 90h and a count each period; the last periods put the next control word exactly on
    // the rise, then one tick before it, then one after
    std::vector<Write> w;
    Time t = tick(0);
    const uint8_t counts[] = {20, 70, 1, 142, 30, 30, 30};
    for (size_t i = 0; i < std::size(counts); i++) {
        w.push_back({t, 0x43, 0x90});
        w.push_back({t + PS_PER_US, 0x42, counts[i]});
        Time rise = rise_after(t + PS_PER_US, counts[i]);
        if (i == 4) {
            t = rise;
        } else if (i == 5) {
            t = rise - (rise - tick(pit_tick(rise) - T0 - 1)) / 2;
        } else if (i == 6) {
            t = rise + 1;
        } else {
            t += 120 * PS_PER_US;
        }
    }
    w.push_back({t, 0, 0});
    return w;
}

std::vector<Write> square_waves() {
    // mode 3 with even and odd counts, new counts in the high and in the low half (they
    // wait for the half's end), the stream taken in between, mode 2 after
    return {
        {tick(0), 0x43, 0xB6},       {tick(1), 0x42, 40},   {tick(2), 0x42, 0},
        {tick(300), 0x42, 17},       {tick(301), 0x42, 0},  {tick(320), 0, 0},
        {tick(351), 0x42, 9},        {tick(352), 0x42, 0},  {tick(500), 0, 0},
        {tick(512) + 7, 0x43, 0xB4}, {tick(513), 0x42, 25}, {tick(514), 0x42, 0},
        {tick(700), 0x42, 2},        {tick(701), 0x42, 0},  {tick(800), 0, 0},
    };
}

std::vector<Write> gate_and_data() {
    // the data bit off and on under a square wave, the gate stopping and restarting it,
    // a one-shot held by a low gate and let go, a count of 0 (65536)
    return {
        {tick(0), 0x61, 0x01},   {tick(5), 0x43, 0xB6},   {tick(6), 0x42, 30},
        {tick(7), 0x42, 0},      {tick(100), 0x61, 0x03}, {tick(163), 0x61, 0x01},
        {tick(200), 0x61, 0x03}, {tick(260), 0x61, 0x02}, {tick(300), 0x61, 0x03},
        {tick(400), 0x43, 0x90}, {tick(401), 0x42, 50},   {tick(420), 0x61, 0x02},
        {tick(480), 0x61, 0x03}, {tick(600), 0x43, 0xB0}, {tick(601), 0x42, 0},
        {tick(602), 0x42, 0},    {tick(700), 0x61, 0x00}, {tick(900), 0, 0},
    };
}

std::vector<Write> one_shots_among_others() {
    // the one-shot's short path beside the others: control words for modes 1, 4 and 5
    // and with both bytes, a count with the gate low, the data bit off, a square wave
    // between one-shots, a count written twice before its rise
    return {
        {tick(0), 0x43, 0x98},   {tick(1), 0x42, 40},     {tick(60), 0x43, 0x92},
        {tick(61), 0x42, 30},    {tick(100), 0x43, 0xBA}, {tick(101), 0x42, 12},
        {tick(102), 0x42, 0},    {tick(130), 0x43, 0x90}, {tick(131), 0x42, 25},
        {tick(140), 0x42, 60},   {tick(300), 0x61, 0x02}, {tick(301), 0x43, 0x90},
        {tick(302), 0x42, 20},   {tick(340), 0x61, 0x03}, {tick(360), 0x43, 0x90},
        {tick(361), 0x61, 0x01}, {tick(362), 0x42, 20},   {tick(400), 0x61, 0x03},
        {tick(430), 0x43, 0xB6}, {tick(431), 0x42, 16},   {tick(432), 0x42, 0},
        {tick(500), 0x43, 0x90}, {tick(501), 0x42, 9},    {tick(600), 0, 0},
    };
}

struct Level {
    Time t;
    int32_t level;
    bool operator==(const Level&) const = default;
};

// The model: channel 2's output AND the data bit read at each tick start and at each
// write, before and after it.
std::vector<Level> model(const std::vector<Write>& writes) {
    Pit p;
    pit_reset(p, 0);
    bool data = false, level = false;
    std::vector<Level> out;
    auto look = [&](Time t) {
        bool l = data && pit_output(p, t, 2);
        if (l != level) out.push_back({t, l ? LOUD : 0});
        level = l;
    };
    Time last = 0;
    for (const Write& w : writes) {
        for (uint64_t k = pit_tick(last) + 1; pit_time_of_tick(k) <= w.at; k++)
            look(pit_time_of_tick(k));
        look(w.at);
        if (w.port == 0x61) {
            data = w.v & 0x02;
            pit_set_gate(p, w.at, 2, w.v & 0x01);
        } else if (w.port) {
            pit_write(p, w.at, w.port, w.v);
        }
        look(w.at);
        last = w.at;
    }
    return out;
}

// The speaker as the board drives it.
std::vector<Level> speaker(const std::vector<Write>& writes) {
    Pit p;
    pit_reset(p, 0);
    Audio a;
    audio_reset(a, 0);
    Speaker s;
    speaker_wire(s, LOUD);
    speaker_reset(s);
    speaker_inputs_changed(s, p, false, a, 0);
    for (const Write& w : writes) {
        if (w.port == 0x42 || w.port == 0x43) {
            speaker_pit_write(s, p, a, w.at, w.port, w.v);
            continue;
        }
        speaker_catch_up(s, p, a, w.at);
        if (!w.port) continue;
        pit_set_gate(p, w.at, 2, w.v & 0x01);
        speaker_inputs_changed(s, p, w.v & 0x02, a, w.at);
    }
    std::vector<Level> out;
    for (const AudioStep& st : a.in[AUDIO_SPEAKER].steps) out.push_back({st.t, st.level});
    return out;
}

TEST(Speaker, LevelsAreThoseOfChannel2ReadAtEveryTick) {
    struct Case {
        const char* what;
        std::function<std::vector<Write>()> writes;
        bool data_first; // the data bit and the gate set before the writes
    } cases[] = {
        {"a sample player, control words on, before and after the rise", sample_player, true},
        {"square waves and a rate generator with counts pending", square_waves, true},
        {"the gate and the data bit switched", gate_and_data, false},
        {"one-shots among the other modes, gate and data", one_shots_among_others, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Write> w = c.writes();
        if (c.data_first) w.insert(w.begin(), Write{tick(0) - PS_PER_US, 0x61, 0x03});
        std::vector<Level> want = model(w);
        EXPECT_GT(want.size(), 6u); // the case makes edges to follow
        std::vector<Level> got = speaker(w);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].t, want[i].t) << "change " << i;
            EXPECT_EQ(got[i].level, want[i].level) << "change " << i;
        }
    }
}

} // namespace
