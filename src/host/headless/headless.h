// The headless front end: no window; keys from a script or the terminal; frames, a
// report and a port trace to files.
#pragma once
#include "host/options/options.h"

// Powers on, runs the show, powers off; returns the process's exit status.
int run_headless(const Options& o);
