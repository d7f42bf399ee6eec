#include "data/text_rules.h"

#include <cstdint>
#include <sstream>
#include <string_view>

#include "data/char_map.h"
#include "pc/cp437.h"

namespace {

// The scroller's band: a screen between two separators may hold at most 98 characters
// before the band's view of video memory runs past the 64 KB window. Each screen is one
// space, the message and ten spaces, which carry the message fully out of the band.
constexpr int MAX_SCREEN = 98;
constexpr int SCREEN_LEAD = 1;
constexpr int SCREEN_TAIL = 10;
constexpr int MAX_MESSAGE = MAX_SCREEN - SCREEN_LEAD - SCREEN_TAIL;
constexpr int LEAD_IN = 10; // the opening empty band: 10 blanks of 32 pixels
constexpr int MAX_LAST_MESSAGE = MAX_MESSAGE - LEAD_IN; // runs on into the opening band
static_assert(MAX_MESSAGE == TEXT_MAX_MESSAGE && MAX_LAST_MESSAGE == TEXT_MAX_LAST_MESSAGE);
constexpr int MAX_TEXT = TEXT_MAX_SCROLL;
constexpr int MAX_DIALOGUE = TEXT_MAX_DIALOGUE;
constexpr char SEPARATOR = '_';
constexpr const char* SPEAKERS = "QPZXY";
constexpr const char* LETTERS = "A to Z, \xC3\x84 \xC3\x96, 0 to 9, the space and "
                                "! \" ' + - . / : ; = ? \\ , < >";
// The fonts have a glyph for A with ring above (code page 437 8Fh), but the texts keep to
// A to Z, Ä and Ö: the scroller's and the dialogue's letters are these.
constexpr unsigned char A_RING = 0x8F;

struct Line {
    int number;       // 1-based line in the file
    std::string text; // code page 437 bytes
};

struct Reader {
    const std::string& path;
    const std::string& content;
    std::vector<std::string>& errors;

    void error(int line, const std::string& what) {
        errors.push_back(path + ":" + std::to_string(line) + ": " + what);
    }
};

bool in_fonts(unsigned char c) {
    if (c == ' ') return true;
    for (uint8_t g : char_map)
        if (g == c) return true;
    return false;
}

// The code page 437 byte of a code point, or -1 when the code page has none.
int cp437_byte(uint32_t cp) {
    if (cp < 0x80) return static_cast<int>(cp);
    for (int i = 0; i < 128; i++)
        if (CP437_HIGH[i] == cp) return 0x80 + i;
    return -1;
}

std::string utf8_of(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 63));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | (cp >> 6 & 63));
        s += static_cast<char>(0x80 | (cp & 63));
    } else {
        s += static_cast<char>(0xF0 | cp >> 18);
        s += static_cast<char>(0x80 | (cp >> 12 & 63));
        s += static_cast<char>(0x80 | (cp >> 6 & 63));
        s += static_cast<char>(0x80 | (cp & 63));
    }
    return s;
}

// The well-formed UTF-8 sequence at s[i]: its length, with its code point in cp, or 0
// when the bytes there are not UTF-8. Well-formed is the shortest form of a code point
// up to 10FFFFh that is no surrogate (D800h to DFFFh): so no lead byte C0h, C1h or F5h to
// FFh, no continuation byte (80h to BFh) as a lead, no lead without all its
// continuation bytes, and the second byte in a narrower range after E0h (A0h to BFh, not
// an overlong form), EDh (80h to 9Fh, not a surrogate), F0h (90h to BFh, not an overlong
// form) and F4h (80h to 8Fh, not above 10FFFFh).
size_t utf8_sequence(const std::string& s, size_t i, uint32_t& cp) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t length;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        cp = b & 0x0Fu;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        cp = b & 0x07u;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (s.size() - i < length) return 0;
    for (size_t k = 1; k < length; k++) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return 0;
        cp = cp << 6 | (c & 0x3Fu);
    }
    return length;
}

