#include "pc/lpt_dac.h"

void lpt_dac_reset(LptDac& d) {
    d.data = LPT_DAC_CENTRE;
}

uint8_t lpt_dac_read(const LptDac& d) {
    return d.data;
}

void lpt_dac_write(LptDac& d, uint8_t v) {
    d.data = v;
}
