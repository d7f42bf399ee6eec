// The lowest drawing layer: a clipped pixel write, a line drawer, a move of whole rows,
// and the sine and cosine lookups. Everything draws straight into the 64 KB video window
// at A000h, one byte per pixel at offset y x 320 + x in 16-bit arithmetic (so offsets
// wrap and stay in the window); nothing touches a register and nothing waits.
#pragma once
#include <cstdint>

constexpr uint16_t SCREEN_SEG = 0xA000;
constexpr int16_t SCREEN_WIDTH = 320;
constexpr int16_t SCREEN_HEIGHT = 200;

// The video window, 65536 bytes from A000:0000; index it with a 16-bit offset.
uint8_t* screen();

// Writes one pixel of the 320x200 frame: 0 when written, -1 (nothing written) when
// (x, y) lies outside the frame. Called by the glyph variants no scene uses.
int16_t put_pixel(int16_t x, int16_t y, uint8_t colour);
// Draws a line from the upper endpoint down, both endpoints included; coordinates are
// not clipped (an x off the row lands in the next row, a y past 199 below the frame).
// Called by the closing wipe.
void draw_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t colour);
// The two halves of draw_line: x_major steps x every pixel (dx > dy), y_major steps y
// (dx <= dy). dx and dy are not negative; x_step is +1 or -1. Called only by draw_line.
void line_x_major(int16_t x, int16_t y, int16_t dx, int16_t dy, int16_t x_step, uint8_t colour);
void line_y_major(int16_t x, int16_t y, int16_t dx, int16_t dy, int16_t x_step, uint8_t colour);
// sine_table at d mod 360. Called by the wave-table construction.
int32_t sine(int16_t d);
// cosine_table at d mod 360. Not called by the show.
int32_t cosine(int16_t d);
// Moves row_count rows from first_row left by shift pixels, as one forward byte copy of
// row_count x 320 - shift bytes: the first pixels of each row go to the end of the row
// above; the last shift bytes of the range keep their contents. No scene calls it.
void shift_rows_left(int16_t first_row, int16_t row_count, int16_t shift);
