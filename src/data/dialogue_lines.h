// The dialogue scene's script.
#pragma once

// Each line is "L:TEXT": the speaker's letter, a colon and at most 40 characters to show.
// X is the host, Z is Zuz, Q is Zov, Y is Yrsa the reindeer and P is Pip the PC speaker.
// The scene plays the lines in order and starts over after the last one.
constexpr int DIALOGUE_LINE_COUNT = 198;
extern const char* const dialogue_lines[];
