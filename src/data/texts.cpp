#include "data/texts.h"

#include "data/dialogue_lines.h"
#include "data/scroll_text.h"

const char* scroll_text = builtin_scroll_text;
int scroll_text_length = SCROLL_TEXT_LENGTH;
const char* const* dialogue_lines = builtin_dialogue_lines;
int dialogue_line_count = DIALOGUE_LINE_COUNT;

namespace {

// The texts in force when they are not the built-in ones.
ShowTexts own;
std::vector<const char*> own_lines;

} // namespace

void texts_use_builtin() {
    scroll_text = builtin_scroll_text;
    scroll_text_length = SCROLL_TEXT_LENGTH;
    dialogue_lines = builtin_dialogue_lines;
    dialogue_line_count = DIALOGUE_LINE_COUNT;
}

void texts_use(const ShowTexts& t) {
    texts_use_builtin();
    own = t;
    own_lines.clear();
    for (const std::string& l : own.dialogue) own_lines.push_back(l.c_str());
    if (!own.scroll.empty()) {
        scroll_text = own.scroll.c_str();
        scroll_text_length = static_cast<int>(own.scroll.size());
    }
    if (!own_lines.empty()) {
        dialogue_lines = own_lines.data();
        dialogue_line_count = static_cast<int>(own_lines.size());
    }
}
