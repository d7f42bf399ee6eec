// Which texts the show plays: the built-in ones, or those of a data folder, read and
// checked by the host before power-on (data/text_rules.h) and placed where the scenes
// read their tables (data/scroll_text.h, data/dialogue_lines.h).
#pragma once
#include <string>
#include <vector>

// A run's own texts as data/text_rules.h reads them: the scroll text and the dialogue's
// "L:TEXT" lines, in code page 437. Either may be empty: that one stays built-in.
struct ShowTexts {
    std::string scroll;
    std::vector<std::string> dialogue;
};

// The texts of the next runs: copies of t's (the built-in ones where t has none).
void texts_use(const ShowTexts& t);
// The built-in texts again.
void texts_use_builtin();
