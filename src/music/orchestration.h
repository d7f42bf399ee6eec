// The pre-mixed tune's storage and the order of loading with a sound device: the module
// read and converted, every pattern rendered into a 64 KB window of its own, the
// scroller set-up in the middle of it, playback started before the last three patterns.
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
extern FarPtr saved_sound_vector;         // the handler on the sound vector before playback
extern uint16_t playback_started;         // 1 once load_module has started playback

// The same physical address with an offset of 0 to 15.
FarPtr normalize_address(uint16_t segment, uint16_t offset);
// The 64 KB boundary after the 64 KB page in which the address lies (the next one even
// for an address on a boundary), as a segment; 0 when that is above 9000h.
uint16_t align_window(FarPtr address);
// Reserves the pre-mix block and lays out the windows (at least windows 0 to 3); ends
// the program with "Out of memory!" when the block cannot be had or lies too high.
// Called by load_module after the module header; does not wait.
void reserve_premix_windows();
// Reads, converts and pre-mixes the module, runs the scroller set-up, and starts the
// tune on the chosen device. Returns 0 with the tune playing and every pattern
// rendered, or -1 for an empty song (nothing rendered or started, the set-up not run,
// module_file still open). Ends the program on a missing file, a bad module or lack
// of memory. Called by run_show when a sound device is chosen; does not wait.
int16_t load_module();
// Starts the chosen device on the play state: installs its handler, and for the timer
// devices sets the timer to MIX_RATE. Called by load_module after the first phase.
void start_playback();
// The music subsystem's data as at program start. Called by reset_program_data.
void reset_music_data();
