#include "pc/pit.h"

namespace {

bool periodic(const PitChannel& c) {
    return c.mode == 2 || c.mode == 3;
}

// Ticks of the high half of a periodic cycle: mode 3 is high for the first (N + 1) / 2
// ticks, mode 2 low only in the last.
uint64_t high_ticks(uint8_t mode, uint32_t reload) {
    return mode == 3 ? (reload + 1) / 2 : reload - 1;
}

// Apply a pending count whose half-cycle (mode 3) or cycle (mode 2) has ended by tick t.
void settle(PitChannel& c, uint64_t t) {
    if (c.pending && t >= c.pending_at) {
        c.start = c.pending_at;
        c.reload = c.pending;
        c.start_phase = c.pending_low ? static_cast<uint32_t>(high_ticks(c.mode, c.reload)) : 0;
        c.pending = 0;
    }
}

// Ticks into the running cycle at tick t (t at or after start).
uint64_t phase_of(const PitChannel& c, uint64_t t) {
    uint64_t ticks = t - c.start + c.start_phase;
    if (ticks < c.reload) return ticks;
    if (ticks - c.reload < c.reload) return ticks - c.reload; // the cycle after
    return ticks % c.reload;
}

// Mode 0: ticks counted since the load, or 0 while the gate holds the count.
uint64_t elapsed(const PitChannel& c, uint64_t t) {
    if (!c.counting || !c.gate || t < c.start) return 0;
    return t - c.start;
}

uint16_t current_count(PitChannel& c, uint64_t t) {
    if (!c.counting) return static_cast<uint16_t>(c.reload);
    if (periodic(c)) {
        settle(c, t);
        if (!c.gate || t < c.start) return static_cast<uint16_t>(c.reload);
        uint64_t phase = phase_of(c, t);
        if (c.mode == 3) {
            uint32_t half = c.reload / 2 ? c.reload / 2 : 1;
            return static_cast<uint16_t>(c.reload - 2 * (phase % half));
        }
        return static_cast<uint16_t>(c.reload - phase);
    }
    return static_cast<uint16_t>(c.start_count - elapsed(c, t));
}

// The channel as it stands in tick t, a pending count applied once its cycle has ended:
// the channel itself, or a copy in `scratch` when the pending count has taken over. The
// queries read this and leave the channel itself as it is.
const PitChannel& settled(const PitChannel& ch, uint64_t t, PitChannel& scratch) {
    if (!ch.pending || t < ch.pending_at) return ch;
    scratch = ch;
    settle(scratch, t);
    return scratch;
}

bool output_at(const PitChannel& ch, uint64_t t) {
    if (periodic(ch)) {
        if (!ch.counting || !ch.gate || t < ch.start) return true;
        PitChannel scratch;
        const PitChannel& c = settled(ch, t, scratch);
        return phase_of(c, t) < high_ticks(c.mode, c.reload);
    }
    if (!ch.counting) return false;
    if (ch.reached_zero) return true;
    uint32_t to_zero = ch.start_count ? ch.start_count : 65536;
    return elapsed(ch, t) >= to_zero;
}

} // namespace

// Out of line, as are the rarer paths below, so that the writes a sample player makes stay
// small.
[[gnu::noinline]] void pit_latch_count(Pit& p, PitChannel& c, Time now) {
    if (c.latched) return;
    c.latch = current_count(c, pit_tick_of(p, now));
    c.latched = true;
    c.latch_high_next = false;
}

[[gnu::noinline]] void pit_settle_channel(Pit& p, PitChannel& c, Time now) {
    settle(c, pit_tick_of(p, now));
}

[[gnu::noinline]] void pit_load_periodic(PitChannel& c, uint64_t t, uint32_t count) {
    if (c.counting && c.gate) {
        // Intel's 8254 data sheet: in mode 3 a new count is loaded at the end of the
        // current half-cycle, in mode 2 at the end of the current cycle
        settle(c, t);
        uint64_t phase = t >= c.start ? phase_of(c, t) : c.start_phase;
        uint64_t cycle_start = t >= c.start ? t - phase : c.start - c.start_phase;
        uint64_t high = high_ticks(c.mode, c.reload);
        c.pending = count;
        c.pending_low = c.mode == 3 && phase < high;
        c.pending_at = cycle_start + (c.pending_low ? high : c.reload);
    } else {
        c.counting = true;
        c.reload = count;
        c.pending = 0;
        c.start = t + 1;
        c.start_phase = 0;
    }
}

[[gnu::noinline]] uint64_t pit_tick_far(const Pit& p, Time t) {
    uint64_t n = pit_tick(t);
    pit_set_mark(p, n, pit_time_of_tick(n));
    return n;
}

[[gnu::noinline]] Time pit_time_far(uint64_t tick) {
    return pit_time_of_tick(tick);
}

void pit_set_step(Pit& p, uint32_t count) {
    p.step_count = count;
    p.step_q = count * PIT_DEN_PS / PIT_HZ_NUM;
    p.step_r = count * PIT_DEN_PS % PIT_HZ_NUM;
}

