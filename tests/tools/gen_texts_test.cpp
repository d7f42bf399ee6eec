// The text generator: the plain text files become the built-in tables, and every line
// that breaks a rule of the show is named with what is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "support/shell.h"

namespace fs = std::filesystem;

namespace {

struct Generated {
    int status;
    std::string messages; // standard error
    std::string scroll;   // scroll_text.cpp
    std::string dialogue; // dialogue_lines.cpp
    std::string lengths;  // text_lengths.h
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Generated generate(const std::string& scroll, const std::string& dialogue) {
    const fs::path dir =
        fs::temp_directory_path() / ("gen_texts_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out" / "data");
    std::ofstream(dir / "scroll.txt", std::ios::binary) << scroll;
    std::ofstream(dir / "dialogue.txt", std::ios::binary) << dialogue;
    const ShellResult r =
        run_shell(std::string(GEN_TEXTS_BINARY) + " " + (dir / "scroll.txt").string() + " " +
                  (dir / "dialogue.txt").string() + " " + (dir / "out").string() + " 2>&1");
    Generated g{r.status, r.out, slurp(dir / "out/data/scroll_text.cpp"),
                slurp(dir / "out/data/dialogue_lines.cpp"), slurp(dir / "out/data/text_lengths.h")};
    fs::remove_all(dir);
    return g;
}

const std::string GOOD_DIALOGUE = "Q: HELLO\n";
const std::string GOOD_SCROLL = "HI\n";

} // namespace

TEST(GenTexts, WritesTheTablesTheShowReads) {
    // A comment, an empty line, an empty screen, a kept trailing space, a Windows line end,
    // a byte order mark and the two Nordic letters, which become code page 437 bytes.
    const Generated g = generate("\xEF\xBB\xBF# comment\n\n|\nGL\xC3\x96GG \r\n\xC3\x84R  |\n",
                                 "Q:   |\nX:AB\nP: \xC3\x84 \"Q\" \\ _\n");
    ASSERT_EQ(g.status, 0) << g.messages;
    EXPECT_NE(g.scroll.find("    \"          _\"\n"
                            "    \"           _\"\n"
                            "    \" GL\\231GG          _\"\n"
                            "    \" \\216R            _\";"),
              std::string::npos)
        << g.scroll;
    EXPECT_NE(g.lengths.find("SCROLL_TEXT_LENGTH = 56;"), std::string::npos) << g.lengths;
    EXPECT_NE(g.lengths.find("DIALOGUE_LINE_COUNT = 3;"), std::string::npos) << g.lengths;
    EXPECT_NE(g.dialogue.find("\"Q:  \",\n    \"X:AB\",\n    \"P:\\216 \\\"Q\\\" \\\\ _\","),
              std::string::npos)
        << g.dialogue;
}

TEST(GenTexts, NamesTheLineThatBreaksARule) {
    const std::string m87(87, 'M'), l40(40, 'L');
    struct Case {
        const char* what;
        std::string scroll, dialogue;
        std::string message; // expected on standard error; empty: accepted
    };
    const Case cases[] = {
        {"a message as long as a screen holds", m87 + "\n|\n", GOOD_DIALOGUE, ""},
        {"a message one too long", "OK\n# c\n" + m87 + "M\n|\n", GOOD_DIALOGUE,
         "scroll.txt:3: the message is 88 characters; a screen of the scroller holds at most 87"},
        {"a long message before the last", m87 + "\nOK\n", GOOD_DIALOGUE, ""},
        {"a last message that runs on into the opening band", "OK\n" + std::string(78, 'M') + "\n",
         GOOD_DIALOGUE,
         "scroll.txt:2: the last message is 78 characters; the text starts over after it"},
        {"the longest last message", "OK\n" + std::string(77, 'M') + "\n", GOOD_DIALOGUE, ""},
        {"no screens at all", "# only a comment\n", GOOD_DIALOGUE,
         "scroll.txt: no screens; the scroller needs at least one line"},
        {"small letters: one line for the line", "HELLO\nHello there\n", GOOD_DIALOGUE,
         "scroll.txt:2: lower-case letters; the texts are upper case"},
        {"small letters in the dialogue", GOOD_SCROLL, "X: OK\nQ: hello world\n",
         "dialogue.txt:2: lower-case letters; the texts are upper case"},
        {"a letter outside code page 437's fonts", "\xC3\xA9T\n", GOOD_DIALOGUE,
         "scroll.txt:1: column 1: '\xC3\xA9' is not in the fonts"},
        {"A with ring above, which the fonts draw but the texts do not use", "\xC3\x85R\n",
         GOOD_DIALOGUE, "scroll.txt:1: column 1: '\xC3\x85' is not one of the texts' letters"},
        {"A with ring above in the dialogue", GOOD_SCROLL, "Q: GOTT NYTT \xC3\x85R\n",
         "dialogue.txt:1: column 11: '\xC3\x85' is not one of the texts' letters"},
        {"the separator in a message", "A_B\n", GOOD_DIALOGUE,
         "scroll.txt:1: column 2: the underscore separates the screens"},
        {"bytes that are not UTF-8", "AB\xC3\n", GOOD_DIALOGUE,
         "scroll.txt:1: not UTF-8 at column 3"},
        {"a tab", "A\tB\n", GOOD_DIALOGUE, "scroll.txt:1: a tab"},
        {"a dialogue line as long as a row holds", GOOD_SCROLL, "X: " + l40 + "\n", ""},
        {"a dialogue line one too long", GOOD_SCROLL, "X: A\nX: " + l40 + "L\n",
         "dialogue.txt:2: the text is 41 characters; a dialogue row holds at most 40"},
        {"an unknown speaker", GOOD_SCROLL, "K: HELLO\n",
         "dialogue.txt:1: a line is SPEAKER: TEXT with SPEAKER one of Q P Z X Y"},
        {"no colon", GOOD_SCROLL, "X HELLO\n", "dialogue.txt:1: a line is SPEAKER: TEXT"},
        {"no dialogue at all", GOOD_SCROLL, "# only a comment\n",
         "dialogue.txt: no dialogue lines"},
    };
    for (const Case& c : cases) {
        const Generated g = generate(c.scroll, c.dialogue);
        if (c.message.empty()) {
            EXPECT_EQ(g.status, 0) << c.what << ": " << g.messages;
            continue;
        }
        EXPECT_EQ(g.status, 1) << c.what;
        EXPECT_NE(g.messages.find(c.message), std::string::npos) << c.what << ": " << g.messages;
        EXPECT_EQ(std::count(g.messages.begin(), g.messages.end(), '\n'), 1)
            << c.what << ": " << g.messages;
        EXPECT_TRUE(g.scroll.empty() && g.dialogue.empty()) << c.what << ": tables written";
    }
}

TEST(GenTexts, ReportsEveryBadLineBeforeStopping) {
    const Generated g = generate("a\nOK\nb\n", "X: c\n");
    EXPECT_EQ(g.status, 1);
    EXPECT_NE(g.messages.find("scroll.txt:1:"), std::string::npos) << g.messages;
    EXPECT_NE(g.messages.find("scroll.txt:3:"), std::string::npos) << g.messages;
    EXPECT_NE(g.messages.find("dialogue.txt:1:"), std::string::npos) << g.messages;
}

// Only well-formed UTF-8 is read: each other sequence is named by its column, with none
// of its bytes in the message, and so is a NUL byte; the sequences at either edge of what
// is well-formed are read as their characters.
TEST(GenTexts, ReadsOnlyWellFormedUtf8) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string line;    // the scroll's first line
        std::string message; // after "scroll.txt:1: ", to the line's end when it ends "\n"
    };
    const Case cases[] = {
        {"a two-byte overlong '/'", "A\xC0\xAF", "not UTF-8 at column 2\n"},
        {"the last two-byte overlong form", "\xC1\xBF", "not UTF-8 at column 1\n"},
        {"a three-byte overlong form", "\xE0\x80\xAF", "not UTF-8 at column 1\n"},
        {"the last three-byte overlong form", "\xE0\x9F\xBF", "not UTF-8 at column 1\n"},
        {"a four-byte overlong form", "\xF0\x8F\xBF\xBF", "not UTF-8 at column 1\n"},
        {"the first surrogate", "\xED\xA0\x80", "not UTF-8 at column 1\n"},
        {"the last surrogate", "\xED\xBF\xBF", "not UTF-8 at column 1\n"},
        {"just above U+10FFFF", "\xF4\x90\x80\x80", "not UTF-8 at column 1\n"},
        {"a lead byte past F4h", "\xF5\x80\x80\x80", "not UTF-8 at column 1\n"},
        {"FFh", "AB\xFF", "not UTF-8 at column 3\n"},
        {"a stray continuation byte", "\x80", "not UTF-8 at column 1\n"},
        {"a continuation byte after a whole character", "\xC3\x84\xBF", "not UTF-8 at column 2\n"},
        {"a sequence cut by the line's end", "A\xE2\x82", "not UTF-8 at column 2\n"},
        {"a sequence cut by a letter",
         "\xF0\x9F\x98"
         "A",
         "not UTF-8 at column 1\n"},
        {"a NUL byte", "A\0B"s, "a NUL byte at column 2\n"},
        {"a NUL byte after a two-byte character", "\xC3\x96\0"s, "a NUL byte at column 2\n"},
        // well-formed, but no character of the fonts
        {"U+0080", "\xC2\x80", "column 1: '\xC2\x80' is not in the fonts"},
        {"U+0800", "\xE0\xA0\x80", "column 1: '\xE0\xA0\x80' is not in the fonts"},
        {"U+D7FF", "\xED\x9F\xBF", "column 1: '\xED\x9F\xBF' is not in the fonts"},
        {"U+E000", "\xEE\x80\x80", "column 1: '\xEE\x80\x80' is not in the fonts"},
        {"U+10000", "\xF0\x90\x80\x80", "column 1: '\xF0\x90\x80\x80' is not in the fonts"},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", "column 1: '\xF4\x8F\xBF\xBF' is not in the fonts"},
    };
    for (const Case& c : cases) {
        const Generated g = generate(c.line + "\n", GOOD_DIALOGUE);
        EXPECT_EQ(g.status, 1) << c.what;
        EXPECT_NE(g.messages.find("scroll.txt:1: " + c.message), std::string::npos)
            << c.what << ": " << g.messages;
        EXPECT_EQ(std::count(g.messages.begin(), g.messages.end(), '\n'), 1) << c.what;
        const bool raw = std::any_of(g.messages.begin(), g.messages.end(), [](char ch) {
            return ch == '\0' || static_cast<unsigned char>(ch) >= 0x80;
        });
        if (c.message.back() == '\n') {
            EXPECT_FALSE(raw) << c.what << ": the line's bytes shown";
        }
    }
}

// A NUL byte is no speaker; in a dialogue line's text it is named like one in the scroll.
TEST(GenTexts, NamesANulByteInTheDialogue) {
    using namespace std::string_literals;
    const struct {
        std::string dialogue, message;
    } cases[] = {
        {"\0: HELLO\n"s, "dialogue.txt:1: a line is SPEAKER: TEXT"},
        {"Q: HE\0LLO\n"s, "dialogue.txt:1: a NUL byte at column 3\n"},
    };
    for (const auto& c : cases) {
        const Generated g = generate(GOOD_SCROLL, c.dialogue);
        EXPECT_EQ(g.status, 1) << c.message;
        EXPECT_NE(g.messages.find(c.message), std::string::npos) << g.messages;
        EXPECT_EQ(std::count(g.messages.begin(), g.messages.end(), '\n'), 1) << g.messages;
    }
}
