// The 8254 programmable interval timer, input clock 14318180 / 12 Hz (1.193182 MHz).
//
//   port  r/w  register
//   40h   r/w  channel 0 count (output drives IRQ 0)
//   41h   r/w  channel 1 count (memory refresh; counts, drives nothing)
//   42h   r/w  channel 2 count (output, ANDed with port 61h bit 1, drives the speaker)
//   43h   w    control word: bits 7-6 channel, bits 5-4 access (00 = counter latch
//              command, 01 low byte only, 10 high byte only, 11 low then high),
//              bits 3-1 mode, bit 0 BCD (ignored: always binary)
//
// Modes: 0 (interrupt on terminal count: output low from the control word, high once
// the count has run down; the count keeps wrapping), 2 (rate generator) and 3 (square
// wave). A count written while the channel runs takes effect at the end of the running
// half-cycle in mode 3 (a count written in the high half then starts with its low half)
// and at the end of the running cycle in mode 2 (Intel 8254 data sheet). A count of 0 means 65536.
// Channel 2's gate is port 61h bit 0: in mode 0 a low gate holds the count, in modes 2 and 3 it
// stops the channel, which restarts from its reload value when the gate rises.
//
// Time is counted in input-clock ticks: tick n begins at n * 12 / 14318180 s, so hours
// of counting keep to the exact rate. A count written in tick w is loaded in tick w + 1.
//
// Mode 3 with an odd count keeps its output high for (N + 1) / 2 ticks and low for
// (N - 1) / 2. The queries (pit_output, pit_next_edge, pit_next_output_change,
// pit_divisor) read the channels without changing them.
//
// Not modelled: modes 1, 4 and 5 (treated as mode 0), BCD counting, the read-back
// command (ignored), the exact counts read back in mode 3 with an odd count (each half
// reads as counting down by two from the reload value).
#pragma once
#include <cstdint>

#include "pc/clock.h"

constexpr uint64_t PIT_HZ_NUM = 14318180; // input clock = PIT_HZ_NUM / PIT_HZ_DEN Hz
constexpr uint64_t PIT_HZ_DEN = 12;

struct PitChannel {
    uint8_t mode;         // control word bits 3-1 (6 and 7 folded to 2 and 3)
    uint8_t access;       // control word bits 5-4: 1 low, 2 high, 3 low then high
    bool write_high_next; // access 3: the next count write is the high byte
    bool read_high_next;  // access 3: the next count read is the high byte
    uint8_t staged_low;   // access 3: low byte written, waiting for the high byte
    bool latched;         // counter latch command in force
    bool latch_high_next; // access 3: the next latched read is the high byte
    uint16_t latch;       // latched count
    bool counting;        // a count has been loaded since the control word
    uint32_t reload;      // count in force, 1 to 65536
    uint32_t pending;     // modes 2, 3: count waiting for its half-cycle or cycle, 0 none
    uint64_t pending_at;  // tick at which the pending count takes over
    bool pending_low;     // mode 3: the pending count takes over with its low half
    uint64_t start;       // tick at which the current run was loaded
    uint32_t start_phase; // modes 2, 3: ticks into the cycle at tick start
    uint32_t start_count; // mode 0: count at tick start
    bool reached_zero;    // mode 0: terminal count reached (output high)
    bool gate;            // gate input
};

struct Pit {
    PitChannel ch[3];
    // The last time asked about and its tick: the board asks about one moment several
    // times over (before and after a write, and the speaker as it follows channel 2).
    mutable Time tick_time;
    mutable uint64_t tick;
    mutable uint64_t start_tick; // the last tick whose start was asked for
    mutable Time start_time;     // and its start
    mutable uint64_t edge_tick;  // the last tick pit_next_edge gave
    mutable Time edge_time;      // and its start; TIME_NEVER after channel 0 is written
    mutable uint64_t edge_rest;  // edge_time x PIT_HZ_NUM - edge_tick x PIT_DEN_PS
    // A count of channel 0 in picoseconds, for stepping from one edge to the next without
    // multiplying: step_count x PIT_DEN_PS = step_q x PIT_HZ_NUM + step_r.
    uint32_t step_count;
    uint64_t step_q;
    uint64_t step_r;
    // A tick and its start, from which the ticks around it come without 128-bit
    // arithmetic (pit_tick_near, pit_time_near): channel 0's last edge, mostly.
    mutable uint64_t mark_tick;
    mutable Time mark_time;
    mutable uint64_t mark_rest; // mark_time x PIT_HZ_NUM - mark_tick x PIT_DEN_PS, below PIT_HZ_NUM
};

