// The VGA adapter (placeholder timing: 800 dots x 449 lines at 25.175 MHz, 70.086 Hz).
// The full register file and the scan-line renderer replace this file.
//
//   port   r/w  register
//   3DAh   r    Input Status #1: bit 3 vertical retrace, bit 0 display disabled
#pragma once
#include <cstdint>
#include <vector>

#include "pc/clock.h"
#include "pc/memory.h"

// A completed frame as the monitor shows it: 640x400 in mode 13h (each pixel two dots
// wide), 720x400 in text mode; pixels 0x00RRGGBB, row by row.
struct VgaFrame {
    int width, height;
    uint64_t number; // frames completed since power-on when this one completed
    std::vector<uint32_t> pixels;
};

struct Vga {
    uint64_t frames;  // frames completed since power-on (one per vertical retrace start)
    bool render;      // draw scan lines at all (front ends turn it off for frames not wanted)
    VgaFrame last;    // the last completed frame
};

void vga_reset(Vga& v, Time now);
uint8_t vga_read(Vga& v, Memory& m, Time now, uint16_t port);
void vga_write(Vga& v, Memory& m, Time now, uint16_t port, uint8_t value);
// Draws the scan lines that the beam has passed up to now.
void vga_catch_up(Vga& v, const Memory& m, Time now);
// Earliest time after now at which a read of port may give another value.
Time vga_next_change(const Vga& v, Time now, uint16_t port);
// Time of the next retrace edge after now.
Time vga_next_event(const Vga& v, Time now);
// Handles the retrace edge due at now; returns true when a frame was completed.
bool vga_event(Vga& v, const Memory& m, Time now);

// Turns rendering on or off (off: timing and registers only; the last frame stays).
void vga_set_render(Vga& v, bool on);
