// The loading before the first scene. With a sound device: the module read and
// converted, every pattern rendered into its window with the first scene's set-up in the
// middle of the rendering, and the tune started on the chosen device before the last
// three patterns. Without one: a read block for the scroll font and the set-up alone.
#pragma once
#include <cstdint>

extern uint16_t playback_started; // 1 once load_module has started playback

// Reads, converts and pre-mixes the module, runs the scroller set-up, and starts the
// tune on the chosen device. Returns 0 with the tune playing and every pattern
// rendered, or -1 for an empty song (nothing rendered or started, the set-up not run,
// module_file still open). Ends the program on a missing file, a bad module or lack
// of memory. Called by run_show when a sound device is chosen; does not wait.
int16_t load_module();
// Starts the chosen device on the play state: installs its handler, and for the timer
// devices sets the timer to MIX_RATE. Called by load_module after the first phase.
void start_playback();
// The loading without sound (or with an empty song): an 18000-byte read block for the
// scroll font, then the scroller set-up. Ends the program when the block cannot be had.
// Called by run_show.
void load_without_sound();
