// The pre-mixed tune's storage: every pattern rendered into a 64 KB window of its own.
// The order of the loading around it (the scroller set-up in the middle of the
// rendering, playback started before the last three patterns) is the show driver's.
//
// The pre-mix block holds one window per pattern, each starting on a 64 KB boundary of
// physical memory (one page of the DMA controller). It is never freed. Window 3 is also
// the scroll font's read block (font_read_buffer, 18000 bytes of it), used by the
// scroller set-up before pattern 3 is rendered; so the block always has room for
// windows 0 to 3, even when the module has fewer than four patterns.
#pragma once
#include <cstdint>

#include "music/module.h"
#include "pc/memory.h"

constexpr uint16_t FONT_WINDOW = 3;         // the window that lends itself to the font
constexpr uint16_t FONT_READ_BYTES = 18000; // what the font loader may use of it
constexpr uint16_t WINDOW_PARAGRAPHS = 0x1000;
constexpr uint16_t LAST_WINDOW_SEG = 0x9000; // the highest window start below 640 KB

extern uint16_t premix_block;             // segment of the pre-mix block, 0 before
extern uint16_t premix_seg[MAX_PATTERNS]; // window start of each pattern, offset 0
extern uint16_t premix_len[MAX_PATTERNS]; // samples in each window; 0 until rendered

// The same physical address with an offset of 0 to 15.
FarPtr normalize_address(uint16_t segment, uint16_t offset);
// The 64 KB boundary after the 64 KB page in which the address lies (the next one even
// for an address on a boundary), as a segment; 0 when that is above 9000h.
uint16_t align_window(FarPtr address);
// Reserves the pre-mix block and lays out the windows (at least windows 0 to 3); ends
// the program with "Out of memory!" when the block cannot be had or lies too high.
// Called by the loading after the module header; does not wait.
void reserve_premix_windows();
// Renders pattern k into its window, records its length in premix_len[k] with one
// store (the playback handlers may be reading it), then frees its raw block. Called by
// the loading once per pattern; does not wait.
void render_pattern(uint16_t k);
// The music subsystem's data as at program start. Called by reset_program_data.
void reset_music_data();
