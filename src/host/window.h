// The window front end: SDL2 window at 4:3, keys as scancodes, sound through the audio
// device; paced by the audio queue (by the wall clock when there is no sound device).
#pragma once
#include "host/options.h"

// Where a frame of frame_h rows goes in a window of ww x wh: 4:3, centred, as large as
// fits; with integer_scale every row of the frame takes the same whole number of screen
// rows, the rest letterboxed (a window lower than the frame shows it as it fits).
struct Placement {
    int x, y, w, h;
};
Placement window_placement(int ww, int wh, int frame_h, bool integer_scale);

// False when there is no real display to open a window on: neither DISPLAY nor
// WAYLAND_DISPLAY is set, or SDL_VIDEODRIVER asks for its offscreen or dummy driver.
bool window_display_possible();
// Returns the process's exit status; -1 when no window can be opened (no display, SDL
// found only an offscreen driver, or the window could not be created).
int run_window(const Options& o);
