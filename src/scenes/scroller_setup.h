// The first scene's preparation: the tweaked display, its picture, the bar table, the
// logo strip and the scroll font.
#pragma once
#include <cstdint>

#include "pc/memory.h"

constexpr int BAR_TABLE_ENTRIES = 1000;
constexpr uint16_t LOGO_STRIP_BYTES = 7040;  // rows 100 to 121 of the picture
constexpr uint16_t BAND_START_SETUP = 13040; // CRTC start address: the band from row 163

extern uint8_t bar_table[BAR_TABLE_ENTRIES * 3]; // red, green, blue per entry
extern FarPtr logo_strip;                        // 22 rows of 320 pixels
extern FarPtr font_buffer; // the Font buffer: scroll font, later dialogue font

// Prepares everything the wave scroller draws with; ends the program with a message
// when the picture, the memory or the scroll font cannot be had. Called once, before
// any handler of the show is installed.
void scroller_setup();
