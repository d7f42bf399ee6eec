// The dialogue scene's script: the one compiled at build time from texts/dialogue.txt by
// tools/gen_texts.cpp, which also counts its lines (DIALOGUE_LINE_COUNT), or a data
// folder's (data/texts.h).
#pragma once

#include "data/text_lengths.h"

// Each line is "L:TEXT": the speaker's letter, a colon and at most 40 characters to show.
// X is the host, Z is Zuz, Q is Zov, Y is Yrsa the reindeer and P is Pip the PC speaker.
// The scene plays the lines in order and starts over after the last one.
extern const char* const builtin_dialogue_lines[];
// The lines the scene plays, dialogue_line_count of them: the built-in ones unless the
// run was given its own.
extern const char* const* dialogue_lines;
extern int dialogue_line_count;
