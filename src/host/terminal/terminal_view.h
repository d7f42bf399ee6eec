// The terminal front end, for a machine without a display: the picture drawn in the
// terminal with libchafa (24-bit colour where the terminal says it has it, else 240
// colours), text mode drawn as text (the virtual text page as characters in their
// colours, the terminal's own cursor where the VGA's is), at most 25 pictures a second,
// fitted to the terminal and redrawn when it is resized. Keys come from the terminal,
// the sound goes to the sound device when there is one and paces the machine, else the
// wall clock does. The terminal is put back as it was found on every way out.
#pragma once
#include "host/options/options.h"

// Returns the process's exit status.
int run_terminal(const Options& o);
