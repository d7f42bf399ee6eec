// The wave scroller's text: the one compiled at build time from texts/scroll.txt by
// tools/gen_texts.cpp (which also gives its length), or a data folder's (data/texts.h).
#pragma once

#include "data/text_lengths.h"

// Screens separated by underscores; the scroller holds still at each underscore. An empty
// band of 10 spaces leads in, then each line of the file as one space, the line and ten
// spaces, so that the text ends on an underscore. Code page 437 upper case; zero-terminated,
// SCROLL_TEXT_LENGTH characters before the zero.
extern const char builtin_scroll_text[];
// The text the scroller shows, scroll_text_length characters before its zero: the
// built-in one unless the run was given its own.
extern const char* scroll_text;
extern int scroll_text_length;
