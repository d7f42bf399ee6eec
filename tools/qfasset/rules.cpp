// What the show does to its pictures and fonts, as findings about a file: the palette
// entries the first scene blacks out, animates or gives to the font, the rows it hides,
// clears or wipes, the dialogue's cleared strips, the fonts' glyph sizes, body colours
// and the scroll font's read block.

#include "edit.h"

#include <string>

namespace qfasset {

namespace {

// The first scene (quillf.001). The blanked band hides rows 33 to 96; the set-up lifts
// rows 100 to 115, columns 40 to 279 out as the logo and clears rows 100 to 132; the
// logo's sixteen slices wave over rows 90 to 161, columns 10 to 309, wiping what they
// pass. Value 255 in rows 0 to 191 becomes entry 32 + (row mod 16) + 4 x (row div 16),
// and the bars animate entries 2 to 65; entries 1 to 100 are black otherwise, and 240
// to 255 take the scroll font's colours.
constexpr int HIDDEN_FIRST = 33, HIDDEN_LAST = 96;
constexpr int LOGO_TOP = 100, LOGO_BOTTOM = 115, LOGO_LEFT = 40, LOGO_RIGHT = 279;
constexpr int CLEARED_FIRST = 100, CLEARED_LAST = 132;
constexpr int WAVE_TOP = 90, WAVE_BOTTOM = 161, WAVE_LEFT = 10, WAVE_RIGHT = 309;
constexpr int RECOLOURED_ROWS = 192;
constexpr int BLACKED_FIRST = 1, BLACKED_LAST = 100;
constexpr int BARS_LAST = 65;
constexpr int FONT_ENTRIES = 240;
constexpr int BAR_VALUE = 255;

// The dialogue scene (quillf.004): the strips cleared after each line, nine rows each.
constexpr int STRIPS[] = {56, 88, 120, 152, 184};
constexpr int STRIP_ROWS = 9;

constexpr int SCROLL_EDGE = 32, DIALOGUE_EDGE = 8;
constexpr int BODY_COLOUR = 15;
constexpr int SHOWN = 5; // pixels named per finding

int bar_entry(int row) {
    return 32 + row % 16 + 4 * (row / 16);
}

// Pixels that break one rule: how many, and the first few with their values. The rule
// is told as a verb for one pixel and for several, and what follows it.
struct Tally {
    Tally(const char* one, const char* many, const char* w)
        : verb_one(one), verb_many(many), what(w) {}
    const char* verb_one;  // "uses"
    const char* verb_many; // "use"
    const char* what;
    int count = 0;
    std::string first;

