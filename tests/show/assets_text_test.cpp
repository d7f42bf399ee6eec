// Glyph and text drawing: the character table, glyph-index texts, the scroller's
// slices, the revealed dialogue lines and the glyph variants.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../support/bytes_expect.h"
#include "../support/test_machine.h"
#include "assets/font.h"
#include "assets/text.h"
#include "data/char_map.h"
#include "pc/runtime.h"
#include "toolkit/draw.h"
#include "toolkit/random.h"
#include "toolkit/vga_ops.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t BACKGROUND = 0x11;

struct Point {
    int x, y;
    uint8_t value;
};

int offset(int x, int y) {
    return static_cast<uint16_t>(y * 320 + x);
}

Bytes window_with(const std::vector<Point>& points) {
    Bytes w(65536, BACKGROUND);
    for (const Point& p : points) w[offset(p.x, p.y)] = p.value;
    return w;
}

using GlyphPixel = std::function<uint8_t(int g, int r, int c)>;

// Builds a Font of edge n in a block of its own and fills glyph_offset for it, as a
// loader would have.
FarPtr make_font(int n, const GlyphPixel& pixel) {
    uint16_t seg = dos_allocate(56322 / 16 + 1);
    EXPECT_NE(seg, 0);
    uint8_t* f = far_pointer(seg, 0);
    f[0] = static_cast<uint8_t>(n);
    for (int g = 0; g < FONT_GLYPHS; g++) {
        glyph_offset[g] = static_cast<uint16_t>(g * n * n + 1);
        for (int r = 0; r < n; r++) {
            for (int c = 0; c < n; c++) f[g * n * n + 1 + r * n + c] = pixel(g, r, c);
        }
    }
    return FarPtr{seg, 0};
}

struct Drawn {
    Bytes window;
    uint64_t frames; // frames completed while drawing
};

// Runs draw on a machine with a Font of edge n and the window filled with BACKGROUND.
Drawn draw_with(int n, const GlyphPixel& pixel, const std::function<void(FarPtr)>& draw) {
    auto tm = make_test_machine();
    Drawn d;
    run_on(*tm, [&] {
        FarPtr font = make_font(n, pixel);
        std::memset(screen(), BACKGROUND, 65536);
        wait_retrace(); // start counting outside a retrace
        uint64_t before = tm->m->vga.frames;
        draw(font);
        d.frames = tm->m->vga.frames - before;
        d.window.assign(screen(), screen() + 65536);
    });
    return d;
}

// --- char_map, char_index, text_to_glyphs -------------------------------------------

TEST(AssetsText, CharIndexFollowsTheCharacterTable) {
    struct {
        uint8_t character, glyph;
    } cases[] = {
        {'A', 0},
        {'Z', 25},
        {0x8F, 26},
        {0x8E, 27},
        {0x99, 28},
        {'0', 29},
        {'9', 38},
        {'!', 39},
        {'"', 40},
        {'\'', 41},
        {'+', 42},
        {'-', 43},
        {'.', 44},
        {'/', 45},
        {':', 46},
        {';', 47},
        {'=', 48},
        {'?', 49},
        {'\\', 50},
        {'_', 51},
        {',', 52},
        {'<', 53},
        {'>', 54},
        // no glyph: drawn as nothing
        {' ', BLANK_GLYPH},
        {'a', BLANK_GLYPH},
        {'x', BLANK_GLYPH},
        {0x84, BLANK_GLYPH},
        {0x00, BLANK_GLYPH},
        {'*', BLANK_GLYPH},
    };
    for (const auto& c : cases) EXPECT_EQ(char_index(c.character), c.glyph) << int(c.character);
    for (int g = 0; g < FONT_GLYPHS; g++) EXPECT_EQ(char_index(char_map[g]), g);
}

TEST(AssetsText, TextToGlyphsConvertsUpToTheOriginalEnd) {
    struct {
        Bytes text; // with its terminating zero and whatever follows it
        Bytes glyphs;
    } cases[] = {
        {{'A', 'B', ' ', 'C', 0}, {0, 1, 0x78, 2, 0}},
        {{'a', 0}, {0x61, 0}},
        // glyph 0 is a zero byte: the scan goes on past it
        {{'A', 'A', 'B', 0}, {0, 0, 1, 0}},
        // and stops at the original terminator
        {{'A', 0, 'B', 0}, {0, 0, 'B', 0}},
        {{'_', 0x99, '>', 0}, {51, 28, 54, 0}},
    };
    for (auto& c : cases) {
        Bytes t = c.text;
        text_to_glyphs(reinterpret_cast<char*>(t.data()));
        EXPECT_EQ(t, c.glyphs);
    }
}

