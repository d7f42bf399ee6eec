// The show's sequence: the dialogue, the loading, the two scenes, the shutdown.
#pragma once
#include <cstdint>

#include "pc/memory.h"

extern FarPtr saved_keyboard_vector; // the handler on vector 9 before the first scene

// The whole show; returns when it is over. Called by show_main.
void run_show();
// Drops every keystroke waiting in the BIOS buffer. Called between the scenes.
void drain_keys();
// The driver's own data (the typed port, the saved keyboard vector, whether playback
// started) as at program start. Called by reset_program_data.
void reset_driver_data();
// The data a freshly loaded program starts with (the show may run more than once in a
// process, as the tests run it): each folder's reset in turn. Called by show_main.
void reset_program_data();
// The program's entry: its data as a freshly loaded program has it, then run_show.
void show_main();