inline constexpr Rate PIT_RATE = make_rate(PIT_HZ_NUM, PIT_HZ_DEN);

// The tick in which t lies, and the start of a tick.
inline uint64_t pit_tick(Time t) {
    return rate_count_at(PIT_RATE, 0, t);
}
inline Time pit_time_of_tick(uint64_t tick) {
    return rate_time_of(PIT_RATE, 0, tick);
}

// The same near the mark: tick n begins at ceil(n x PIT_DEN_PS / PIT_HZ_NUM) ps, and
// from a tick a and its start s, with s x PIT_HZ_NUM = a x PIT_DEN_PS + rest, the tick of
// s + d is a + floor((rest + d x PIT_HZ_NUM) / PIT_DEN_PS) and tick a + k begins at
// s + ceil((k x PIT_DEN_PS - rest) / PIT_HZ_NUM): one 64-bit division by a constant,
// exact within a second or 2^20 ticks (the products stay below 2^64).
constexpr uint64_t PIT_DEN_PS = PIT_HZ_DEN * PS_PER_SECOND;
constexpr Time PIT_MARK_SPAN_PS = PS_PER_SECOND;
constexpr uint64_t PIT_MARK_SPAN_TICKS = uint64_t{1} << 20;

// The rest of a tick's start: below PIT_HZ_NUM, exact modulo 2^64.
inline uint64_t pit_rest_of(uint64_t tick, Time start) {
    return start * PIT_HZ_NUM - tick * PIT_DEN_PS;
}

inline void pit_set_mark(const Pit& p, uint64_t tick, Time start, uint64_t rest) {
    p.mark_tick = tick;
    p.mark_time = start;
    p.mark_rest = rest;
}
inline void pit_set_mark(const Pit& p, uint64_t tick, Time start) {
    pit_set_mark(p, tick, start, pit_rest_of(tick, start));
}

// Away from the mark, out of line: the exact conversions (pit_tick_far also makes the tick
// of t the mark).
[[gnu::cold]] uint64_t pit_tick_far(const Pit& p, Time t);
[[gnu::cold]] Time pit_time_far(uint64_t tick);

inline uint64_t pit_tick_near(const Pit& p, Time t) {
    Time d = t - p.mark_time; // wraps for a moment before the mark
    if (d < PIT_MARK_SPAN_PS) return p.mark_tick + (p.mark_rest + d * PIT_HZ_NUM) / PIT_DEN_PS;
    return pit_tick_far(p, t);
}

inline Time pit_time_near(const Pit& p, uint64_t tick) {
    uint64_t k = tick - p.mark_tick;
    if (k < PIT_MARK_SPAN_TICKS)
        return p.mark_time + (k * PIT_DEN_PS - p.mark_rest + PIT_HZ_NUM - 1) / PIT_HZ_NUM;
    return pit_time_far(tick);
}