void pit_reset(Pit& p, Time now) {
    p.tick_time = 0;
    p.tick = 0;
    p.start_tick = 0;
    p.start_time = 0;
    p.edge_tick = 0;
    p.edge_time = TIME_NEVER;
    p.edge_rest = 0;
    pit_set_step(p, 65536);
    pit_set_mark(p, 0, 0);
    uint64_t t = pit_tick_of(p, now);
    const uint8_t modes[3] = {3, 2, 3};
    const uint32_t counts[3] = {65536, 18, 1331};
    for (int i = 0; i < 3; i++) {
        PitChannel& c = p.ch[i];
        c = PitChannel{};
        c.mode = modes[i];
        c.access = 3;
        c.gate = i != 2;
        c.reload = counts[i];
        c.counting = true;
        c.start = t;
    }
}

uint8_t pit_read(Pit& p, Time now, uint16_t port) {
    int n = port & 3;
    if (n == 3) return 0xFF;
    PitChannel& c = p.ch[n];
    uint16_t v;
    bool high;
    if (c.latched) {
        v = c.latch;
        if (c.access == 3) {
            high = c.latch_high_next;
            c.latch_high_next = !c.latch_high_next;
            if (high) c.latched = false;
        } else {
            high = c.access == 2;
            c.latched = false;
        }
    } else {
        v = current_count(c, pit_tick_of(p, now));
        if (c.access == 3) {
            high = c.read_high_next;
            c.read_high_next = !c.read_high_next;
        } else {
            high = c.access == 2;
        }
    }
    return static_cast<uint8_t>(high ? v >> 8 : v);
}

void pit_set_gate(Pit& p, Time now, int ch, bool high) {
    PitChannel& c = p.ch[ch];
    if (c.gate == high) return;
    if (ch == 0) p.edge_time = TIME_NEVER;
    uint64_t t = pit_tick_of(p, now);
    if (periodic(c)) {
        settle(c, t);
        if (high && c.counting) { // a rising gate restarts the cycle
            if (c.pending) {
                c.reload = c.pending;
                c.pending = 0;
            }
            c.start = t + 1;
            c.start_phase = 0;
        }
    } else if (c.counting) {
        if (!high) { // hold the count where it is
            uint32_t to_zero = c.start_count ? c.start_count : 65536;
            uint64_t e = elapsed(c, t);
            if (e >= to_zero) c.reached_zero = true;
            c.start_count = static_cast<uint16_t>(c.start_count - e);
        } else {
            c.start = t;
        }
    }
    c.gate = high;
}

void pit_settle(Pit& p, Time now, int ch) {
    uint64_t t = pit_tick_of(p, now);
    PitChannel& c = p.ch[ch];
    settle(c, t);
    // count the running cycle from its own start, so that its phase later comes without
    // a division
    if (periodic(c) && !c.pending && c.counting && c.gate && t >= c.start) {
        c.start = t - phase_of(c, t);
        c.start_phase = 0;
    }
}

Time pit_pass_edge_in_full(Pit& p, Time now) {
    pit_settle(p, now, 0);
    return pit_next_edge(p, now);
}

bool pit_output_by_ticks(const Pit& p, Time now, int ch) {
    return output_at(p.ch[ch], pit_tick_of(p, now));
}

Time pit_next_edge(const Pit& p, Time now) {
    uint64_t t = pit_tick_of(p, now);
    PitChannel scratch;
    const PitChannel& c = settled(p.ch[0], t, scratch);
    if (!c.counting || !c.gate) return TIME_NEVER;
    uint64_t edge;
    if (periodic(c)) {
        if (c.pending) {
            // a count taking over at the end of a high half starts with its low half
            edge = c.pending_at;
            if (c.pending_low) edge += c.pending - high_ticks(c.mode, c.pending);
        } else if (t < c.start) {
            edge = c.start + c.reload - c.start_phase;
        } else {
            edge = t + c.reload - phase_of(c, t);
        }
    } else {
        if (c.reached_zero) return TIME_NEVER;
        uint32_t to_zero = c.start_count ? c.start_count : 65536;
        edge = c.start + to_zero;
        if (edge <= t) return TIME_NEVER;
    }
    p.edge_tick = edge;
    p.edge_time = pit_time_near(p, edge);
    p.edge_rest = pit_rest_of(edge, p.edge_time);
    return p.edge_time;
}

Time pit_next_output_change_by_ticks(const Pit& p, Time now, int ch) {
    uint64_t t = pit_tick_of(p, now);
    PitChannel scratch;
    const PitChannel& c = settled(p.ch[ch], t, scratch);
    if (!c.counting || !c.gate) return TIME_NEVER; // held: the output keeps its level
    uint64_t change;
    if (periodic(c)) {
        if (c.reload < 2) return TIME_NEVER;
        // a pending count takes over at a change of the running count's output, so the
        // next change is the running count's
        uint64_t high = high_ticks(c.mode, c.reload);
        uint64_t phase = t < c.start ? c.start_phase : phase_of(c, t);
        uint64_t cycle = (t < c.start ? c.start : t) - phase;
        change = phase < high ? cycle + high : cycle + c.reload;
    } else {
        if (c.reached_zero) return TIME_NEVER;
        uint32_t to_zero = c.start_count ? c.start_count : 65536;
        change = c.start + to_zero;
        if (change <= t) return TIME_NEVER;
    }
    return pit_time_near(p, change);
}

uint32_t pit_divisor(const Pit& p, Time now, int ch) {
    PitChannel scratch;
    return settled(p.ch[ch], pit_tick_of(p, now), scratch).reload;
}
