// The pattern pre-mixer: renders one converted pattern into finished unsigned 8-bit
// samples at MIX_RATE in the pattern's 64 KB window, so that playback only copies.
// It acts on three effects: set volume (0Ch), pattern break (0Dh), set speed (0Fh).
#pragma once
#include <cstdint>

constexpr uint16_t MIX_RATE = 8372;    // output samples per second
constexpr uint16_t TICK_SAMPLES = 170; // output samples per tick; a row is tune_speed ticks
constexpr uint16_t START_SPEED = 6;

// One of the four voices while a pattern renders; all inactive at its start.
struct MixChannel {
    uint8_t active;      // only an active channel is mixed
    uint8_t sample;      // sample number - 1 of the playing note
    uint8_t note_row;    // step_table row: note index - 1
    uint8_t step_phase;  // step_table column: output samples since the note began, mod 256
    const uint8_t* data; // the sample's unsigned bytes
    uint16_t end;        // the sample's play length when the note began
    uint16_t position;   // byte position in the sample
    uint16_t volume;     // 0 to 64
};

extern uint16_t premix_count; // samples written by the last premix_pattern, mod 65536
extern uint16_t tune_speed;   // ticks per row; carries over from pattern to pattern

// Renders pattern k (0 to pattern_count - 1) into the window at premix_seg[k], leaving
// the sample count in premix_count; may change tune_speed. Needs the patterns
// converted, the step tables built and pattern_data[k] not yet freed. Called by the
// module loader once per pattern, in pattern-number order; does not wait.
void premix_pattern(uint16_t k);