// Power-on state as the firmware leaves it: channel 0 mode 3 with count 65536
// (18.2065 Hz), channel 1 mode 2 with count 18, channel 2 mode 3 with count 1331.
void pit_reset(Pit& p, Time now);
uint8_t pit_read(Pit& p, Time now, uint16_t port);
// Inline (below), as a sample player writes a control word and a count at every timer
// interrupt.
inline void pit_write(Pit& p, Time now, uint16_t port, uint8_t v);
void pit_set_gate(Pit& p, Time now, int ch, bool high);
// Puts in force a count written while channel ch ran whose half-cycle or cycle has ended
// by now, and counts the running cycle from its start. Nothing a read or a query at now
// or later sees changes, but a query about an earlier moment may then be answered
// wrongly: the board calls it for channel 0, which it asks about only at now.
void pit_settle(Pit& p, Time now, int ch);
// Channel 0's rising edge, the one pit_next_edge gave last, has come at now: settles the
// channel as pit_settle does and gives its next rising edge, as pit_next_edge would.
// Inline (below), as it comes at every timer interrupt.
inline Time pit_pass_edge(Pit& p, Time now);
[[gnu::cold]] Time pit_pass_edge_in_full(Pit& p, Time now);
// Output level of a channel at a time.
inline bool pit_output(const Pit& p, Time now, int ch);
// The next rising edge of channel 0's output after tick(now), or TIME_NEVER.
Time pit_next_edge(const Pit& p, Time now);
// The start of the first tick after tick(now) in which a channel's output differs from
// its output in the tick before, as long as nothing is written in between; TIME_NEVER
// when the output stays as it is. Used to follow channel 2's edges for the speaker.
inline Time pit_next_output_change(const Pit& p, Time now, int ch);
// Count in force in channel ch at now (the divisor of modes 2 and 3), 1 to 65536: a count
// written while the channel runs once the running half-cycle or cycle has ended.
uint32_t pit_divisor(const Pit& p, Time now, int ch);

// ---- The speaker's questions, asked several times at every write to channel 2 ----
// A one-shot (mode 0) is answered inline: while it counts, in picoseconds against the
// start of the tick in which it runs out. The periodic modes are answered in ticks, out
// of line.

// The start of a tick, remembered for the next question about the same tick.
inline Time pit_tick_start(const Pit& p, uint64_t tick) {
    if (tick != p.start_tick) {
        p.start_time = pit_time_near(p, tick);
        p.start_tick = tick;
    }
    return p.start_time;
}

// The output rises in tick start + N: it is high from that tick's start on.
inline Time pit_one_shot_rise(const Pit& p, const PitChannel& c) {
    return pit_tick_start(p, c.start + (c.start_count ? c.start_count : 65536u));
}

bool pit_output_by_ticks(const Pit& p, Time now, int ch);
Time pit_next_output_change_by_ticks(const Pit& p, Time now, int ch);

inline bool pit_output(const Pit& p, Time now, int ch) {
    const PitChannel& c = p.ch[ch];
    if (c.mode == 2 || c.mode == 3) return pit_output_by_ticks(p, now, ch);
    // low from the control word until the count has run out; a low gate holds the count
    if (!c.counting) return false;
    if (c.reached_zero) return true;
    return c.gate && now >= pit_one_shot_rise(p, c);
}

// pit_output and pit_next_output_change at once: the output at now, and its next change
// into `next`.
inline bool pit_output_and_next_change(const Pit& p, Time now, int ch, Time& next) {
    const PitChannel& c = p.ch[ch];
    if (c.mode == 2 || c.mode == 3) {
        next = pit_next_output_change_by_ticks(p, now, ch);
        return pit_output_by_ticks(p, now, ch);
    }
    next = TIME_NEVER;
    if (!c.counting) return false;
    if (c.reached_zero) return true;
    if (!c.gate) return false;
    Time rise = pit_one_shot_rise(p, c);
    if (rise <= now) return true;
    next = rise;
    return false;
}

inline Time pit_next_output_change(const Pit& p, Time now, int ch) {
    const PitChannel& c = p.ch[ch];
    if (c.mode == 2 || c.mode == 3) return pit_next_output_change_by_ticks(p, now, ch);
    if (!c.counting || !c.gate || c.reached_zero) return TIME_NEVER;
    Time rise = pit_one_shot_rise(p, c);
    return rise <= now ? TIME_NEVER : rise;
}

// ---- Writes: a one-shot's control word and count inline, the rest out of line ----

// The tick of t, remembered for the next question about the same moment.
inline uint64_t pit_tick_of(const Pit& p, Time t) {
    if (t != p.tick_time) {
        // channel 0's edge, which the board handles at the very time given for it
        p.tick = t == p.edge_time ? p.edge_tick : pit_tick_near(p, t);
        p.tick_time = t;
    }
    return p.tick;
}

