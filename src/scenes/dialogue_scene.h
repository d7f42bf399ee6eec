// The second scene: five speakers trade the dialogue lines over a picture.
#pragma once
#include <cstdint>

extern uint16_t dialogue_pause; // seconds a line stays, 0 to 4; 3 at program start
extern int16_t dialogue_index;  // the line shown, -1 before the first

// The text row of a speaker letter, or -1 for a letter that is no speaker's.
int16_t speaker_row(char letter);
// Shows the lines one by one until the line after an ESC has run. Called by run_show
// after the second-scene set-up; keys come from the BIOS buffer.
void dialogue_scene();
