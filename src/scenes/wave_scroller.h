// The first scene: letters scrolling through the band, raster bars, the waving logo.
#pragma once
#include <cstdint>

constexpr int WAVE_TABLE_SIZE = 720;

extern int16_t wave_x[WAVE_TABLE_SIZE];     // logo slice x positions, 10 to 70
extern uint16_t wave_step[WAVE_TABLE_SIZE]; // row steps between slices, 0 to 7

// Fills wave_x and wave_step. Called once by run_show at program start.
void build_wave_tables();
// Runs the first scene, one frame per vertical retrace, until scan_latch holds the make
// code of ESC at a character boundary. Called by run_show with keyboard_handler on
// vector 9.
void wave_scroller();
