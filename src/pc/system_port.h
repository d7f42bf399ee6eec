// Port 61h of an AT, the system control port B.
//
//   bit  r/w  meaning
//   0    r/w  PIT channel 2 gate
//   1    r/w  speaker data: the speaker follows channel 2's output while this is 1
//   2-3  r/w  parity and channel check enables (kept, no effect)
//   4    r    refresh request toggle: flips every 15.085 us (channel 1's period)
//   5    r    PIT channel 2 output
//   6    r    channel check (0)
//   7    r/w  on the XT: pulse 1 then 0 to acknowledge the keyboard; kept and counted
//
// On an AT the keyboard controller frees its output buffer when port 60h is read, so
// the bit-7 pulse that programs written for the XT still send has no effect on the
// keyboard; it is counted so that tests can see it.
#pragma once
#include <cstdint>

#include "pc/clock.h"

struct SystemPort {
    uint8_t latch;       // bits 0 to 3 and 7 as last written
    uint32_t ack_pulses; // bit 7 falling edges written
};

void system_port_reset(SystemPort& s);
// Read with the refresh toggle and channel 2's output filled in.
uint8_t system_port_read(const SystemPort& s, Time now, bool channel2_out);
void system_port_write(SystemPort& s, uint8_t v);
