#include "pc/clock.h"

namespace {

// The earliest pending event again, ties to the first kind.
void find_next(Clock& c) {
    EventKind best = EV_COUNT;
    Time bt = TIME_NEVER;
    for (int k = 0; k < EV_COUNT; k++) {
        if (c.due[k] < bt) {
            bt = c.due[k];
            best = static_cast<EventKind>(k);
        }
    }
    c.next_due = bt;
    c.next_kind = best;
}

// floor(a x b / 2^64)
inline uint64_t mul_high(uint64_t a, uint64_t b) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
}

// floor(y / r.num) through the reciprocal
inline uint64_t div_num(const Rate& r, uint64_t y) {
    uint64_t q = mul_high(y, r.inv_num); // at most two below
    while (y - q * r.num >= r.num) q++;
    return q;
}

} // namespace

void clock_reset(Clock& c) {
    c.now = 0;
    for (Time& t : c.due) t = TIME_NEVER;
    find_next(c);
}

void clock_schedule(Clock& c, EventKind kind, Time t) {
    Time was = c.due[kind];
    c.due[kind] = t;
    if (t < c.next_due || (t == c.next_due && kind < c.next_kind)) {
        c.next_due = t;
        c.next_kind = kind;
    } else if (kind == c.next_kind && t > was) {
        find_next(c);
    }
}

void clock_cancel(Clock& c, EventKind kind) {
    clock_schedule(c, kind, TIME_NEVER);
}

Time clock_time_of(Time start, uint64_t n, uint64_t num, uint64_t den) {
    unsigned __int128 ps = static_cast<unsigned __int128>(n) * den * PS_PER_SECOND;
    // round up, so that "count_at(time_of(n)) == n" holds exactly
    ps = (ps + num - 1) / num;
    return start + static_cast<Time>(ps);
}

uint64_t clock_count_at(Time start, Time t, uint64_t num, uint64_t den) {
    if (t <= start) return 0;
    unsigned __int128 x = static_cast<unsigned __int128>(t - start) * num;
    return static_cast<uint64_t>(x / (static_cast<unsigned __int128>(den) * PS_PER_SECOND));
}

Time rate_time_of(const Rate& r, Time start, uint64_t n) {
    // n x den_ps / num = n x whole + n x rest / num, rounded up
    if (r.rest && n > UINT64_MAX / r.rest)
        return clock_time_of(start, n, r.num, r.den_ps / PS_PER_SECOND);
    uint64_t y = n * r.rest;
    uint64_t q = div_num(r, y);
    return start + n * r.whole + q + (q * r.num != y);
}

uint64_t rate_count_at(const Rate& r, Time start, Time t) {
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
