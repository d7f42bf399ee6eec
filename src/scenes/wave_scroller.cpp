#include "scenes/wave_scroller.h"

#include "toolkit/keyboard.h"
#include "toolkit/vga_ops.h"

void wave_scroller() {
    while (scan_latch != 0x01) wait_retrace();
}