// --- scroll_column --------------------------------------------------------------------

// The 32 x 32 scroll font: the letter body (255), colour 0 (240) and other colours.
uint8_t scroll_pixel(int g, int r, int c) {
    int v = (g + r + 2 * c) % 5;
    return v == 0 ? 255 : v == 1 ? 240 : static_cast<uint8_t>(0xF0 + g % 13 + v);
}

struct SliceCase {
    const char* name;
    uint8_t glyph;
    int16_t column, x, y;
    uint16_t band_start;
};
void PrintTo(const SliceCase& c, std::ostream* os) {
    *os << c.name;
}

class AssetsTextScrollColumn : public testing::TestWithParam<SliceCase> {};

// The slice is opaque and the body takes the colour y + row; the glyph is found with the
// fixed edge 32, whatever glyph_offset holds.
TEST_P(AssetsTextScrollColumn, WritesOneSliceOfTheGlyph) {
    const SliceCase& c = GetParam();
    Drawn d = draw_with(32, scroll_pixel, [&](FarPtr font) {
        for (uint16_t& o : glyph_offset) o = 7;
        scroll_column(c.x, c.y, c.glyph, c.column, font, c.band_start);
    });
    Bytes want(65536, BACKGROUND);
    uint16_t base = static_cast<uint16_t>(c.y * 320 + c.x + 4 * c.band_start);
    for (int r = 0; r < 32; r++) {
        for (int k = 0; k < 4; k++) {
            uint8_t p = scroll_pixel(c.glyph, r, c.column + k);
            want[static_cast<uint16_t>(base + r * 320 + k)] = p == 255 ? c.y + r : p;
        }
    }
    expect_window(d.window, want);
    EXPECT_EQ(d.frames, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    , AssetsTextScrollColumn,
    testing::Values(SliceCase{"first_glyph", 0, 0, 316, 1, 0},
                    SliceCase{"middle_column", 3, 8, 316, 1, 0},
                    SliceCase{"last_glyph_last_column", 54, 28, 316, 1, 12960},
                    SliceCase{"rows_coloured_from_y", 7, 4, 100, 40, 0},
                    // 320 + 316 + 65200 passes the end of the window
                    SliceCase{"wraps_at_the_window_end", 12, 12, 316, 1, 16300}),
    [](const testing::TestParamInfo<SliceCase>& i) { return std::string(i.param.name); });

// The two cases named in the row colouring: a body pixel of row 5 at y = 1 becomes 6,
// and 240 stays 240.
TEST(AssetsText, ScrollColumnColoursTheBodyByRow) {
    Drawn d = draw_with(
        32, [](int, int r, int c) -> uint8_t { return r == 5 && c == 1 ? 255 : 240; },
        [](FarPtr font) { scroll_column(316, 1, 9, 0, font, 0); });
    EXPECT_EQ(d.window[offset(317, 6)], 6);
    EXPECT_EQ(d.window[offset(316, 6)], 240);
    EXPECT_EQ(d.window[offset(316, 1)], 240);
}

// A blank, or any byte that is no glyph, clears exactly 4 x 32 pixels.
TEST(AssetsText, ScrollColumnClearsForABlank) {
    for (uint8_t glyph : {BLANK_GLYPH, uint8_t{55}, uint8_t{0x61}}) {
        for (int16_t column : {0, 28}) {
            SCOPED_TRACE(std::to_string(glyph) + " column " + std::to_string(column));
            Drawn d = draw_with(32, scroll_pixel, [&](FarPtr font) {
                scroll_column(316, 1, glyph, column, font, 12960);
            });
            std::vector<Point> cleared;
            for (int r = 0; r < 32; r++) {
                for (int k = 0; k < 4; k++) cleared.push_back({316 + k, 1 + 162 + r, 0});
            }
            expect_window(d.window, window_with(cleared));
        }
    }
}

// --- reveal_char and reveal_line -----------------------------------------------------

// The 8 x 8 dialogue font: every pixel differs from the background, 240 included.
uint8_t dialogue_pixel(int g, int r, int c) {
    return static_cast<uint8_t>(0xF0 + (g + r * 3 + c) % 16);
}

// The whole 8 x 8 glyph g at (x, y), straight at the screen offsets.
std::vector<Point> glyph_points(int g, int x, int y) {
    std::vector<Point> p;
    for (int r = 0; r < 8; r++) {
        for (int c = 0; c < 8; c++) p.push_back({x + c, y + r, dialogue_pixel(g, r, c)});
    }
    return p;
}

std::vector<Point> operator+(std::vector<Point> a, const std::vector<Point>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(AssetsText, RevealCharWaitsTwoFramesThenDrawsUnclipped) {
    struct {
        const char* name;
        uint8_t character;
        int16_t x, y;
        std::vector<Point> drawn;
    } cases[] = {
        {"glyph", 'C', 40, 100, glyph_points(2, 40, 100)},
        // no clipping: the right half lands at the start of the next rows
        {"past_the_row_end", '9', 316, 10, glyph_points(38, 316, 10)},
        {"space", ' ', 40, 100, {}},
        {"no_glyph", 'a', 40, 100, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Drawn d = draw_with(8, dialogue_pixel,
                            [&](FarPtr font) { reveal_char(c.x, c.y, c.character, font); });
        EXPECT_EQ(d.frames, 2u);
        expect_window(d.window, window_with(c.drawn));
    }
}

// What one reveal_line did: the frame hook at which each character's cell first showed
// (frames counted from the call, 1 for the first; one more than the last frame for a
// cell drawn after it), the frames it took and the window it left.
struct Reveal {
    std::vector<int> shown_at;
    int frames;
    Bytes window;
};

struct FrameWatch {
    std::vector<int> cells; // the offset of each character's top-left pixel
    std::vector<int> shown_at;
    int frames = 0;
};

void watch_frame(void* ctx, Machine& m) {
    auto* w = static_cast<FrameWatch*>(ctx);
    w->frames++;
    for (size_t i = 0; i < w->cells.size(); i++) {
        if (w->shown_at[i] == 0 && m.memory.bytes[0xA0000 + w->cells[i]] != BACKGROUND) {
            w->shown_at[i] = w->frames;
        }
    }
}

// Runs reveal_line `runs` times on one machine, the window cleared before each.
std::vector<Reveal> reveal_lines(const char* text, int16_t x_offset, int16_t y,
                                 const std::vector<int>& cell_x, int runs) {
    auto tm = make_test_machine();
    FrameWatch watch;
    tm->hooks.ctx = &watch;
    tm->hooks.on_frame = watch_frame;
    for (int x : cell_x) watch.cells.push_back(offset(x, y));
    watch.shown_at.assign(cell_x.size(), 0);
    std::vector<Reveal> out;
    run_on(*tm, [&] {
        FarPtr font = make_font(8, dialogue_pixel);
        for (int run = 0; run < runs; run++) {
            std::memset(screen(), BACKGROUND, 65536);
            wait_retrace(); // start counting outside a retrace
            watch.frames = 0;
            watch.shown_at.assign(cell_x.size(), 0);
            reveal_line(x_offset, y, text, font);
            Reveal r;
            r.frames = watch.frames;
            r.shown_at = watch.shown_at;
            for (size_t i = 0; i < cell_x.size(); i++) {
                if (r.shown_at[i] == 0 && screen()[watch.cells[i]] != BACKGROUND) {
                    r.shown_at[i] = watch.frames + 1;
                }
            }
            r.window.assign(screen(), screen() + 65536);
            out.push_back(r);
        }
    });
    return out;
}

struct LineCase {
    const char* name;
    const char* text;
    std::vector<int> x;                   // where each character is drawn
    std::vector<std::vector<int>> orders; // positions in drawing order, for orders 0, 1, 2
};
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class AssetsTextRevealLine : public testing::TestWithParam<LineCase> {};

// Every run draws the same line in one of the three orders, one character per two
// frames; over many runs each order comes up.
TEST_P(AssetsTextRevealLine, DrawsTheLineInOneOfThreeOrders) {
    const LineCase& c = GetParam();
    const int length = static_cast<int>(std::strlen(c.text));
    const int16_t y = 120;
    std::vector<Point> line;
    for (int i = 0; i < length; i++) {
        if (c.text[i] != ' ') line = line + glyph_points(char_index(c.text[i]), c.x[i], y);
    }
    Bytes want = window_with(line);

    int seen[3] = {0, 0, 0};
    for (const Reveal& r : reveal_lines(c.text, 8, y, c.x, 40)) {
        EXPECT_EQ(r.frames, 2 * length);
        expect_window(r.window, want);
        int matched = -1;
        for (int order = 0; order < 3; order++) {
            bool same = true;
            for (int j = 0; j < length; j++) {
                int position = c.orders[order][j];
                if (c.text[position] != ' ' && r.shown_at[position] != 2 * j + 3) same = false;
            }
            if (same) matched = order;
        }
        ASSERT_GE(matched, 0) << "a character appeared out of every order";
        seen[matched]++;
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
}

INSTANTIATE_TEST_SUITE_P(
    , AssetsTextRevealLine,
    testing::Values(
        // the space at 160 takes its two frames and draws nothing
        LineCase{"a_space_b", "A B", {152, 160, 168}, {{0, 1, 2}, {2, 1, 0}, {0, 2, 1}}},
        // even lengths start 4 pixels left of odd ones
        LineCase{"four", "ABCD", {144, 152, 160, 168}, {{0, 1, 2, 3}, {3, 2, 1, 0}, {0, 2, 3, 1}}},
        LineCase{"five",
                 "ABCDE",
                 {144, 152, 160, 168, 176},
                 {{0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {0, 2, 4, 3, 1}}}),
    [](const testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

// Any 65535 numbers in a row give every value but 0 once, so each of the three orders
// (and any other small choice) gets its share.
TEST(AssetsText, RandomNumbersGiveEachChoiceItsShare) {
    std::vector<bool> seen(65536, false);
    int share[3] = {0, 0, 0};
    for (int i = 0; i < 65535; i++) {
        uint16_t v = random_number();
        EXPECT_FALSE(seen[v]) << v;
        seen[v] = true;
        share[v % 3]++;
    }
    EXPECT_FALSE(seen[0]);
    EXPECT_EQ(share[0], 21845);
    EXPECT_EQ(share[1], 21845);
    EXPECT_EQ(share[2], 21845);
}

TEST(AssetsText, RevealLineOfNothingTakesNoFrames) {
    Drawn d = draw_with(8, dialogue_pixel, [](FarPtr font) { reveal_line(8, 120, "", font); });
    EXPECT_EQ(d.frames, 0u);
    expect_window(d.window, window_with({}));
}

// The longest dialogue line, 40 characters, fills its rows from x = 0 to 319 exactly.
TEST(AssetsText, RevealLineOfFortyCharactersFillsTheRow) {
    std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,!?";
    ASSERT_EQ(text.size(), 40u);
    Drawn d =
        draw_with(8, dialogue_pixel, [&](FarPtr font) { reveal_line(8, 50, text.c_str(), font); });
    EXPECT_EQ(d.frames, 80u);
    std::vector<Point> line;
    for (int i = 0; i < 40; i++) line = line + glyph_points(char_index(text[i]), 8 * i, 50);
    expect_window(d.window, window_with(line));
}

// --- the glyph variants ----------------------------------------------------------------

// A 4 x 4 font: glyph 0 (A) in colours F0h to FCh, glyph 1 (B) in E1h to EDh, both with
// some 240s; every other glyph all 99h.
uint8_t variant_pixel(int g, int r, int c) {
    static const uint8_t a[4][4] = {{0xF1, 0xF0, 0xF2, 0xF3},
                                    {0xF4, 0xF5, 0xF0, 0xF6},
                                    {0xF0, 0xF7, 0xF8, 0xF9},
                                    {0xFA, 0xFB, 0xFC, 0xF0}};
    static const uint8_t b[4][4] = {{0xE1, 0xE2, 0xE3, 0xE4},
                                    {0xF0, 0xE5, 0xE6, 0xE7},
                                    {0xE8, 0xF0, 0xE9, 0xEA},
                                    {0xEB, 0xEC, 0xED, 0xF0}};
    return g == 0 ? a[r][c] : g == 1 ? b[r][c] : 0x99;
}

struct VariantCase {
    const char* name;
    std::function<void(FarPtr)> draw;
    std::vector<Point> drawn;
};
void PrintTo(const VariantCase& c, std::ostream* os) {
    *os << c.name;
}

class AssetsTextVariant : public testing::TestWithParam<VariantCase> {};

TEST_P(AssetsTextVariant, DrawsExactlyItsPixels) {
    const VariantCase& c = GetParam();
    Drawn d = draw_with(4, variant_pixel, c.draw);
    EXPECT_EQ(d.frames, 0u);
    expect_window(d.window, window_with(c.drawn));
}

// The glyph A at (10, 20) with every value.
const std::vector<Point> A_AT_10_20 = {
    {10, 20, 0xF1}, {11, 20, 0xF0}, {12, 20, 0xF2}, {13, 20, 0xF3}, {10, 21, 0xF4}, {11, 21, 0xF5},
    {12, 21, 0xF0}, {13, 21, 0xF6}, {10, 22, 0xF0}, {11, 22, 0xF7}, {12, 22, 0xF8}, {13, 22, 0xF9},
    {10, 23, 0xFA}, {11, 23, 0xFB}, {12, 23, 0xFC}, {13, 23, 0xF0}};
// The glyph B at (316, 0) without its 240s.
const std::vector<Point> B_MASKED_AT_316_0 = {
    {316, 0, 0xE1}, {317, 0, 0xE2}, {318, 0, 0xE3}, {319, 0, 0xE4}, {317, 1, 0xE5},
    {318, 1, 0xE6}, {319, 1, 0xE7}, {316, 2, 0xE8}, {318, 2, 0xE9}, {319, 2, 0xEA},
    {316, 3, 0xEB}, {317, 3, 0xEC}, {318, 3, 0xED}};

INSTANTIATE_TEST_SUITE_P(
    , AssetsTextVariant,
    testing::Values(
        VariantCase{"char", [](FarPtr f) { draw_char(10, 20, 'A', f); }, A_AT_10_20},
        VariantCase{"char_clipped",
                    [](FarPtr f) { draw_char(318, 198, 'A', f); },
                    {{318, 198, 0xF1}, {319, 198, 0xF0}, {318, 199, 0xF4}, {319, 199, 0xF5}}},
        VariantCase{"char_space", [](FarPtr f) { draw_char(10, 20, ' ', f); }, {}},
        VariantCase{"char_without_glyph", [](FarPtr f) { draw_char(10, 20, 'a', f); }, {}},
        VariantCase{"char_masked_clipped",
                    [](FarPtr f) { draw_char_masked(318, 198, 'A', f); },
                    {{318, 198, 0xF1}, {318, 199, 0xF4}, {319, 199, 0xF5}}},
        VariantCase{"string", [](FarPtr f) { draw_string(2, 20, "  A", f); }, A_AT_10_20},
        // B's right edge meets the frame's; the A after it is clipped away whole
        VariantCase{"string_masked_clipped", [](FarPtr f) { draw_string_masked(316, 0, "BA", f); },
                    B_MASKED_AT_316_0},
        // column 1 of A: F0h (skipped), F5h, F7h, FBh from row 197; row 200 clipped
        VariantCase{"char_column_clipped",
                    [](FarPtr f) { draw_char_column_clipped(5, 197, 'A', 1, f); },
                    {{5, 198, 0xF5}, {5, 199, 0xF7}}},
        VariantCase{"char_column_unclipped",
                    [](FarPtr f) { draw_char_column(5, 197, 'A', 1, f); },
                    {{5, 198, 0xF5}, {5, 199, 0xF7}, {5, 200, 0xFB}}},
        VariantCase{"char_column_space", [](FarPtr f) { draw_char_column(5, 197, ' ', 1, f); }, {}},
        VariantCase{"glyph_column",
                    [](FarPtr f) { draw_glyph_column(7, 3, 1, 0, f); },
                    {{7, 3, 0xE1}, {7, 5, 0xE8}, {7, 6, 0xEB}}},
        VariantCase{
            "glyph_column_blank", [](FarPtr f) { draw_glyph_column(7, 3, BLANK_GLYPH, 0, f); }, {}},
        // pair 1 is columns 2 and 3; each 240 is skipped on its own
        VariantCase{"glyph_pair",
                    [](FarPtr f) { draw_glyph_pair(316, 4, 1, 1, f); },
                    {{316, 4, 0xE3},
                     {317, 4, 0xE4},
                     {316, 5, 0xE6},
                     {317, 5, 0xE7},
                     {316, 6, 0xE9},
                     {317, 6, 0xEA},
                     {316, 7, 0xED}}},
        // no clipping: x 320 is the start of the next row
        VariantCase{"glyph_pair_unclipped",
                    [](FarPtr f) { draw_glyph_pair(319, 0, 1, 1, f); },
                    {{319, 0, 0xE3},
                     {0, 1, 0xE4},
                     {319, 1, 0xE6},
                     {0, 2, 0xE7},
                     {319, 2, 0xE9},
                     {0, 3, 0xEA},
                     {319, 3, 0xED}}},
        VariantCase{
            "glyph_pair_blank", [](FarPtr f) { draw_glyph_pair(316, 4, BLANK_GLYPH, 0, f); }, {}}),
    [](const testing::TestParamInfo<VariantCase>& i) { return std::string(i.param.name); });

} // namespace
