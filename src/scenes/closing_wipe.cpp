#include "scenes/closing_wipe.h"

#include "toolkit/draw.h"
#include "toolkit/vga_ops.h"

void closing_wipe() {
    for (int16_t x = 0; x <= 318; x = static_cast<int16_t>(x + 2)) {
        wait_retrace();
        draw_line(x, 0, x, 202, 0);
        draw_line(static_cast<int16_t>(319 - x), 0, static_cast<int16_t>(319 - x), 202, 0);
    }
}
