// The module file quillf.000 and its conversion: a four-channel, 31-sample module laid
// out as a ProTracker file, read once front to back.
//
//   offset              size                 content
//   0                   20                   song title (not used)
//   20 + 30 i           30                   header of sample i + 1 (i = 0 to 30):
//                                              0 name (22), 22 length in words (2),
//                                              24 finetune (1, skipped), 25 volume (1),
//                                              26 repeat start in words (2),
//                                              28 repeat length in words (2)
//   950                 1                    song length
//   951                 1                    restart byte (skipped)
//   952                 128                  order table
//   1080                4                    format tag (not checked)
//   1084                1024 x pattern_count patterns 0, 1, ... of 64 rows x 4 cells
//   then                the sample lengths   samples 1 to 31, signed 8-bit
//
// Word fields are big-endian. A raw cell is 4 bytes: b0 high nibble the sample number's
// high part, b0 low nibble and b1 the 12-bit period, b2 high nibble the sample number's
// low four bits, b2 low nibble the effect, b3 the parameter.
//
// The third sample always holds exactly 6566 bytes of data whatever its header says. A
// module beyond what the show holds (a sample number above 31, a pattern number above
// 9, a song length above 128, a length of 32768 words or more, a loop that ends past
// its sample's data) is refused with "Bad module!" before anything is installed.
#pragma once
#include <cstdint>

#include "pc/memory.h"

constexpr int SAMPLE_COUNT = 31;
constexpr int MAX_PATTERNS = 10; // pattern numbers 0 to 9
constexpr int ORDER_ENTRIES = 128;
constexpr int PATTERN_ROWS = 64;
constexpr int PATTERN_CHANNELS = 4;
constexpr uint16_t PATTERN_BYTES = PATTERN_ROWS * PATTERN_CHANNELS * 4;
constexpr uint16_t SAMPLE_3_LENGTH = 6566; // bytes of data the file holds for sample 3

// A converted cell, written over the raw cell in place.
struct PatternCell {
    uint8_t sample; // sample number 1 to 31, 0 for none
    uint8_t note;   // note index 1 to 36 (period_table position + 1), 0 for none
    uint8_t effect; // 0 to 15; 8 and 0Eh are dropped to 0
    uint8_t param;  // 0 to 255; 0 to 64 for effect 0Ch
};

// The sample table, indexed by sample number - 1.
extern uint16_t sample_length[SAMPLE_COUNT];        // bytes; after loading the play length
extern uint16_t sample_repeat_start[SAMPLE_COUNT];  // bytes
extern uint16_t sample_repeat_length[SAMPLE_COUNT]; // bytes
extern uint8_t sample_volume[SAMPLE_COUNT];         // 0 to 64
extern uint8_t sample_loops[SAMPLE_COUNT];          // 1: the sample repeats
extern FarPtr sample_data[SAMPLE_COUNT];            // unsigned bytes; {0, 0} for length 0

extern uint8_t song_length;                // order entries played
extern uint8_t order_table[ORDER_ENTRIES]; // pattern numbers
extern uint8_t pattern_count;              // highest pattern number in order_table + 1
extern FarPtr pattern_data[MAX_PATTERNS];  // one 1024-byte block per pattern
extern uint16_t module_file;               // DOS handle of quillf.000; 0 when not open

// Exchanges the two bytes of a word: a big-endian file field to host order.
void swap_word(uint16_t& w);
// Rewrites every cell of patterns 0 to pattern_count - 1 as a PatternCell. Called by
// the loader after the step tables are built; does not wait.
void convert_patterns();
// Opens quillf.000 into module_file and reads the sample headers, the song length and
// the order table; sets pattern_count. Ends the program on a missing file ("Missing
// file!"), no memory for the header, or a module beyond the limits ("Bad module!").
// Called by load_module first; does not wait.
void read_module_header();
// Prints the loading line, reads the patterns and samples into blocks of their own,
// makes the samples unsigned, resolves the loops, builds the step tables and converts
// the patterns. Ends the program when a block cannot be had ("Out of memory!") or a
// cell names a sample above 31 ("Bad module!"). Called by load_module once the
// pre-mix windows are laid out; does not wait.
void read_module_body();
// Frees the sample blocks. Called by load_module after the last pattern is pre-mixed.
void free_samples();
// Closes module_file when it is open (the loader leaves it open until the first scene's
// set-up). Called by the show driver just before that set-up; does not wait.
void close_module_file();
// The module's data as at program start. Called by reset_music_data.
void reset_module_data();
