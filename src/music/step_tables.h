// The pitch step tables: for each of the 36 notes, how many sample bytes a playing note
// moves on after each output sample, so that the pre-mixer resamples with one byte
// look-up and one 16-bit addition per channel and sample.
#pragma once
#include <cstdint>

#include "data/note_tables.h"

constexpr int STEP_PHASES = 256; // a row's steps repeat every 256 output samples

// Row n serves note index n + 1; entry j is the advance after the sample mixed at step
// phase j. Rows 0 to 11 hold 0 or 1, rows 12 to 23 1 or 2, rows 24 to 35 2 to 4.
extern uint8_t step_table[NOTE_COUNT][STEP_PHASES];

// Fills step_table from note_rate (32-bit arithmetic, once per run). Called by the
// module loader before the patterns are converted; does not wait.
void build_step_tables();
