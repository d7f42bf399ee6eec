// The show's one pseudo-random generator. It is never seeded: every run of the show
// draws the same sequence, and every caller takes its numbers from that one sequence.
#pragma once
#include <cstdint>

// The next number of the sequence, 1 to 65535. Over a full period (65535 calls) every
// value comes up exactly once, so a number taken modulo a small count gives each choice
// its share. Called by the fade's flicker and by reveal_line; does not wait.
uint16_t random_number();
// Puts the generator back at the start of its sequence, as a freshly loaded program has
// it. Called by reset_toolkit_data.
void reset_random();
