// The rules of the show's texts: a scroll text and a dialogue as plain UTF-8 files (the
// format of texts/), read into the code page 437 text the scenes show. One checker for
// the build (tools/gen_texts.cpp), the program (a data folder's own texts) and qfasset.
//
// Common to both files: lines that start with # and empty lines are left out; spaces at
// the end of a line are dropped, and a final | marks the end of a line whose trailing
// spaces are to be kept. Every line that breaks a rule is named as NAME:LINE: what.
#pragma once
#include <string>
#include <vector>

// The scroller's limits: a screen holds at most 87 characters, the last one 77 (it runs
// on into the opening band), the whole text 65534 (positions are counted in 16 bits).
constexpr int TEXT_MAX_MESSAGE = 87;
constexpr int TEXT_MAX_LAST_MESSAGE = 77;
constexpr int TEXT_MAX_SCROLL = 65534;
// A dialogue line holds 40 characters (one row of the 8x8 font); the scene counts its
// lines in 16 bits.
constexpr int TEXT_MAX_DIALOGUE = 40;
constexpr int TEXT_MAX_DIALOGUE_LINES = 32767;
// The names of the texts in a data folder.
constexpr const char* SCROLL_TEXT_FILE = "scroll.txt";
constexpr const char* DIALOGUE_TEXT_FILE = "dialogue.txt";

// The scroll text of a file's content: the opening empty band, then one screen per line,
// each ending on the separator. name is what the messages call the file.
std::string scroll_text_of(const std::string& name, const std::string& content,
                           std::vector<std::string>& errors);
// The dialogue of a file's content: "L:TEXT" per line, L one of Q P Z X Y.
std::vector<std::string> dialogue_lines_of(const std::string& name, const std::string& content,
                                           std::vector<std::string>& errors);
