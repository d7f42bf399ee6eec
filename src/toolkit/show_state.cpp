#include "toolkit/show_state.h"

#include <cstring>

#include "toolkit/keyboard.h"
#include "toolkit/random.h"

SoundDevice sound_device = SOUND_NONE;
uint16_t out_port = 0;
uint16_t sync_to_retrace = 0;
FarPtr saved_sound_vector = {0, 0};
uint8_t text_colours[TEXT_COLOUR_BYTES];

void reset_toolkit_data() {
    sound_device = SOUND_NONE;
    out_port = 0;
    sync_to_retrace = 0;
    saved_sound_vector = FarPtr{0, 0};
    std::memset(text_colours, 0, sizeof text_colours);
    scan_latch = 0;
    reset_random();
}
