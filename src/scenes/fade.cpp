#include "scenes/fade.h"

#include "pc/runtime.h"
#include "toolkit/random.h"
#include "toolkit/vga_ops.h"

uint8_t fade_palette[768];

void fade_out_flicker() {
    wait_retrace();
    screen_off();
    outportb(0x3C7, 0);
    for (uint8_t& c : fade_palette) c = inportb(0x3C9);
    screen_on();
    for (int step = 0; step < 100; step++) {
        wait_retrace();
        outportb(0x3C8, 0);
        for (uint8_t c : fade_palette) outportb(0x3C9, c);
        inportb_while(0x3DA, 0x08, 0x08);
        for (int line = 0; line < 400; line++) {
            inportb_while(0x3DA, 0x01, 0x01); // until the line's visible part begins
            if (random_number() & 1) {
                screen_off();
            } else {
                screen_on();
            }
            inportb_while(0x3DA, 0x01, 0x00); // until its blanking begins
        }
        for (uint8_t& c : fade_palette) {
            if (c > 0) c--;
        }
    }
}
