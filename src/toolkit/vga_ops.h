// Register-level VGA operations: one BIOS video call, one register, or one bit of one
// register each. The scenes build their split screen, blanked band and raster colours
// from these. All run on the main line; only the wait_ operations wait. The ports and
// registers are named in toolkit/hw_ports.h.
#pragma once
#include <cstdint>

// Mode 13h, 320x200 in 256 colours (BIOS int 10h). Called by the scroller set-up.
void set_graphics_mode();
// Mode 2, 80x25 text (BIOS int 10h). Called at shutdown and before fatal messages.
void set_text_mode();
// CRTC 0Ch/0Dh: the frame starts at byte 4 x value of the window. Called by the scroller
// set-up, once per scroll step and by the second-scene set-up.
void set_start_address(uint16_t value);
// CRTC 09h, the whole register. Called by the scroller set-up.
void set_max_scan_line(uint16_t value);
// CRTC 18h and bit 8 in CRTC 07h bit 4: the scan line where the split starts. Called by
// the scroller set-up and the second-scene set-up.
void set_line_compare(int16_t value);
// CRTC 13h, the distance between rows. The show does not call it.
void set_line_offset(uint16_t value);
// CRTC 15h, with its overflow bits in CRTC 07h bit 3 and 09h bit 5 cleared. Called by
// the scroller set-up.
void set_vblank_start(uint16_t value);
// CRTC 16h. Called by the scroller set-up.
void set_vblank_end(uint16_t value);
// The vertical blanking of the BIOS mode 13h back: start 196h (CRTC 15h 96h, its bit 8
// set in CRTC 07h bit 3, its bit 9 cleared in CRTC 09h bit 5), end B9h (CRTC 16h).
// Called by the second-scene set-up.
void restore_bios_vblank();
// CRTC 08h: a count of 1 to 31 rows becomes 31 - rows, 0 stays 0. Not called by the show.
void set_preset_row_scan(int16_t rows);
// CRTC 11h bit 7, the write protection of CRTC 00h to 07h: set when on is not 0. Called
// by the scroller set-up.
void set_crtc_protect(int16_t on);
// Stretches the CRTC timing: unprotects and adds fixed amounts to the horizontal and
// vertical timing registers in force (overflow bits untouched). Not called by the show.
void retime_crtc();
// Sequencer 01h bit 5: the whole frame black, timing running. Called by the scroller
// set-up, the fade and the second-scene set-up.
void screen_off();
// Clears sequencer 01h bit 5 again (bits 6 and 7 written as 0). Called after each
// screen_off by the same callers.
void screen_on();
// Miscellaneous Output bit 1, RAM Enable. Not called by the show.
void vram_access_off();
void vram_access_on();
// Miscellaneous Output bits 6 and 7, the sync polarities of 350-, 400- and 480-line
// modes. Not called by the show.
void set_sync_350();
void set_sync_400();
void set_sync_480();
// Attribute 13h, Horizontal PEL Panning: 2 x (pixels mod 4). Not called by the show.
void set_pel_panning(int16_t pixels);
// Attribute 11h, Overscan Color, leaving the display enabled. Not called by the show.
void set_overscan_color(uint16_t colour);
// Attribute 11h written with the index's bit 5 clear: the display stays disabled until
// an index with bit 5 set is written. Not called by the show.
void set_overscan_color_blank(uint16_t colour);
// Attribute 10h bit 5, PEL Panning Compatibility: the split below line compare is shown
// without panning when on. Not called by the show.
void pel_panning_mode_on();
void pel_panning_mode_off();
// Waits for the end of the next vertical retrace (of the current one when called during
// a retrace). The scenes' frame clock; busy-waits on 3DAh with no time-out.
void wait_retrace();
// Returns once no vertical retrace is in progress (at once outside one). Called by the
// fade and the wave scroller before they count lines.
void wait_no_retrace();
// Returns once a line's pixels are being shown (3DAh bit 0 clear), at once when they are.
void wait_line_visible();
// Returns once the display is blanked (3DAh bit 0 set): the end of the line's pixels.
void wait_line_blanked();
// BIOS int 10h function 12h, BL = 36h: video refresh on or off. Not called by the show.
void display_refresh_on();
void display_refresh_off();
// 1 when the BIOS data area's current video mode (0040:0049) is 13h, else 0. Not called
// by the show.
int16_t is_mode_13h();
// One DAC entry from 6-bit red, green and blue. Called by the scroller set-up and the
// IFF picture loader.
void set_dac_color(uint16_t entry, uint16_t red, uint16_t green, uint16_t blue);
// A run of DAC entries from entry first on: count bytes of red, green, blue, ... (count
// need not be a multiple of 3). Called by the scenes and the loaders; does not wait.
void set_dac_block(uint8_t first, const uint8_t* rgb, uint16_t count);
// Reads count bytes of red, green, blue, ... from entry first on into rgb. Called by the
// fade and the second-scene set-up; does not wait.
void read_dac_block(uint8_t first, uint8_t* rgb, uint16_t count);
