// The window front end: SDL2 window at 4:3, keys as scancodes, sound through the audio
// device; paced by the audio queue (by the wall clock when there is no sound device).
#pragma once
#include "host/options.h"

// Returns the process's exit status; -1 when no window can be opened (no display).
int run_window(const Options& o);
