#include "blaster/sb_detect.h"

#include "pc/runtime.h"

uint16_t sb_irq = 0;

// This machine has no card to answer a DSP reset yet, so the search finds nothing.
void sb_detect() {
    dos_write_text("SB not found!\n");
    dos_exit(0);
}
