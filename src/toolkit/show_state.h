// The state that several parts of the show share: the answers of the start-up dialogue,
// the handler that was on the sound vector before the show took it, and the dialogue
// font's colours. The driver sets them; any subsystem may read them.
#pragma once
#include <cstdint>

#include "pc/memory.h"

// The chosen sound output (the menu keys 1, 2, 3, 4 give 1, 3, 2, 0).
enum SoundDevice : uint16_t {
    SOUND_NONE = 0,
    SOUND_SPEAKER = 1,
    SOUND_BLASTER = 2,
    SOUND_DAC = 3,
};

constexpr uint8_t TEXT_FIRST_ENTRY = 240; // the dialogue font's first DAC entry
constexpr int TEXT_COLOUR_BYTES = 45;     // DAC entries 240 to 254, red, green and blue

extern SoundDevice sound_device; // chosen at the sound menu
extern uint16_t out_port;        // converter data port, or the card's base port
extern uint16_t sync_to_retrace; // 1: the first scene waits for the retrace each frame
// The handler on the sound vector before the show replaced it: vector 8 for the timer
// devices, the card's line otherwise; during a probe of the card, the probed line's.
extern FarPtr saved_sound_vector;
extern uint8_t text_colours[TEXT_COLOUR_BYTES]; // DAC entries 240 to 254 of the dialogue font

// The toolkit's data as at program start: the state above, scan_latch and the random
// sequence. Called by reset_program_data.
void reset_toolkit_data();
