// The I/O port map: which device answers each of the 65536 ports.
//
// Unmapped ports read FFh and ignore writes (an open ISA bus). The board maps the
// devices at power-on; devices with configurable addresses (the Sound Blaster, the D/A
// converter) are mapped where the machine's options put them. Every access is an
// instruction boundary and costs the time of its instruction and bus cycle on the
// machine's profile, read_ps or write_ps of its device (the board does both);
// PORT_ACCESS_PS on the instant machine.
// The board counts the writes the display takes, so that what it has worked out from its
// registers (the next change of a polled status bit) holds until the next one.
#pragma once
#include <cstdint>

#include "pc/clock.h"

constexpr Time PORT_ACCESS_PS = 1 * PS_PER_US; // the instant machine's access, instruction and all

enum PortDevice : uint8_t {
    PORT_NONE,
    PORT_PIC,
    PORT_PIT,
    PORT_KEYBOARD,
    PORT_SYSTEM,
    PORT_RTC,
    PORT_VGA,
    PORT_DMA,
    PORT_SOUND_BLASTER,
    PORT_LPT_DAC,
    PORT_DEVICE_COUNT
};

struct Bus {
    PortDevice device[65536];         // device answering each port
    Time read_ps[PORT_DEVICE_COUNT];  // one IN from each device's ports
    Time write_ps[PORT_DEVICE_COUNT]; // one OUT
    uint64_t display_writes;          // writes the display (PORT_VGA) has taken since power-on
};

void bus_reset(Bus& b);
void bus_map(Bus& b, uint16_t first, uint16_t last, PortDevice d);
inline PortDevice bus_device(const Bus& b, uint16_t port) {
    return b.device[port];
}
