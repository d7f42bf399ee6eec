#include "pc/system_port.h"

#include "pc/pit.h"

void system_port_reset(SystemPort& s) {
    s.latch = 0;
    s.ack_pulses = 0;
}

uint8_t system_port_read(const SystemPort& s, Time now, bool channel2_out) {
    // refresh toggle: one flip per 18 PIT ticks (channel 1 at its firmware count)
    bool refresh = (pit_tick(now) / 18) & 1;
    return static_cast<uint8_t>((s.latch & 0x8F) | (refresh ? 0x10 : 0) |
                                (channel2_out ? 0x20 : 0));
}

void system_port_write(SystemPort& s, uint8_t v) {
    if ((s.latch & 0x80) && !(v & 0x80)) s.ack_pulses++;
    s.latch = v & 0x8F;
}