// The counter latch command; a count written in a periodic mode; a pending count put in
// force before a control word replaces it.
[[gnu::cold]] void pit_latch_count(Pit& p, PitChannel& c, Time now);
[[gnu::cold]] void pit_load_periodic(PitChannel& c, uint64_t t, uint32_t count);
[[gnu::cold]] void pit_settle_channel(Pit& p, PitChannel& c, Time now);

// A count written in tick t: a one-shot starts counting it in the next tick.
inline void pit_load_count(PitChannel& c, uint64_t t, uint32_t count) {
    if (count == 0) count = 65536;
    if (c.mode == 2 || c.mode == 3) {
        pit_load_periodic(c, t, count);
        return;
    }
    c.counting = true;
    c.reload = count;
    c.start_count = static_cast<uint16_t>(count & 0xFFFF);
    c.start = t + 1;
    c.reached_zero = false;
}

inline void pit_write(Pit& p, Time now, uint16_t port, uint8_t v) {
    int n = port & 3;
    if (n == 3) {
        int sel = v >> 6;
        if (sel == 3) return; // read-back: not modelled
        PitChannel& c = p.ch[sel];
        if (sel == 0) p.edge_time = TIME_NEVER; // channel 0's edges are worked out again
        int access = (v >> 4) & 3;
        if (access == 0) { // counter latch command
            pit_latch_count(p, c, now);
            return;
        }
        if (c.pending) pit_settle_channel(p, c, now);
        // modes 6 and 7 are 2 and 3; 1, 4 and 5 are taken as 0
        c.mode = (v & 0x04) ? static_cast<uint8_t>((v >> 1) & 3) : 0;
        c.access = static_cast<uint8_t>(access);
        c.write_high_next = false;
        c.read_high_next = false;
        c.latched = false;
        c.counting = false;
        c.pending = 0;
        c.reached_zero = false;
        return;
    }
    PitChannel& c = p.ch[n];
    if (n == 0) p.edge_time = TIME_NEVER;
    switch (c.access) {
    case 1:
        pit_load_count(c, pit_tick_of(p, now), v);
        break;
    case 2:
        pit_load_count(c, pit_tick_of(p, now), static_cast<uint32_t>(v) << 8);
        break;
    default:
        if (!c.write_high_next) {
            c.staged_low = v;
            c.write_high_next = true;
        } else {
            c.write_high_next = false;
            pit_load_count(c, pit_tick_of(p, now), c.staged_low | (static_cast<uint32_t>(v) << 8));
        }
        break;
    }
}

// Sets step_q and step_r for a count.
[[gnu::cold]] void pit_set_step(Pit& p, uint32_t count);

inline Time pit_pass_edge(Pit& p, Time now) {
    PitChannel& c = p.ch[0];
    if (p.edge_time <= now && (c.mode == 2 || c.mode == 3) && c.counting && c.gate && !c.pending &&
        p.edge_tick >= c.start) {
        // a rising edge starts a cycle, and the next one is a whole count on: the next
        // after now as long as now lies before it (the board may come to the edge late)
        pit_set_mark(p, p.edge_tick, p.edge_time, p.edge_rest);
        if (c.reload != p.step_count) pit_set_step(p, c.reload);
        // tick a + N begins at s + ceil((N x PIT_DEN_PS - rest) / PIT_HZ_NUM), which is
        // s + step_q, and one more when step_r exceeds the rest
        bool carry = p.step_r > p.edge_rest;
        Time next_time = p.edge_time + p.step_q + carry;
        if (now < next_time) {
            c.start = p.edge_tick;
            c.start_phase = 0;
            p.edge_tick += c.reload;
            p.edge_time = next_time;
            p.edge_rest = p.edge_rest + (carry ? PIT_HZ_NUM : 0) - p.step_r;
            return next_time;
        }
    }
    return pit_pass_edge_in_full(p, now);
}
