// The first scene.
#pragma once

// Runs the first scene, one frame per vertical retrace, until scan_latch holds the
// make code of ESC. Called by run_show with keyboard_handler on vector 9.
void wave_scroller();
