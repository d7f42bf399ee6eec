#include "pc/clock.h"

void clock_find_others(Clock& c) {
    EventKind best = EV_COUNT;
    Time bt = TIME_NEVER;
    for (int k = EV_PIT0 + 1; k < EV_COUNT; k++) {
        if (c.due[k] < bt) {
            bt = c.due[k];
            best = static_cast<EventKind>(k);
        }
    }
    c.others_due = bt;
    c.others_kind = best;
}

void clock_reset(Clock& c) {
    c.now = 0;
    for (Time& t : c.due) t = TIME_NEVER;
    c.next_due = TIME_NEVER;
    c.next_kind = EV_COUNT;
    c.others_due = TIME_NEVER;
    c.others_kind = EV_COUNT;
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