// Decodes one line of UTF-8 into code page 437, reporting each character the fonts lack
// with its column (counted in characters, from 1); at bytes that are not UTF-8 it reports
// their column and leaves the rest of the line.
std::string to_cp437(Reader& r, int number, const std::string& utf8, bool separator_allowed) {
    std::string out;
    int column = 0;
    bool lower_case = false; // said once for the line
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0;
        const size_t length = utf8_sequence(utf8, i, cp);
        ++column;
        if (length == 0) {
            r.error(number, "not UTF-8 at column " + std::to_string(column));
            return out;
        }
        i += length;
        const int byte = cp437_byte(cp);
        if (cp == 0) {
            r.error(number, "a NUL byte at column " + std::to_string(column));
        } else if (cp == static_cast<uint32_t>(SEPARATOR) && !separator_allowed) {
            r.error(number, "column " + std::to_string(column) +
                                ": the underscore separates the screens; the program puts "
                                "one after each line");
        } else if (byte == A_RING) {
            r.error(number, "column " + std::to_string(column) + ": '" + utf8_of(cp) +
                                "' is not one of the texts' letters; they have " + LETTERS +
                                (separator_allowed ? " _" : ""));
        } else if (cp >= 'a' && cp <= 'z') {
            if (!lower_case) r.error(number, "lower-case letters; the texts are upper case");
            lower_case = true;
        } else if (byte < 0 || !in_fonts(static_cast<unsigned char>(byte))) {
            r.error(number, "column " + std::to_string(column) + ": '" + utf8_of(cp) +
                                "' is not in the fonts; they have " + LETTERS +
                                (separator_allowed ? " _" : ""));
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

// The lines that count, without comments, empty lines and trailing spaces, each still
// in UTF-8.
std::vector<Line> read_lines(Reader& r) {
    std::istringstream in(r.content);
    std::vector<Line> lines;
    std::string s;
    for (int number = 1; std::getline(in, s); number++) {
        if (number == 1 && s.rfind("\xEF\xBB\xBF", 0) == 0) s.erase(0, 3); // a byte order mark
        while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
            s.pop_back();
        if (s.empty() || s[0] == '#') continue;
        if (s.back() == '|') s.pop_back();
        lines.push_back({number, s});
    }
    return lines;
}

// The scroll text: the opening empty band, then one screen per line. The scroller never
// reaches the last separator: after the last screen it starts over at the first character,
// so the last screen runs on into the opening band without a separator between them, and
// the two together must fit one screen.
std::string scroll_text(Reader& r) {
    std::string text = std::string(LEAD_IN, ' ') + SEPARATOR;
    const size_t errors_before = r.errors.size();
    const std::vector<Line> lines = read_lines(r);
    if (lines.empty() && r.errors.size() == errors_before)
        r.errors.push_back(r.path + ": no screens; the scroller needs at least one line");
    for (const Line& l : lines) {
        if (l.text.find('\t') != std::string::npos) {
            r.error(l.number, "a tab; use spaces");
            continue;
        }
        const std::string message = to_cp437(r, l.number, l.text, false);
        if (message.size() > MAX_MESSAGE)
            r.error(l.number, "the message is " + std::to_string(message.size()) +
                                  " characters; a screen of the scroller holds at most " +
                                  std::to_string(MAX_MESSAGE));
        else if (&l == &lines.back() && message.size() > MAX_LAST_MESSAGE)
            r.error(l.number, "the last message is " + std::to_string(message.size()) +
                                  " characters; the text starts over after it without a pause, "
                                  "so it may be at most " +
                                  std::to_string(MAX_LAST_MESSAGE) + " (or end with a | line)");
        text += std::string(SCREEN_LEAD, ' ') + message + std::string(SCREEN_TAIL, ' ') + SEPARATOR;
        if (text.size() > MAX_TEXT) {
            r.error(l.number, "the text passes " + std::to_string(MAX_TEXT) + " characters here");
            break;
        }
    }
    return text;
}

// The dialogue: "L:TEXT" per line, L one of the five speakers.
std::vector<std::string> dialogue_lines(Reader& r) {
    std::vector<std::string> out;
    const size_t errors_before = r.errors.size();
    for (const Line& l : read_lines(r)) {
        if (out.size() == TEXT_MAX_DIALOGUE_LINES) {
            r.error(l.number, "more than " + std::to_string(TEXT_MAX_DIALOGUE_LINES) +
                                  " dialogue lines; the scene counts them in 16 bits");
            break;
        }
        const std::string& s = l.text;
        if (s.size() < 2 || s[1] != ':' ||
            std::string_view(SPEAKERS).find(s[0]) == std::string_view::npos) {
            r.error(l.number, "a line is SPEAKER: TEXT with SPEAKER one of Q P Z X Y");
            continue;
        }
        std::string body = s.substr(2);
        if (!body.empty() && body[0] == ' ') body.erase(0, 1);
        if (body.find('\t') != std::string::npos) {
            r.error(l.number, "a tab; use spaces");
            continue;
        }
        const std::string text = to_cp437(r, l.number, body, true);
        if (text.size() > MAX_DIALOGUE)
            r.error(l.number, "the text is " + std::to_string(text.size()) +
                                  " characters; a dialogue row holds at most " +
                                  std::to_string(MAX_DIALOGUE));
        out.push_back(std::string(1, s[0]) + ":" + text);
    }
    if (out.empty() && r.errors.size() == errors_before)
        r.errors.push_back(r.path + ": no dialogue lines");
    return out;
}

} // namespace

std::string scroll_text_of(const std::string& name, const std::string& content,
                           std::vector<std::string>& errors) {
    Reader r{name, content, errors};
    return scroll_text(r);
}

std::vector<std::string> dialogue_lines_of(const std::string& name, const std::string& content,
                                           std::vector<std::string>& errors) {
    Reader r{name, content, errors};
    return dialogue_lines(r);
}
