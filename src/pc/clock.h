// Virtual time and the event queue of the whole machine.
//
// Time is one integer count of picoseconds since power-on (64 bits last 106 days).
// A periodic source never adds a rounded period to itself: it keeps its start and
// counts its events, and the n-th event lies at start + n * period computed exactly
// from the rate's numerator and denominator (clock_time_of). The chips convert through a
// Rate, whose reciprocals are worked out once, so that a conversion costs a few
// multiplications and never a 128-bit division.
//
// The queue holds at most one pending event per kind; the board reschedules a kind
// whenever its chip's next event moves. Ties are taken in the order of EventKind.
//
//   rate                 where              exact value
//   PIT input clock      pit                14318180 / 12 Hz
//   VGA dot clock        vga                25175000 Hz
//   port access          cpu, bus           the profile's OUT or IN and bus cycle
#pragma once
#include <cstdint>

using Time = uint64_t; // picoseconds since power-on

constexpr Time PS_PER_SECOND = 1000000000000ull;
constexpr Time PS_PER_MS = 1000000000ull;
constexpr Time PS_PER_US = 1000000ull;
constexpr Time TIME_NEVER = UINT64_MAX;

enum EventKind {
    EV_PIT0,         // PIT channel 0 output edge (IRQ 0)
    EV_KEYBOARD,     // keyboard controller: next byte into the output buffer
    EV_KEY_SCHEDULE, // a scheduled key byte reaches the keyboard
    EV_VGA,          // VGA: next retrace edge (frame boundary and latches)
    EV_SOUND,        // sound devices: block ends, DSP replies
    EV_HOST,         // the front end's own timer (pacing, scripts, time limit)
    EV_COUNT
};

struct Clock {
    Time now;            // current virtual time
    Time due[EV_COUNT];  // pending event per kind, TIME_NEVER when none
    Time next_due;       // the earliest of due[], kept up to date by schedule and cancel
    EventKind next_kind; // its kind (EV_COUNT when none)
    // The earliest of the kinds after EV_PIT0 (EV_COUNT when none of them is pending): the
    // timer's edge, rescheduled at every interrupt, is then weighed against it alone.
    Time others_due;
    EventKind others_kind;
};

void clock_reset(Clock& c);
// Inline, as the timer's edge reschedules itself at every interrupt.
inline void clock_schedule(Clock& c, EventKind kind, Time t);
void clock_cancel(Clock& c, EventKind kind);
// The earliest pending event of the kinds after EV_PIT0 again, ties to the first kind.
[[gnu::cold]] void clock_find_others(Clock& c);

inline void clock_schedule(Clock& c, EventKind kind, Time t) {
    if (kind != EV_PIT0) {
        Time was = c.due[kind];
        c.due[kind] = t;
        if (t < c.others_due || (t == c.others_due && kind < c.others_kind)) {
            c.others_due = t;
            c.others_kind = kind;
        } else if (kind == c.others_kind && t > was) {
            clock_find_others(c);
        }
    } else {
        c.due[EV_PIT0] = t;
    }
    // EV_PIT0 is the first kind: it wins a tie
    if (c.due[EV_PIT0] <= c.others_due && c.due[EV_PIT0] != TIME_NEVER) {
        c.next_due = c.due[EV_PIT0];
        c.next_kind = EV_PIT0;
    } else {
        c.next_due = c.others_due;
        c.next_kind = c.others_kind;
    }
}
// Earliest pending event; returns EV_COUNT when the queue is empty.
inline EventKind clock_next(const Clock& c, Time* t) {
    *t = c.next_due;
    return c.next_kind;
}

// The exact reference conversions, in 128-bit arithmetic.
// Time of the n-th period of a rate of num/den Hz counted from start: start + n * den / num s.
Time clock_time_of(Time start, uint64_t n, uint64_t num, uint64_t den);
// Number of whole periods of a rate num/den Hz that have passed from start to t.
uint64_t clock_count_at(Time start, Time t, uint64_t num, uint64_t den);

// A rate of num/den Hz (num below den x 10^12) with its conversions worked out once.
struct Rate {
    uint64_t num;     // periods per den seconds
    uint64_t den_ps;  // den x 10^12: a period is den_ps / num picoseconds
    uint64_t recip;   // floor(2^64 x num / den_ps)
    uint64_t whole;   // den_ps / num
    uint64_t rest;    // den_ps % num
    uint64_t inv_num; // floor((2^64 - 1) / num)
    uint64_t max_n;   // the largest count whose n x rest fits in 64 bits
    bool operator==(const Rate&) const = default;
};

constexpr Rate make_rate(uint64_t num, uint64_t den) {
    Rate r{};
    r.num = num;
    r.den_ps = den * PS_PER_SECOND;
    r.recip = static_cast<uint64_t>((static_cast<unsigned __int128>(num) << 64) / r.den_ps);
    r.whole = r.den_ps / num;
    r.rest = r.den_ps % num;
    r.inv_num = UINT64_MAX / num;
    r.max_n = r.rest ? UINT64_MAX / r.rest : UINT64_MAX;
    return r;
}

// floor(a x b / 2^64)
inline uint64_t mul_high(uint64_t a, uint64_t b) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
}

// clock_time_of and clock_count_at for a Rate, with the same results.
inline Time rate_time_of(const Rate& r, Time start, uint64_t n) {
    // n x den_ps / num = n x whole + n x rest / num, rounded up
    if (n > r.max_n) return clock_time_of(start, n, r.num, r.den_ps / PS_PER_SECOND);
    uint64_t y = n * r.rest;
    uint64_t q = mul_high(y, r.inv_num); // floor(y / num) or at most two below
    while (y - q * r.num >= r.num) q++;
    return start + n * r.whole + q + (q * r.num != y);
}

inline uint64_t rate_count_at(const Rate& r, Time start, Time t) {
    if (t <= start) return 0;
    uint64_t x = t - start;
    // the reciprocal's estimate is the count or one below it
    uint64_t q = mul_high(x, r.recip);
    unsigned __int128 reached = static_cast<unsigned __int128>(q + 1) * r.den_ps;
    while (reached <= static_cast<unsigned __int128>(x) * r.num) {
        q++;
        reached += r.den_ps;
    }
    return q;
}
