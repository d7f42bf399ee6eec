// The clock's conversions between periods of a rate and picoseconds: the Rate's
// reciprocal forms against the exact 128-bit ones, and the event queue's earliest event.
#include <gtest/gtest.h>

#include "pc/clock.h"

// Each rate the machine converts with, at counts and times around period edges, across
// hours and near the 64-bit limits where the reciprocal forms fall back or round.
TEST(ClockRate, ConversionsEqualTheExactOnes) {
    struct R {
        uint64_t num, den;
    } rates[] = {{14318180, 12}, {14318180, 288}, {25175000, 1}, {28322000, 1}, {1000000, 256}};
    const uint64_t counts[] = {
        0,       1,          2,           23,         24,         65535,      65536,
        1193181, 4295000000, 90000000000, 1ull << 40, 1ull << 45, 1ull << 50, 2000000000000000ull};
    for (const R& rr : rates) {
        const Rate r = make_rate(rr.num, rr.den);
        for (uint64_t n : counts) {
            Time exact = clock_time_of(7, n, rr.num, rr.den);
            if (exact < 7) continue; // beyond 64 bits of picoseconds
            ASSERT_EQ(rate_time_of(r, 7, n), exact) << rr.num << "/" << rr.den << " n " << n;
            for (Time t : {exact - 1, exact, exact + 1}) {
                ASSERT_EQ(rate_count_at(r, 7, t), clock_count_at(7, t, rr.num, rr.den))
                    << rr.num << "/" << rr.den << " t " << t;
            }
        }
        for (Time t : {Time{0}, Time{6}, UINT64_MAX / 3, UINT64_MAX - 1}) {
            ASSERT_EQ(rate_count_at(r, 7, t), clock_count_at(7, t, rr.num, rr.den))
                << rr.num << "/" << rr.den << " t " << t;
        }
    }
}

// The earliest event follows schedules, moves later and cancels; ties go to the first kind.
TEST(ClockQueue, EarliestEventFollowsEveryChange) {
    Clock c;
    clock_reset(c);
    Time t;
    EXPECT_EQ(clock_next(c, &t), EV_COUNT);
    EXPECT_EQ(t, TIME_NEVER);
    struct Step {
        EventKind kind;
        Time at;
        EventKind next;
        Time next_at;
    } steps[] = {
        {EV_VGA, 100, EV_VGA, 100},           {EV_PIT0, 200, EV_VGA, 100},
        {EV_SOUND, 100, EV_VGA, 100},         {EV_KEYBOARD, 100, EV_KEYBOARD, 100},
        {EV_KEYBOARD, 300, EV_VGA, 100},      {EV_VGA, 250, EV_SOUND, 100},
        {EV_SOUND, TIME_NEVER, EV_PIT0, 200}, {EV_PIT0, 50, EV_PIT0, 50},
        {EV_PIT0, TIME_NEVER, EV_VGA, 250},
    };
    for (const Step& s : steps) {
        clock_schedule(c, s.kind, s.at);
        EXPECT_EQ(clock_next(c, &t), s.next) << s.kind << " at " << s.at;
        EXPECT_EQ(t, s.next_at) << s.kind << " at " << s.at;
    }
    // random schedules and cancels of every kind, few distinct times so that ties are
    // common, against a scan of all the kinds
    uint64_t seed = 99;
    for (int i = 0; i < 20000; i++) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        auto kind = static_cast<EventKind>((seed >> 33) % EV_COUNT);
        Time at = (seed >> 40) % 8 == 0 ? TIME_NEVER : (seed >> 45) % 6;
        if (at == TIME_NEVER) {
            clock_cancel(c, kind);
        } else {
            clock_schedule(c, kind, at);
        }
        EventKind want = EV_COUNT;
        for (int k = EV_COUNT - 1; k >= 0; k--)
            if (c.due[k] != TIME_NEVER && (want == EV_COUNT || c.due[k] <= c.due[want]))
                want = static_cast<EventKind>(k);
        ASSERT_EQ(clock_next(c, &t), want) << "step " << i;
        ASSERT_EQ(t, want == EV_COUNT ? TIME_NEVER : c.due[want]) << "step " << i;
    }
}
