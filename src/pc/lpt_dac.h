// An 8-bit D/A converter on a parallel port's data port (a "Covox"): the port's data
// latch drives a resistor ladder, so each byte written is the output level from the
// moment of the write until the next one.
//
//   port        r/w  meaning
//   dac_port    w    sample: unsigned byte, 80h = centre, 00h lowest, FFh highest
//               r    the data latch as last written
//
// The port is MachineConfig::dac_port (378h, LPT1 of the default BIOS table); the
// converter is the only device there. At power-on the latch holds 80h, the centre, so a
// converter that is never written stays silent.
//
// Not modelled: the port's status and control registers, the ladder's nonlinearity and
// its output filter.
#pragma once
#include <cstdint>

constexpr uint8_t LPT_DAC_CENTRE = 0x80;

struct LptDac {
    uint8_t data; // data latch: the byte on the converter's inputs
};

void lpt_dac_reset(LptDac& d);
uint8_t lpt_dac_read(const LptDac& d);
void lpt_dac_write(LptDac& d, uint8_t v);
// Output level in the stream's units, relative to the centre: -128 to 127.
inline int32_t lpt_dac_level(const LptDac& d) {
    return static_cast<int32_t>(d.data) - LPT_DAC_CENTRE;
}
