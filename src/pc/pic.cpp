#include "pc/pic.h"

namespace {

void chip_reset(Pic8259& c, uint8_t base, uint8_t mask) {
    c = Pic8259{};
    c.vector_base = base;
    c.imr = mask;
}

void chip_write(Pic8259& c, bool odd, uint8_t v) {
    if (!odd) {
        if (v & 0x10) { // ICW1: start of initialisation
            c.icw4_wanted = v & 0x01;
            c.single = v & 0x02;
            c.imr = 0;
            c.isr = 0;
            c.irr = 0;
            c.read_isr = false;
            c.init_step = 2;
        } else if (v & 0x08) { // OCW3
            if (v & 0x02) c.read_isr = v & 0x01;
        } else { // OCW2
            uint8_t cmd = v & 0xE0;
            if (cmd == 0x20) { // non-specific EOI: the highest priority in service
                c.isr = static_cast<uint8_t>(c.isr & (c.isr - 1u));
            } else if (cmd == 0x60) { // specific EOI
                c.isr = static_cast<uint8_t>(c.isr & ~(1u << (v & 7)));
            }
        }
        return;
    }
    switch (c.init_step) {
    case 2:
        c.vector_base = v & 0xF8;
        c.init_step = c.single ? (c.icw4_wanted ? 4 : 0) : 3;
        break;
    case 3:
        c.init_step = c.icw4_wanted ? 4 : 0;
        break;
    case 4:
        c.init_step = 0;
        break;
    default:
        c.imr = v;
        break;
    }
}

// The interrupt acknowledge: the line goes in service and gives its vector.
uint8_t acknowledge(Pic& p) {
    int line = pic_chip_candidate(p.master, pic_cascade_bit(p));
    if (line < 0) return static_cast<uint8_t>(p.master.vector_base + 7); // spurious
    p.master.isr = static_cast<uint8_t>(p.master.isr | (1u << line));
    if (line == 2) {
        int sl = pic_chip_candidate(p.slave, 0);
        if (sl >= 0) {
            p.slave.irr = static_cast<uint8_t>(p.slave.irr & ~(1u << sl));
            p.slave.isr = static_cast<uint8_t>(p.slave.isr | (1u << sl));
            return static_cast<uint8_t>(p.slave.vector_base + sl);
        }
    }
    p.master.irr = static_cast<uint8_t>(p.master.irr & ~(1u << line));
    return static_cast<uint8_t>(p.master.vector_base + line);
}

} // namespace

void pic_reset(Pic& p, uint8_t master_mask, uint8_t slave_mask) {
    chip_reset(p.master, 0x08, master_mask);
    chip_reset(p.slave, 0x70, slave_mask);
    pic_update_pending(p);
}

uint8_t pic_read(Pic& p, uint16_t port) {
    Pic8259& c = (port & 0x80) ? p.slave : p.master;
    if (port & 1) return c.imr;
    if (c.read_isr) return c.isr;
    return (&c == &p.master) ? static_cast<uint8_t>(c.irr | pic_cascade_bit(p)) : c.irr;
}

void pic_write_other(Pic& p, uint16_t port, uint8_t v) {
    chip_write((port & 0x80) ? p.slave : p.master, port & 1, v);
    pic_update_pending(p);
}

void pic_lower(Pic& p, int line) {
    if (line < 0 || line > 15) return;
    Pic8259& c = line < 8 ? p.master : p.slave;
    c.irr = static_cast<uint8_t>(c.irr & ~(1u << (line & 7)));
    pic_update_pending(p);
}

// The acknowledge of a line of the second controller through the cascade, or of none.
uint8_t pic_acknowledge_cascade(Pic& p) {
    uint8_t vector = acknowledge(p);
    pic_update_pending(p);
    return vector;
}