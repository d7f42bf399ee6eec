// The start-up dialogue: sound output, converter port, slow-AT question.
#pragma once
#include <cstdint>

// The chosen sound output (the menu keys 1, 2, 3, 4 give 1, 3, 2, 0).
enum SoundDevice : uint16_t {
    SOUND_NONE = 0,
    SOUND_SPEAKER = 1,
    SOUND_BLASTER = 2,
    SOUND_DAC = 3,
};

extern uint16_t sound_device;    // SoundDevice chosen at the sound menu
extern uint16_t out_port;        // converter data port, or the card's base port
extern uint16_t sync_to_retrace; // 1: the first scene waits for the retrace each frame
extern char port_entry[10];      // the typed converter port: 9 characters and a zero

// Asks the three questions; returns with the answers set, or ends the program.
// Called by run_show first thing; waits for keys.
void setup_dialogue();
// Value of a hexadecimal port text: digits up to the first other character, 0 when
// the text is longer than 4 characters.
uint16_t parse_hex_port(const char* text);
