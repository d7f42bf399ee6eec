// The interval timer through its ports: rates, the counter latch, new counts, channel 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pc/pit.h"
#include "pc/runtime.h"
#include "support/test_machine.h"

namespace {

std::vector<Time> g_irq_times;

void timer_handler() {
    g_irq_times.push_back(machine_now(machine_current()));
    outportb(0x20, 0x20);
}

void program_channel0(uint16_t divisor) {
    outportb(0x43, 0x36);
    outportb(0x40, static_cast<uint8_t>(divisor));
    outportb(0x40, static_cast<uint8_t>(divisor >> 8));
}

TEST(Pit, Channel0RateFollowsTheDivisor) {
    struct Case {
        uint32_t divisor;
        double hz;
    } cases[] = {{65536, 18.2065}, {142, 8402.7}, {1000, 1193.18}, {100, 11931.8}};
    for (const Case& c : cases) {
        auto tm = make_test_machine();
        g_irq_times.clear();
        run_on(*tm, [&] {
            dos_set_vector(8, code_address(timer_handler, "timer"));
            disable();
            program_channel0(static_cast<uint16_t>(c.divisor));
            enable();
            g_irq_times.clear();
            dos_delay(c.divisor > 1000 ? 3000 : 100);
        });
        ASSERT_GT(g_irq_times.size(), 10u);
        // exact spacing: the n-th edge lies at n * divisor input-clock ticks
        Time first = g_irq_times.front();
        Time last = g_irq_times.back();
        size_t n = g_irq_times.size() - 1;
        double rate = n / (static_cast<double>(last - first) / PS_PER_SECOND);
        EXPECT_NEAR(rate, c.hz, c.hz * 1e-4) << "divisor " << c.divisor;
        EXPECT_EQ(machine_state(*tm->m).pit_channel0_divisor, c.divisor);
    }
}

TEST(Pit, EdgesDoNotDriftOverAnHour) {
    // 8402.7 Hz for an hour: the last edge lies exactly where the count says
    uint64_t n = 3600ull * 8402;
    Time t = pit_time_of_tick(n * 142);
    EXPECT_EQ(pit_tick(t), n * 142);
    EXPECT_EQ(pit_tick(t - 1), n * 142 - 1);
    double seconds = static_cast<double>(t) / PS_PER_SECOND;
    EXPECT_NEAR(seconds, n * 142 * 12.0 / 14318180.0, 1e-9);
}

TEST(Pit, TicksNearTheMarkAreTheExactOnes) {
    // marks at power-on, mid-show and after a day, each asked about moments before it, on
    // it, within and past the span (where the exact path answers and moves the mark)
    Pit p{};
    uint64_t seed = 12345;
    auto next_random = [&seed] {
        return seed = seed * 6364136223846793005u + 1442695040888963407u;
    };
    for (uint64_t mark : {uint64_t{0}, uint64_t{83'500'123}, uint64_t{24} * 3600 * 1193182}) {
        Time start = pit_time_of_tick(mark);
        std::vector<Time> offsets = {
            0, 1, 419'000, PIT_MARK_SPAN_PS - 1, PIT_MARK_SPAN_PS, 3 * PIT_MARK_SPAN_PS + 7};
        for (int i = 0; i < 200; i++) offsets.push_back(next_random() % PIT_MARK_SPAN_PS);
        for (Time d : offsets) {
            for (Time t : {start + d, start - std::min(start, d)}) {
                pit_set_mark(p, mark, start);
                EXPECT_EQ(pit_tick_near(p, t), pit_tick(t)) << mark << " " << t;
            }
        }
        for (uint64_t k : {uint64_t{0}, uint64_t{1}, uint64_t{142}, uint64_t{65536},
                           PIT_MARK_SPAN_TICKS - 1, PIT_MARK_SPAN_TICKS, uint64_t{1} << 40}) {
            for (uint64_t tick : {mark + k, mark - std::min(mark, k)}) {
                pit_set_mark(p, mark, start);
                EXPECT_EQ(pit_time_near(p, tick), pit_time_of_tick(tick)) << mark << " " << tick;
            }
        }
    }
}

TEST(Pit, NewCountTakesEffectAtTheEndOfTheRunningHalfCycleOrCycle) {
    // channel 0 runs a count of 1000 from tick 1001; a count of 10000 is written w ticks
    // into a cycle. Mode 3 takes it at the end of the running half (written in the high
    // half, the new count starts with its low half); mode 2 at the end of the cycle.
    struct Case {
        uint8_t control;
        uint64_t w;
        uint64_t takes_over; // tick at which the new count is in force
        bool level_then;     // channel 0's output in that tick
        uint64_t rising[2];  // the next two rising edges (IRQ 0) after the write
    } cases[] = {
        {0x36, 0, 1501, false, {6501, 16501}},    // first tick of the high half
        {0x36, 200, 1501, false, {6501, 16501}},  // high half
        {0x36, 499, 1501, false, {6501, 16501}},  // last tick of the high half
        {0x36, 500, 2001, true, {2001, 12001}},   // first tick of the low half
        {0x36, 999, 2001, true, {2001, 12001}},   // last tick of the cycle
        {0x36, 1200, 2501, false, {7501, 17501}}, // the second cycle's high half
        {0x34, 200, 2001, true, {2001, 12001}},   // mode 2: the end of the cycle
    };
    for (const Case& c : cases) {
        Pit p;
        pit_reset(p, 0);
        Time control = pit_time_of_tick(1000) + 100;
        pit_write(p, control, 0x43, c.control);
        pit_write(p, control, 0x40, 1000 & 0xFF);
        pit_write(p, control, 0x40, 1000 >> 8);
        Time write = pit_time_of_tick(1001 + c.w) + 100;
        pit_write(p, write, 0x40, 10000 & 0xFF);
        pit_write(p, write, 0x40, 10000 >> 8);
        std::string what = "control " + std::to_string(c.control) + " w " + std::to_string(c.w);
        EXPECT_EQ(pit_divisor(p, pit_time_of_tick(c.takes_over) - 1, 0), 1000u) << what;
        EXPECT_EQ(pit_divisor(p, pit_time_of_tick(c.takes_over), 0), 10000u) << what;
        EXPECT_EQ(pit_output(p, pit_time_of_tick(c.takes_over), 0), c.level_then) << what;
        Time e = pit_next_edge(p, write);
        EXPECT_EQ(e, pit_time_of_tick(c.rising[0])) << what;
        EXPECT_EQ(pit_next_edge(p, e), pit_time_of_tick(c.rising[1])) << what;
        // the output changes where the new count's halves say
        if (c.control == 0x36) {
            Time change = pit_next_output_change(p, pit_time_of_tick(c.takes_over), 0);
            EXPECT_EQ(change, pit_time_of_tick(c.takes_over + 5000)) << what;
        }
    }
}

TEST(Pit, CounterLatchHoldsTheCountUntilRead) {
    auto tm = make_test_machine();
    uint16_t first = 0, second = 0, later = 0;
    run_on(*tm, [&] {
        disable();
        program_channel0(50000);
        dos_delay(10);
        outportb(0x43, 0x00); // latch channel 0
        dos_delay(5);
        first = static_cast<uint16_t>(inportb(0x40) | inportb(0x40) << 8);
        outportb(0x43, 0x00);
        second = static_cast<uint16_t>(inportb(0x40) | inportb(0x40) << 8);
        dos_delay(1);
        later = static_cast<uint16_t>(inportb(0x40) | inportb(0x40) << 8);
    });
    // mode 3 counts down by two: 10 ms is about 11932 ticks, so about 23864 counts
    EXPECT_NEAR(static_cast<double>(50000 - first), 2 * 11932.0, 40);
    EXPECT_LT(second, first); // 5 ms later
    EXPECT_LT(later, second);
}

TEST(Pit, Channel2OneShotWithGate) {
    auto tm = make_test_machine();
    std::vector<uint8_t> out;
    run_on(*tm, [&] {
        outportb(0x61, inportb(0x61) | 0x01); // gate on
        outportb(0x43, 0xB0);                 // channel 2, low then high, mode 0
        outportb(0x42, 200);
        outportb(0x42, 0);
        out.push_back(inportb(0x61) & 0x20); // counting: low
        dos_delay(1);                        // 1193 ticks: run down
        out.push_back(inportb(0x61) & 0x20);
        outportb(0x43, 0xA0); // channel 2, high byte only, mode 0
        outportb(0x61, inportb(0x61) & ~0x01);
        outportb(0x42, 0x01); // 256 ticks, but the gate holds it
        dos_delay(1);
        out.push_back(inportb(0x61) & 0x20);
        outportb(0x61, inportb(0x61) | 0x01);
        dos_delay(1);
        out.push_back(inportb(0x61) & 0x20);
    });
    EXPECT_EQ(out, (std::vector<uint8_t>{0x00, 0x20, 0x00, 0x20}));
}

TEST(Pit, Channel2Mode0PulseAsTheSpeakerHandlerDrivesIt) {
    // each tick of the speaker's handler: control word 90h, then a count N; the output
    // is low from the control word on and rises N ticks after the tick that loads N
    struct Case {
        uint8_t count;
        uint64_t ticks_after_write; // the count's write lies this far into tick w
    } cases[] = {{1, 0}, {2, 0}, {65, 0}, {128, 0}, {128, 1}, {255, 0}};
    for (const Case& c : cases) {
        Pit p;
        pit_reset(p, 0);
        const uint64_t w0 = 1000;
        pit_set_gate(p, pit_time_of_tick(w0 - 10), 2, true);
        Time control = pit_time_of_tick(w0) + 300; // inside tick w0
        pit_write(p, control, 0x43, 0x90);
        EXPECT_FALSE(pit_output(p, control, 2)) << "count " << int(c.count);
        uint64_t w = w0 + c.ticks_after_write;
        pit_write(p, pit_time_of_tick(w) + 500, 0x42, c.count);
        uint64_t rise = w + 1 + c.count;
        EXPECT_EQ(pit_next_output_change(p, control, 2), pit_time_of_tick(rise))
            << "count " << int(c.count);
        EXPECT_FALSE(pit_output(p, pit_time_of_tick(rise) - 1, 2)) << "count " << int(c.count);
        EXPECT_TRUE(pit_output(p, pit_time_of_tick(rise), 2)) << "count " << int(c.count);
        EXPECT_EQ(pit_next_output_change(p, pit_time_of_tick(rise), 2), TIME_NEVER); // stays high
        // the next control word takes it low at once, mid-tick
        Time again = pit_time_of_tick(rise + 5) + 700;
        pit_write(p, again, 0x43, 0x90);
        EXPECT_FALSE(pit_output(p, again, 2));
    }
}

TEST(Pit, Channel2EdgesOfThePeriodicModes) {
    // square wave (mode 3) and rate generator (mode 2) from a rising gate at tick g:
    // counting starts in tick g + 1
    struct Case {
        uint8_t control;
        uint16_t count;
        std::vector<uint64_t> changes; // ticks after g + 1 at which the output changes
    } cases[] = {
        {0xB6, 10, {5, 10, 15, 20}}, // mode 3: high 5, low 5
        {0xB6, 7, {4, 7, 11, 14}},   // odd: high 4, low 3
        {0xB4, 6, {5, 6, 11, 12}},   // mode 2: low in the last tick of each cycle
    };
    for (const Case& c : cases) {
        Pit p;
        pit_reset(p, 0);
        pit_write(p, 0, 0x43, c.control);
        pit_write(p, 0, 0x42, static_cast<uint8_t>(c.count));
        pit_write(p, 0, 0x42, static_cast<uint8_t>(c.count >> 8));
        const uint64_t g = 100;
        pit_set_gate(p, pit_time_of_tick(g), 2, true);
        Time t = pit_time_of_tick(g);
        bool level = pit_output(p, t, 2);
        for (uint64_t expect : c.changes) {
            Time e = pit_next_output_change(p, t, 2);
            EXPECT_EQ(e, pit_time_of_tick(g + 1 + expect)) << "control " << int(c.control);
            EXPECT_NE(pit_output(p, e, 2), level);
            level = pit_output(p, e, 2);
            t = e;
        }
    }
}

// The one-shot's output and next change are worked out in picoseconds against the tick in
// which it runs out; the answers are those worked out tick by tick, at the moments around
// each change and at earlier ones, as the speaker asks when it catches up.
TEST(Pit, OneShotAnswersInPicosecondsEqualThoseInTicks) {
    struct Step {
        const char* what;
        void (*act)(Pit& p, Time at);
    } steps[] = {
        {"control word", [](Pit& p, Time at) { pit_write(p, at, 0x43, 0xB0); }},
        {"low byte", [](Pit& p, Time at) { pit_write(p, at, 0x42, 40); }},
        {"high byte: counting", [](Pit& p, Time at) { pit_write(p, at, 0x42, 0); }},
        {"gate low: held", [](Pit& p, Time at) { pit_set_gate(p, at, 2, false); }},
        {"gate high again", [](Pit& p, Time at) { pit_set_gate(p, at, 2, true); }},
        {"control word, high byte only", [](Pit& p, Time at) { pit_write(p, at, 0x43, 0xA0); }},
        {"count 256", [](Pit& p, Time at) { pit_write(p, at, 0x42, 0x01); }},
    };
    Pit p;
    pit_reset(p, 0);
    pit_set_gate(p, 0, 2, true);
    Time at = pit_time_of_tick(500) + 123;
    for (const Step& s : steps) {
        s.act(p, at);
        std::vector<Time> times;
        for (uint64_t tick : {uint64_t{0}, pit_tick(at), pit_tick(at) + 1, pit_tick(at) + 41,
                              pit_tick(at) + 42, pit_tick(at) + 300}) {
            for (int64_t d : {-1, 0, 1, 500}) {
                Time t = pit_time_of_tick(tick);
                if (t == 0 && d < 0) continue;
                times.push_back(static_cast<Time>(static_cast<int64_t>(t) + d));
            }
        }
        for (Time t : times) {
            EXPECT_EQ(pit_output(p, t, 2), pit_output_by_ticks(p, t, 2)) << s.what << " at " << t;
            EXPECT_EQ(pit_next_output_change(p, t, 2), pit_next_output_change_by_ticks(p, t, 2))
                << s.what << " at " << t;
        }
        at += 60 * PS_PER_US; // about 72 ticks: a count of 40 runs out before the next step
    }
}

// The board settles channel 0 at its edges and takes the next edge from there; from then
// on every read and query gives what it gives on the channel left as it was: counts
// written in either half of the cycle and still pending, odd counts, both periodic modes.
TEST(Pit, SettlingChannel0ChangesNothingSeenLater) {
    struct Case {
        const char* what;
        uint8_t control; // channel 0, low then high
        uint16_t count;
        uint64_t rewrite_at; // ticks after the load at which a new count is written, 0 none
        uint16_t new_count;
    } cases[] = {
        {"mode 3, even", 0x36, 142, 0, 0},
        {"mode 3, odd", 0x36, 141, 0, 0},
        {"mode 2", 0x34, 100, 0, 0},
        {"mode 3, new count in the high half", 0x36, 142, 30, 90},
        {"mode 3, new count in the low half", 0x36, 142, 100, 91},
        {"mode 2, new count", 0x34, 100, 40, 60},
    };
    for (const Case& c : cases) {
        Pit plain;
        pit_reset(plain, 0);
        Time load = pit_time_of_tick(1000) + 77;
        pit_write(plain, load, 0x43, c.control);
        pit_write(plain, load, 0x40, static_cast<uint8_t>(c.count));
        pit_write(plain, load, 0x40, static_cast<uint8_t>(c.count >> 8));
        if (c.rewrite_at) {
            Time w = pit_time_of_tick(1001 + c.rewrite_at) + 5;
            pit_write(plain, w, 0x40, static_cast<uint8_t>(c.new_count));
            pit_write(plain, w, 0x40, static_cast<uint8_t>(c.new_count >> 8));
        }
        // pass a series of the channel's own edges, as the board does
        Pit settled = plain;
        Time t = pit_next_edge(settled, load);
        for (int edge = 0; edge < 10; edge++) {
            // the board comes to an edge at its time or at the first access after it, at
            // the latest a whole cycle on (passing another edge)
            Time skipped = pit_next_edge(plain, t);
            const Time at[] = {t, t + 1, t + 30 * PS_PER_US, skipped, skipped + 7 * PS_PER_US};
            t = at[edge % 5];
            Time next = pit_pass_edge(settled, t);
            EXPECT_EQ(next, pit_next_edge(plain, t)) << c.what << ", edge " << edge;
            for (Time probe : {t, t + 1, t + 40 * PS_PER_US, t + 90 * PS_PER_US}) {
                if (probe >= next) continue; // the next pass finds the edge it was given
                EXPECT_EQ(pit_next_edge(settled, probe), pit_next_edge(plain, probe))
                    << c.what << ", edge " << edge;
                EXPECT_EQ(pit_output(settled, probe, 0), pit_output(plain, probe, 0))
                    << c.what << ", edge " << edge;
                EXPECT_EQ(pit_divisor(settled, probe, 0), pit_divisor(plain, probe, 0))
                    << c.what << ", edge " << edge;
            }
            Time read = t + 20 * PS_PER_US;
            for (int byte = 0; byte < 2; byte++) {
                EXPECT_EQ(pit_read(settled, read, 0x40), pit_read(plain, read, 0x40))
                    << c.what << ", edge " << edge << ", byte " << byte;
            }
            t = next;
        }
    }
}

// Edge after edge, each worked out from the last without multiplying, lands on the exact
// start of its tick, over hours of counting.
TEST(Pit, PassedEdgesStayOnTheExactTickStarts) {
    for (uint32_t count : {2u, 141u, 1193u, 65535u, 65536u}) {
        Pit p;
        pit_reset(p, 0);
        Time load = pit_time_of_tick(3'000'000'000) + 5;
        pit_write(p, load, 0x43, 0x34);
        pit_write(p, load, 0x40, static_cast<uint8_t>(count));
        pit_write(p, load, 0x40, static_cast<uint8_t>(count >> 8));
        Time t = pit_next_edge(p, load);
        uint64_t tick = 3'000'000'001 + count;
        for (int edge = 0; edge < 20000; edge++) {
            ASSERT_EQ(t, pit_time_of_tick(tick)) << count << ", edge " << edge;
            t = pit_pass_edge(p, t);
            tick += count;
        }
    }
}

} // namespace
