#include "scenes/fade.h"

#include "toolkit/random.h"
#include "toolkit/vga_ops.h"

uint8_t fade_palette[768];

void fade_out_flicker() {
    wait_retrace();
    screen_off();
    read_dac_block(0, fade_palette, sizeof fade_palette);
    screen_on();
    for (int step = 0; step < 100; step++) {
        wait_retrace();
        set_dac_block(0, fade_palette, sizeof fade_palette);
        wait_no_retrace();
        for (int line = 0; line < 400; line++) {
            wait_line_visible();
            if (random_number() & 1) {
                screen_off();
            } else {
                screen_on();
            }
            wait_line_blanked();
        }
        for (uint8_t& c : fade_palette) {
            if (c > 0) c--;
        }
    }
}
