// The end of the show: text mode, the sound output stopped, the DOS clock set again.
#pragma once
#include <cstdint>

// Text mode, the per-device stop, the farewell line. Called by run_show last.
void shutdown_show();
// Copies the real-time clock's date and time into the DOS clock.
void resync_clock();
// (b >> 4) * 10 + (b & 0Fh); digits above 9 are not refused.
uint16_t bcd_to_binary(uint16_t b);
