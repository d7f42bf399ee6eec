// Bitmap fonts of 55 square glyphs, their files and the in-memory Font image.
//
// Font file:
//   offset  size  content
//   0       1     N, the glyph edge, 1 to 32 (taken as signed: 80h to FFh are invalid)
//   1       48    colours for DAC entries 240 to 255: red, green, blue, 0 to 63 each
//   49      ...   the pixels of the 55 glyphs in glyph order, row by row, as one-byte
//                 runs: high nibble the length (0 to 15), low nibble the colour c, for
//                 pixels of value F0h + c; N x N x 55 pixels in all, bytes after ignored
//
// Text-header font file (load_font_text): N as a decimal number in text, the 48 palette
// bytes straight after its last digit, then (count, value) byte pairs of pixels stored
// as they stand.
//
// Font image, in a far block of font_image_size(N) bytes: byte 0 the edge N, then glyph
// g's N x N pixels from glyph_offset[g], row by row, then one spare byte. A block sized
// for N = 32 (56322 bytes) holds a font of any edge.
#pragma once
#include <cstdint>

#include "data/char_map.h"
#include "pc/memory.h"

constexpr int FONT_GLYPHS = CHAR_MAP_LENGTH; // one glyph per character of char_map
constexpr uint8_t TRANSPARENT_COLOR = 0xF0;  // colour 0 of a font; masked drawing skips it
constexpr uint8_t FONT_MAX_EDGE = 32;

// Where glyph g starts inside the Font loaded last: g x N x N + 1. Refilled by every
// successful load; read by the text drawing.
extern uint16_t glyph_offset[FONT_GLYPHS];

// The scratch block that load_font_shared reads its file into, and its size in bytes.
// Provided and owned by the show: a pre-mix window with sound, a block of its own
// without. A loader never writes past font_read_buffer_size bytes and never frees it.
extern FarPtr font_read_buffer;
extern uint16_t font_read_buffer_size;

// Loads a font file through font_read_buffer, needing no memory of its own; waits for
// the end of a vertical retrace before it sets DAC entries 240 to 255. A file larger
// than the buffer is decoded from its first font_read_buffer_size bytes. Returns 0, or
// -1 when the file cannot be opened or its edge is not 1 to 32 (then the Font, the DAC
// and glyph_offset are unchanged). Called by the scroller set-up for the scroll font.
int16_t load_font_shared(const char* path, FarPtr font);
// Loads a font file through a block of its own, freed before it returns; sets the DAC
// at once, without waiting. Returns 0, or -1 when the file cannot be opened, no memory
// is free for it, or its edge is not 1 to 32 (then nothing is changed). Called by the
// second-scene set-up for the dialogue font.
int16_t load_font(const char* path, FarPtr font);
// Loads a text-header font file, read as a stream through a small buffer block of its
// own; does not wait. Returns 0, or -1 when the file cannot be opened (or no memory is
// free for the stream buffer) or no edge of 1 to 32 can be read from its header. No
// scene calls it.
int16_t load_font_text(const char* path, FarPtr font);
// N x N x 55 + 2, the bytes of a Font image of edge N, in 16-bit arithmetic. Called by
// the scroller set-up to size the Font block.
uint16_t font_image_size(uint16_t n);
// The assets' data as at program start: no read block. Called by reset_program_data.
void reset_assets_data();
