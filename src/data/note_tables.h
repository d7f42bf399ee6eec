// The tune's pitch tables: the module periods the converter recognises and the
// frequency each of the 36 notes plays at. Read by the module loader (music/module)
// and the step-table builder (music/step_tables); never written.
#pragma once
#include <cstdint>

constexpr int NOTE_COUNT = 36; // three octaves, C-1 to B-3; note index n + 1 is entry n

// Module periods for finetune 0, C-1 (856) to B-3 (113).
extern const uint16_t period_table[NOTE_COUNT];
// Frequencies in hertz: 440 x 2^((n + 39) / 12) rounded, except the last entry (31608).
// Entry 12 (C-2, 8372) equals the mixing rate: that note plays its sample byte for byte.
extern const uint32_t note_rate[NOTE_COUNT];
