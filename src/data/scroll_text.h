// The wave scroller's text.
#pragma once

// Screens separated by underscores; the scroller holds still at each underscore. Four blank
// screens lead in (10, 11, 11 and 11 spaces), then the 45 messages, each with one space before it
// and ten after, a blank screen of 11 spaces, the four-letter sign-off and an empty last screen,
// so the text ends on an underscore. Code page 437 upper case; zero-terminated.
constexpr int SCROLL_TEXT_LENGTH = 2434;
extern const char scroll_text[];
