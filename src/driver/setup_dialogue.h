// The start-up dialogue: sound output, converter port, slow-AT question.
// The answers (sound_device, out_port, sync_to_retrace) are shared state of the whole
// show, in toolkit/show_state.h.
#pragma once
#include <cstdint>

#include "toolkit/show_state.h"

extern char port_entry[10]; // the typed converter port: 9 characters and a zero

// Asks the three questions; returns with the answers set in the shared state, or ends
// the program. Called by run_show first thing; waits for keys.
void setup_dialogue();
// Value of a hexadecimal port text: digits up to the first other character, 0 when
// the text is longer than 4 characters.
uint16_t parse_hex_port(const char* text);
