// The fade between the scenes: the palette to black in 100 steps with line flicker.
#pragma once
#include <cstdint>

extern uint8_t fade_palette[768]; // working copy of the DAC, counted down in place

// Fades every DAC entry to 0 while switching the display off or on at random on each
// of 400 lines per step. Called by run_show after the first scene; takes 100 frames.
void fade_out_flicker();
