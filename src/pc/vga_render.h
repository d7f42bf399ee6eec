// The scan-line renderer of the VGA: draws one displayed scan line from the registers, the
// DAC and video memory in force when the beam begins it. vga.cpp decides which lines are
// drawn, blanked or black and keeps the row sequence; this file turns one line into pixels.
//
//   mode                          memory             output dots per pixel or cell
//   graphics, 256 colours         A0000h, 64 KB      2 dots per pixel (640 for 320 pixels)
//   text, 8 or 9 dots per cell    B8000h, 32 KB      8 or 9 dots per character (720 for 80)
#pragma once
#include <cstdint>

#include "pc/memory.h"
#include "pc/vga.h"

// The code page 437 character generator, 16 rows of 8 dots per character (bit 7 leftmost).
// Generated at build time from a console font (tools/gen_vga_font.cpp).
extern const uint8_t VGA_FONT_8X16[256][16];

// A 6-bit DAC component on the 8-bit scale of the output frame.
inline uint32_t vga_scale6(uint8_t c) {
    return static_cast<uint32_t>(((c << 2) | (c >> 4)) & 0xFF);
}
inline uint32_t vga_rgb(const uint8_t c[3]) {
    return vga_scale6(c[0]) << 16 | vga_scale6(c[1]) << 8 | vga_scale6(c[2]);
}

// True when the attribute mode control selects graphics (the 256-colour mode).
inline bool vga_graphics(const Vga& v) {
    return v.attr[0x10] & 0x01;
}
// The bytes of video memory that the 256-colour scan line beginning now is drawn from, in
// order (v.work.width / 2 pixels, and one more for an odd width); returns their count.
int vga_line_bytes(const Vga& v, const Memory& m, uint8_t* out);
// True when the n bytes at bytes are those vga_line_bytes gives (n its count).
bool vga_line_bytes_are(const Vga& v, const Memory& m, const uint8_t* bytes, int n);
inline int vga_line_byte_count(const Vga& v) {
    return v.work.width / 2 + (v.work.width & 1);
}
// Draws a 256-colour scan line from its n bytes (those of vga_line_bytes) into out.
void vga_draw_bytes(Vga& v, const uint8_t* bytes, int n, uint32_t* out);
// Draws the scan line that begins now into out (v.work.width pixels): the row at the CRTC
// address counter v.row_address, scan line v.row_scan of it. Called by vga.cpp for each
// displayed line that is neither blanked nor switched off.
void vga_draw_line(Vga& v, const Memory& m, uint32_t* out);
// Fills a line with black (blanking, screen off, palette disabled).
void vga_draw_black(uint32_t* out, int width);
