// The second scene.
#pragma once

// Runs the second scene, one frame per vertical retrace, until ESC is read from the
// BIOS keyboard buffer. Called by run_show after the second-scene set-up.
void dialogue_scene();
