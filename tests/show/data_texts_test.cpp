// The form of the built-in texts, whatever texts/ holds: the scroller's screens and the
// dialogue's lines keep to what the scenes can show.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/char_map.h"
#include "data/dialogue_lines.h"
#include "data/scroll_text.h"

namespace {

bool in_fonts(unsigned char c) {
    return c == ' ' || std::memchr(char_map, c, sizeof char_map) != nullptr;
}

std::vector<std::string> screens(const std::string& text) {
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == '_')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

TEST(DataTexts, ScrollTextIsLaidOutInScreens) {
    const std::string text = scroll_text;
    ASSERT_EQ(text.size(), size_t(SCROLL_TEXT_LENGTH));
    for (size_t i = 0; i < text.size(); ++i)
        EXPECT_TRUE(in_fonts(text[i]))
            << "character " << i << " is " << int((unsigned char)text[i]);

    // An empty band leads in; every screen after it is one space, the message and ten
    // spaces, and the text ends on a separator, so the last "screen" is empty.
    const std::vector<std::string> s = screens(text);
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[0], std::string(10, ' '));
    EXPECT_EQ(s.back(), "");
    const std::string tail(10, ' ');
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        const std::string& r = s[i];
        ASSERT_GE(r.size(), 11u) << "screen " << i;
        EXPECT_EQ(r[0], ' ') << "screen " << i;
        EXPECT_EQ(r.substr(r.size() - 10), tail) << "screen " << i;
        // The band's view of video memory stays inside the 64 KB window up to 98.
        EXPECT_LE(r.size(), 98u) << "screen " << i;
    }
    // The last separator is never reached: the scroller starts over after the last screen,
    // which runs on into the first.
    EXPECT_LE(s[s.size() - 2].size() + s[0].size(), 98u);
}

TEST(DataTexts, DialogueLinesNameTheirSpeakers) {
    ASSERT_GE(DIALOGUE_LINE_COUNT, 1);
    for (int i = 0; i < DIALOGUE_LINE_COUNT; ++i) {
        ASSERT_NE(dialogue_lines[i], nullptr) << "line " << i;
        const std::string line = dialogue_lines[i];
        ASSERT_GE(line.size(), 2u) << "line " << i;
        EXPECT_NE(std::strchr("XZQYP", line[0]), nullptr) << "line " << i << ": " << line;
        EXPECT_EQ(line[1], ':') << "line " << i << ": " << line;
        EXPECT_LE(line.size() - 2, 40u) << "line " << i << ": " << line;
        for (size_t k = 2; k < line.size(); ++k)
            EXPECT_TRUE(in_fonts(line[k])) << "line " << i << " column " << k << ": " << line;
    }
}

} // namespace
