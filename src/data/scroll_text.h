// The wave scroller's text, compiled at build time from texts/scroll.txt by
// tools/gen_texts.cpp, which also gives its length.
#pragma once

#include "data/text_lengths.h"

// Screens separated by underscores; the scroller holds still at each underscore. An empty
// band of 10 spaces leads in, then each line of the file as one space, the line and ten
// spaces, so that the text ends on an underscore. Code page 437 upper case; zero-terminated,
// SCROLL_TEXT_LENGTH characters before the zero.
extern const char scroll_text[];