    void add(int x, int y, int value) {
        if (count++ < SHOWN)
            first +=
                (first.empty() ? "" : ", ") +
                ("(" + std::to_string(x) + "," + std::to_string(y) + ") " + std::to_string(value));
    }
    void report(std::vector<std::string>& out) const {
        if (count)
            out.push_back(counted(count, "pixel ", "pixels ") +
                          (count == 1 ? verb_one : verb_many) + " " + what + ": " + first +
                          (count > SHOWN ? ", ..." : ""));
    }
};

bool in_logo(int x, int y) {
    return y >= LOGO_TOP && y <= LOGO_BOTTOM && x >= LOGO_LEFT && x <= LOGO_RIGHT;
}

void scroller_findings(const Picture& p, std::vector<std::string>& out) {
    Tally blacked{"uses", "use",
                  "entries 1 to 100 (the first scene blacks them out and animates 2 to "
                  "65 with the bars) other than as their row's bar entry"};
    Tally font{"uses", "use", "entries 240 to 254, which show the scroll font's colours"};
    Tally lost_bar{"holds", "hold",
                   "value 255 where it does not become a bar (rows 94-95, 106-111, "
                   "118-127, 130-191 make it an entry that stays black; rows 192-199 and the "
                   "logo show the scroll font's colour 15)"};
    Tally hidden{"is drawn", "are drawn", "in rows 33 to 96, which the blanked band hides"};
    Tally cleared{"is drawn", "are drawn",
                  "in rows 100 to 132 outside the logo (rows 100-115, columns "
                  "40-279); the set-up clears them"};
    Tally wiped{"is drawn", "are drawn",
                "where the waving logo wipes (rows 90-161, columns 10-309)"};
    for (int y = 0; y < PICTURE_HEIGHT; ++y)
        for (int x = 0; x < PICTURE_WIDTH; ++x) {
            const int v = p.pixels[static_cast<std::size_t>(y) * PICTURE_WIDTH + x];
            if (in_logo(x, y)) { // copied as it stands, value 255 not recoloured
                if (v >= BLACKED_FIRST && v <= BLACKED_LAST) blacked.add(x, y, v);
                if (v == BAR_VALUE) lost_bar.add(x, y, v);
                if (v >= FONT_ENTRIES && v < BAR_VALUE) font.add(x, y, v);
                continue;
            }
            if (v == 0) continue;
            if (y >= CLEARED_FIRST && y <= CLEARED_LAST) {
                cleared.add(x, y, v);
            } else if (y >= WAVE_TOP && y <= WAVE_BOTTOM && x >= WAVE_LEFT && x <= WAVE_RIGHT) {
                wiped.add(x, y, v);
            } else if (y >= HIDDEN_FIRST && y <= HIDDEN_LAST) {
                hidden.add(x, y, v);
            } else if (v == BAR_VALUE) {
                if (y >= RECOLOURED_ROWS || bar_entry(y) > BARS_LAST) lost_bar.add(x, y, v);
            } else if (v >= BLACKED_FIRST && v <= BLACKED_LAST) {
                if (y >= RECOLOURED_ROWS || v != bar_entry(y)) blacked.add(x, y, v);
            } else if (v >= FONT_ENTRIES) {
                font.add(x, y, v);
            }
        }
    for (const Tally* t : {&blacked, &font, &lost_bar, &hidden, &cleared, &wiped}) t->report(out);
}

void dialogue_findings(const Picture& p, std::vector<std::string>& out) {
    Tally strip{"is drawn", "are drawn",
                "in the speakers' strips (rows 56-64, 88-96, 120-128, 152-160, "
                "184-192), which are cleared after each line"};
    Tally font{"uses", "use",
               "entries 240 to 255, which show the dialogue font's colours (240 to 254 "
               "fade with each line)"};
    for (int y = 0; y < PICTURE_HEIGHT; ++y) {
        bool in_strip = false;
        for (int s : STRIPS) in_strip = in_strip || (y >= s && y < s + STRIP_ROWS);
        for (int x = 0; x < PICTURE_WIDTH; ++x) {
            const int v = p.pixels[static_cast<std::size_t>(y) * PICTURE_WIDTH + x];
            if (in_strip && v != 0) strip.add(x, y, v);
            if (v >= FONT_ENTRIES) font.add(x, y, v);
        }
    }
    strip.report(out);
    font.report(out);
}

} // namespace

std::vector<std::string> picture_findings(const Picture& p, Role role) {
    std::vector<std::string> out;
    if (role == Role::SCROLLER) scroller_findings(p, out);
    if (role == Role::DIALOGUE) dialogue_findings(p, out);
    return out;
}

std::vector<std::string> font_findings(const Font& f, Role role) {
    std::vector<std::string> out;
    const int n = f.edge, cell = n * n;
    auto glyph_name = [](int g) {
        static const char* const NAMES[FONT_GLYPHS] = {
            "A", "B", "C", "D", "E", "F", "G", "H", "I",  "J", "K", "L", "M",  "N",
            "O", "P", "Q", "R", "S", "T", "U", "V", "W",  "X", "Y", "Z", "Å",  "Ä",
            "Ö", "0", "1", "2", "3", "4", "5", "6", "7",  "8", "9", "!", "\"", "'",
            "+", "-", ".", "/", ":", ";", "=", "?", "\\", "_", ",", "<", ">"};
        return std::to_string(g) + " " + NAMES[g];
    };
    if (role == Role::SCROLL_FONT) {
        if (n != SCROLL_EDGE)
            out.push_back("glyphs of " + std::to_string(n) + "x" + std::to_string(n) +
                          "; the scroller draws 32x32 glyphs");
        int bare = 0;
        std::string names;
        for (int g = 0; g < FONT_GLYPHS; ++g) {
            bool body = false;
            for (int i = 0; i < cell && !body; ++i)
                body = f.pixels[static_cast<std::size_t>(g * cell + i)] == BODY_COLOUR;
            if (!body && bare++ < SHOWN) names += (names.empty() ? "" : ", ") + glyph_name(g);
        }
        if (bare)
            out.push_back(counted(bare, "glyph has", "glyphs have") +
                          " no body in colour 15, the colour the bars flow through: " + names +
                          (bare > SHOWN ? ", ..." : ""));
    }
    if (role == Role::DIALOGUE_FONT) {
        if (n != DIALOGUE_EDGE)
            out.push_back("glyphs of " + std::to_string(n) + "x" + std::to_string(n) +
                          "; the dialogue lays its lines out in 8x8 glyphs");
        Tally lasting{"(sheet position) is", "(sheet positions) are",
                      "colour 15, which does not fade with the line"};
        for (int g = 0; g < FONT_GLYPHS; ++g)
            for (int i = 0; i < cell; ++i)
                if (f.pixels[static_cast<std::size_t>(g * cell + i)] == BODY_COLOUR)
                    lasting.add(g % FONT_SHEET_COLUMNS * n + i % n,
                                g / FONT_SHEET_COLUMNS * n + i / n, BODY_COLOUR);
        lasting.report(out);
    }
    return out;
}

std::vector<std::string> font_file_findings(const Bytes& file, Role role) {
    std::vector<std::string> out;
    if (role == Role::SCROLL_FONT && file.size() > SCROLL_FONT_LIMIT)
        out.push_back("the file is " + std::to_string(file.size()) +
                      " bytes; the show reads the scroll font into a block of 18000 bytes");
    return out;
}

} // namespace qfasset
