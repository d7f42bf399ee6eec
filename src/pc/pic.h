// The two 8259A programmable interrupt controllers of an AT.
//
//   port  r/w  register
//   20h   w    ICW1 (bit 4 = 1), OCW2 (bits 4,3 = 00: EOI commands), OCW3 (bits 4,3 = 01)
//   20h   r    IRR or ISR, as chosen by the last OCW3 (0Ah: IRR, 0Bh: ISR)
//   21h   w    ICW2 (vector base), ICW3, ICW4 during initialisation; else OCW1 (mask)
//   21h   r    IMR, the mask register: bit n = 1 masks line n
//   A0h   as 20h, second controller (lines 8 to 15)
//   A1h   as 21h, second controller
//
// OCW2 commands: 20h non-specific EOI (clears the highest-priority in-service bit),
// 60h + n specific EOI for line n. The second controller's output drives line 2 of the
// first (the cascade). Priority is fixed: line 0 highest; in fully nested mode an
// in-service line blocks itself and every line of lower priority until its EOI, so a
// handler that forgets its EOI blocks its own and the lower lines, as on the hardware.
//
// Requests are edge-triggered: a rising input sets the request bit, which stays until
// the line is acknowledged or the input falls again before that.
//
// Not modelled: rotating priorities, special mask mode, poll mode, auto-EOI, level mode,
// buffered mode, spurious interrupts.
#pragma once
#include <cstdint>

struct Pic8259 {
    uint8_t irr;         // interrupt request register
    uint8_t isr;         // in-service register
    uint8_t imr;         // interrupt mask register (OCW1)
    uint8_t vector_base; // ICW2: vector of line 0
    uint8_t init_step;   // 0: operating; 2, 3, 4: expecting ICW2, ICW3, ICW4
    bool icw4_wanted;    // ICW1 bit 0
    bool single;         // ICW1 bit 1
    bool read_isr;       // OCW3: reads of the even port give ISR instead of IRR
};

struct Pic {
    Pic8259 master; // lines 0 to 7, ports 20h/21h
    Pic8259 slave;  // lines 8 to 15, ports A0h/A1h, on master line 2
    bool pending;   // an unmasked request may interrupt: worked out after every change
};

// Power-on state as the firmware leaves it: bases 08h and 70h, masks as given.
void pic_reset(Pic& p, uint8_t master_mask, uint8_t slave_mask);
uint8_t pic_read(Pic& p, uint16_t port);
// Inline (below) for the non-specific EOI to the first controller, which every handler
// writes; the rest out of line.
inline void pic_write(Pic& p, uint16_t port, uint8_t v);
[[gnu::cold]] void pic_write_other(Pic& p, uint16_t port, uint8_t v);

// Input line n (0 to 15) rises (request) or falls.
inline void pic_raise(Pic& p, int line);
void pic_lower(Pic& p, int line);

// True when an unmasked request may interrupt the processor.
inline bool pic_pending(const Pic& p) {
    return p.pending;
}
// The processor's interrupt acknowledge: marks the line in service and gives its vector.
inline uint8_t pic_acknowledge(Pic& p);

// ---- Inline: what every hardware interrupt passes through ----

// Highest-priority line that is requested, unmasked and of higher priority than every
// line in service; -1 when none. extra: requests that arrive through the cascade.
inline int pic_chip_candidate(const Pic8259& c, uint8_t extra) {
    unsigned req = (c.irr | extra) & ~c.imr & 0xFFu;
    unsigned first = req | c.isr; // the highest priority line requested or in service
    if (!first) return -1;
    int i = __builtin_ctz(first);
    return (c.isr >> i) & 1u ? -1 : i; // in service: this and every lower line blocked
}

inline uint8_t pic_cascade_bit(const Pic& p) {
    return pic_chip_candidate(p.slave, 0) >= 0 ? 0x04 : 0;
}

inline void pic_update_pending(Pic& p) {
    p.pending = pic_chip_candidate(p.master, pic_cascade_bit(p)) >= 0;
}

inline void pic_raise(Pic& p, int line) {
    if (line == 0) { // the timer's, at every tick: the highest priority of all
        p.master.irr = static_cast<uint8_t>(p.master.irr | 1u);
        // unmasked, it interrupts unless it is in service itself (which blocks every
        // line); masked, it changes nothing
        if (!(p.master.imr & 1u)) p.pending = !(p.master.isr & 1u);
        return;
    }
    if (line < 0 || line > 15) return;
    Pic8259& c = line < 8 ? p.master : p.slave;
    c.irr = static_cast<uint8_t>(c.irr | (1u << (line & 7)));
    pic_update_pending(p);
}

[[gnu::cold]] uint8_t pic_acknowledge_cascade(Pic& p);

inline uint8_t pic_acknowledge(Pic& p) {
    // the timer's line, requested, unmasked and not in service, comes before every other
    int line = (p.master.irr & ~p.master.imr & ~p.master.isr & 1u)
                   ? 0
                   : pic_chip_candidate(p.master, pic_cascade_bit(p));
    if (line == 2 || line < 0) return pic_acknowledge_cascade(p);
    p.master.isr = static_cast<uint8_t>(p.master.isr | (1u << line));
    p.master.irr = static_cast<uint8_t>(p.master.irr & ~(1u << line));
    // the line was the highest priority requested or in service, and now in service it
    // blocks itself and every line below it: nothing more can interrupt until its EOI
    p.pending = false;
    return static_cast<uint8_t>(p.master.vector_base + line);
}

inline void pic_write(Pic& p, uint16_t port, uint8_t v) {
    if (port == 0x20 && v == 0x20) { // non-specific EOI: the highest priority in service
        p.master.isr = static_cast<uint8_t>(p.master.isr & (p.master.isr - 1u));
        if (p.master.irr | p.slave.irr) {
            pic_update_pending(p);
        } else {
            p.pending = false; // nothing requested: nothing can interrupt
        }
        return;
    }
    pic_write_other(p, port, v);
}
