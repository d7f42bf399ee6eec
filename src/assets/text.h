// Glyphs and text on the screen: the scroller's glyph slices, the dialogue's revealed
// lines, and a family of glyph variants that no scene uses.
//
// A font is the far address of a Font image (assets/font.h); glyph g of the font loaded
// last starts at glyph_offset[g]. Texts are zero-terminated byte strings of the
// characters of char_map (data/char_map.h) and spaces; any other character draws
// nothing, like a space. Screen positions are offsets y x 320 + x into the window at
// A000h, in 16-bit arithmetic.
#pragma once
#include <cstdint>

#include "pc/memory.h"

// The glyph-index text's byte for a space (the letter x); it draws nothing.
constexpr uint8_t BLANK_GLYPH = 0x78;

// The glyph of character: its position 0 to 54 in char_map, or BLANK_GLYPH for a
// space or a character without a glyph. Does not wait.
uint8_t char_index(uint8_t character);
// Turns a text into glyph indexes in place: a space becomes BLANK_GLYPH, a character of
// char_map its glyph, any other byte stays. The text's length is the one it had before,
// as glyph 0 is a zero byte. Called once by the wave scroller; does not wait.
void text_to_glyphs(char* text);
// Writes one 4 x 32 slice, glyph columns column to column + 3, of a 32 x 32 glyph at
// screen offset y x 320 + x + 4 x band_start, opaque, the value 255 written as y + row.
// BLANK_GLYPH, or any byte that is not a glyph, clears the 4 x 32 pixels. Reads the
// glyph at glyph x 1024 + 1, not through glyph_offset. Called by the wave scroller
// every frame; does not wait.
void scroll_column(int16_t x, int16_t y, uint8_t glyph, int16_t column, FarPtr font,
                   uint16_t band_start);
// Waits for two vertical retraces, then draws the whole glyph of character at (x, y)
// straight into the window, every value included and no clipping. Waits for spaces too.
// Called by reveal_line.
void reveal_char(int16_t x, int16_t y, uint8_t character, FarPtr font);
// Draws a line of text centred (8 pixels counted per character, whatever the font) and
// moved right by x_offset, character i at x0 + x_offset + i x N, one character per two
// frames in an order chosen at random: left to right, right to left, or the even
// positions left to right and then the odd ones right to left. Takes 2 x length frames.
// Called by the dialogue scene.
void reveal_line(int16_t x_offset, int16_t y, const char* text, FarPtr font);

// The glyph variants no scene calls. All draw rows y to y + N - 1 from the top; x and y
// are 0 or more, and column (2 x pair + 1) is less than N. None waits.

// The whole glyph of character at (x, y), every value, clipped to the frame.
void draw_char(int16_t x, int16_t y, uint8_t character, FarPtr font);
// draw_char for each character of text at x, x + N, x + 2N, ...
void draw_string(int16_t x, int16_t y, const char* text, FarPtr font);
// The whole glyph of character, TRANSPARENT_COLOR skipped, clipped to the frame.
void draw_char_masked(int16_t x, int16_t y, uint8_t character, FarPtr font);
// draw_char_masked for each character of text at x, x + N, x + 2N, ...
void draw_string_masked(int16_t x, int16_t y, const char* text, FarPtr font);
// Glyph column column of character as a one-pixel column at x, TRANSPARENT_COLOR
// skipped, clipped to the frame.
void draw_char_column_clipped(int16_t x, int16_t y, uint8_t character, int16_t column, FarPtr font);
// The same column straight into the window, without clipping.
void draw_char_column(int16_t x, int16_t y, uint8_t character, int16_t column, FarPtr font);
// The same for a glyph index; BLANK_GLYPH draws nothing.
void draw_glyph_column(int16_t x, int16_t y, uint8_t glyph, int16_t column, FarPtr font);
// Glyph columns 2 x pair and 2 x pair + 1 at x and x + 1, TRANSPARENT_COLOR skipped
// pixel by pixel, straight into the window; BLANK_GLYPH draws nothing.
void draw_glyph_pair(int16_t x, int16_t y, uint8_t glyph, int16_t pair, FarPtr font);
