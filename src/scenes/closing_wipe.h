// The last effect: two lines wipe the picture away.
#pragma once

// Paints every column in colour 0 with one pair of vertical lines per frame, from the
// two edges across; 160 frames. Called by run_show after the dialogue scene.
void closing_wipe();
