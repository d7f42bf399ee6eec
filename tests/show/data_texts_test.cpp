// The form of the built-in texts: the scroller's screens and the dialogue's lines.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "data/dialogue_lines.h"
#include "data/scroll_text.h"

namespace {

// Upper-case letters, the three Nordic letters of code page 437, digits and a little punctuation.
bool allowed(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    if (c == 0x8F || c == 0x8E || c == 0x99) return true;
    return std::strchr("!\"'+-./:;=?\\_,<> ", c) != nullptr && c != 0;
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
    ASSERT_EQ(SCROLL_TEXT_LENGTH, 2434);
    for (size_t i = 0; i < text.size(); ++i)
        EXPECT_TRUE(allowed(text[i])) << "character " << i << " is " << int((unsigned char)text[i]);

    const std::vector<std::string> s = screens(text);
    ASSERT_EQ(s.size(), 52u);
    for (size_t i = 0; i < s.size(); ++i) EXPECT_LE(s[i].size(), 85u) << "screen " << i;

    EXPECT_EQ(s[0], std::string(10, ' '));
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(s[i], std::string(11, ' ')) << "screen " << i;

    const std::string tail(10, ' ');
    for (int i = 4; i <= 48; ++i) {
        const std::string& r = s[i];
        ASSERT_GE(r.size(), 1u + 3 + 10) << "screen " << i;
        EXPECT_EQ(r[0], ' ') << "screen " << i;
        EXPECT_EQ(r.substr(r.size() - 10), tail) << "screen " << i;
        const std::string message = r.substr(1, r.size() - 11);
        EXPECT_GE(message.size(), 3u) << "screen " << i;
        EXPECT_LE(message.size(), 74u) << "screen " << i;
        EXPECT_NE(message.front(), ' ') << "screen " << i;
        EXPECT_NE(message.back(), ' ') << "screen " << i;
    }

    EXPECT_EQ(s[49], std::string(11, ' '));
    const std::string& bye = s[50];
    ASSERT_EQ(bye.size(), 15u);
    EXPECT_EQ(bye[0], ' ');
    for (int i = 1; i <= 4; ++i) EXPECT_NE(bye[i], ' ') << bye;
    EXPECT_EQ(bye.substr(5), tail);
    EXPECT_EQ(s[51], "");
    EXPECT_EQ(text.back(), '_');
}

TEST(DataTexts, DialogueLinesNameTheirSpeakers) {
    ASSERT_EQ(DIALOGUE_LINE_COUNT, 198);
    EXPECT_STREQ(dialogue_lines[0], "Q:  ");

    std::map<char, int> count;
    for (int i = 0; i < DIALOGUE_LINE_COUNT; ++i) {
        ASSERT_NE(dialogue_lines[i], nullptr) << "line " << i;
        const std::string line = dialogue_lines[i];
        ASSERT_GE(line.size(), 2u) << "line " << i;
        EXPECT_NE(std::strchr("XZQYP", line[0]), nullptr) << "line " << i << ": " << line;
        EXPECT_EQ(line[1], ':') << "line " << i << ": " << line;
        EXPECT_LE(line.size() - 2, 40u) << "line " << i << ": " << line;
        for (size_t k = 2; k < line.size(); ++k)
            EXPECT_TRUE(allowed(line[k])) << "line " << i << " column " << k << ": " << line;
        ++count[line[0]];
    }
    EXPECT_EQ(count['X'], 79);
    EXPECT_EQ(count['Z'], 41);
    EXPECT_EQ(count['Q'], 34);
    EXPECT_EQ(count['Y'], 27);
    EXPECT_EQ(count['P'], 17);
}

} // namespace
