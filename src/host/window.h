// The window front end: SDL2 window at 4:3, keys as scancodes, paced to the wall clock.
#pragma once
#include "host/options.h"

// Returns the process's exit status; -1 when no window can be opened (no display).
int run_window(const Options& o);
