// quillf.004, the picture of the dialogue scene: a snowy valley at night seen through five
// black speech strips, one per speaker, each with the speaker's portrait and name plate in the
// gap above it. The show writes each line into its strip (rows row+1 to row+8, centred)
// and then clears rows row to row+8 across the whole width to 0, so the strips are drawn in
// entry 0 and the font's background colour is black as well. Entries 240-255 belong to
// the font; the picture uses 0-239.

#include "art.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace artgen {

namespace {

enum Entry : int {
    D_BLACK = 0,
    D_SKY = 1,     // 16: sky, zenith to horizon
    D_STAR = 17,   // 3
    D_MOON = 20,   // 4: halo, dark, face, rim
    D_RIDGE = 24,  // 4: far mountains, shadow to snow-lit
    D_FOREST = 28, // 3: pines dark, lit, snow
    D_SNOW = 31,   // 5: ground snow, shadow to lit
    D_LIGHT = 36,  // 3: windows: frame, warm, bright
    D_WALL = 39,   // 2
    D_FRAME = 41,  // 4: strip rules and portrait frames: dark, mid, light, inner field
    D_NAME = 45,   // 2: name letters, name shadow
    D_PLATE = 47,  // 1: the field of the name plates
    D_FACES = 50,  // the portraits' colours, handed out in order
};

// A portrait: 19 x 19 pixels inside the frame, one character per pixel ('.' lets the
// frame's field show through) and the colour each character stands for.
struct Ink {
    char key;
    int r, g, b;
};
struct Face {
    const char* rows[19];
    std::vector<Ink> inks;
};

struct Speaker {
    const char* name;
    int strip; // first cleared row
    bool left; // portrait on the left or the right
    Face face;
};

// Zuz and Zov are the same kind of small round creature: the same body, feet and eyes.
// Zov is teal, dreamy and sleepy-eyed under his beloved night-cap; Zuz is violet, with
// two feelers, a wink and a grin with the tongue out. Pip is a beige speaker box that
// beeps, Mister X a showman in a top hat and bow tie, Yrsa a reindeer who has seen it all.
// clang-format off
const Speaker SPEAKERS[] = {
    {"ZOV",
     56,
     true,
     {{"..................w",
       "...............wwwW",
       "............rrRwwW.",
       "..........hrrrR.W..",
       "........hrrrrrR....",
       "......hhrrrrrrR....",
       ".....hrrrrrrrrrR...",
       "..wwwwwwwwwwwwwwW..",
       "..WwwwwwwwwwwwwWW..",
       "..ltttttttttttttd..",
       "..lttkkktttkkkttd..",
       "..lttepetttepettd..",
       "..ltcctttttttcctd..",
       "..lttttmtttmttttd..",
       "..ltttttmmmtttttd..",
       "...ltttttttttttd...",
       "....ddtttttttdd....",
       ".....fff...fff.....",
       "..................."},
      {{'r', 52, 12, 14},
       {'R', 32, 6, 10},
       {'h', 62, 30, 28},
       {'w', 60, 62, 63},
       {'W', 40, 44, 52},
       {'t', 14, 44, 40},
       {'l', 30, 58, 52},
       {'d', 6, 26, 28},
       {'f', 4, 16, 20},
       {'k', 6, 22, 24},
       {'e', 60, 62, 63},
       {'p', 2, 2, 6},
       {'c', 48, 34, 42},
       {'m', 4, 14, 16}}}},
    {"PIP",
     88,
     false,
     {{"...................",
       "...................",
       ".....hhhhhhhhhhhhh.",
       ".....hbbbbbbbbbbbD.",
       ".....hbbepbbbepbbD.",
       ".....hbbppbbbppbbD.",
       ".....hbbbbbbbbbbbD.",
       ".....hbbbbbmbbbbbD.",
       ".....hbbbbbbbbbbbD.",
       ".y...hbbbGGGGGbbbD.",
       "y..y.hbbGiGiGiGbbD.",
       "y.y..hbGiGiGiGiGbD.",
       "y.y..hbGGiGiGiGGbD.",
       "y.y..hbGiGiGiGiGbD.",
       "y..y.hbbGiGiGiGbbD.",
       ".y...hbbbGGGGGbbbD.",
       ".....hbbbbbbbbbgbD.",
       ".....DDDDDDDDDDDDD.",
       "......DD.......DD.."},
      {{'h', 58, 56, 46},
       {'b', 48, 44, 32},
       {'D', 30, 26, 18},
       {'G', 12, 10, 8},
       {'i', 54, 51, 40},
       {'e', 60, 62, 63},
       {'p', 6, 5, 4},
       {'m', 14, 10, 8},
       {'g', 16, 60, 20},
       {'y', 62, 58, 30}}}},
    {"ZUZ",
     120,
     true,
     {{"...................",
       "....A.........A....",
       "...aaa.......aaa...",
       "....s.........s....",
       ".....s.......s.....",
       "......s.....s......",
       ".....ltttttttd.....",
       "...ltttttttttttd...",
       "..ltttttttttttttd..",
       "..ltteeettttktttd..",
       "..lttepptttktkttd..",
       "..ltttttttttttttd..",
       "..lttmtttttttmttd..",
       "..ltttmmmmmmmtttd..",
       "..lttttttnnnttttd..",
       "...ltttttntttttd...",
       "....ddtttttttdd....",
       ".....fff...fff.....",
       "..................."},
      {{'t', 36, 18, 50},
       {'l', 52, 36, 62},
       {'d', 20, 8, 30},
       {'f', 12, 4, 20},
       {'s', 26, 12, 36},
       {'a', 62, 50, 14},
       {'A', 63, 62, 44},
       {'e', 60, 62, 63},
       {'p', 2, 2, 6},
       {'k', 12, 4, 18},
       {'m', 10, 2, 14},
       {'n', 60, 28, 36}}}},
    {"MISTER X",
     152,
     false,
     {{"......jkxkxkk......",
       "......jkkxkkk......",
       "......jkxkxkk......",
       "......rrrrrrr......",
       "...jjkkkkkkkkkk....",
       ".....sssssssss.....",
       "....sbbssssbbss....",
       "....sepssssepsS....",
       "...MsssssnssssSM...",
       "....MMMMMMMMMMM....",
       ".....mTTTTTTTm.....",
       ".....Ssmmmmmms.....",
       "......SSSSSSS......",
       "...JJccSSSSSccJJ...",
       "..JJJcRRcocRRcJJJ..",
       ".JJJLccRRoRRccLJJJ.",
       "JJJJJLcccocccLJJJJJ",
       "JJJJJJLccocccLJJJJJ",
       "JJJJJJJLcccccLJJJJJ"},
      {{'k', 4, 4, 8},
       {'j', 24, 24, 34},
       {'r', 54, 10, 12},
       {'x', 62, 52, 14},
       {'s', 58, 42, 32},
       {'S', 44, 28, 22},
       {'b', 20, 10, 6},
       {'e', 60, 62, 63},
       {'p', 4, 4, 8},
       {'n', 50, 32, 26},
       {'M', 26, 14, 6},
       {'m', 30, 8, 8},
       {'T', 62, 62, 60},
       {'c', 60, 62, 63},
       {'o', 36, 38, 46},
       {'R', 56, 10, 12},
       {'J', 32, 10, 38},
       {'L', 50, 24, 56}}}},
    {"YRSA",
     184,
     true,
     {{"..a...a.....a...a..",
       "..a..a.......a..a..",
       "...a.a.......a.a...",
       "....aa.......aa....",
       ".....a.......a.....",
       ".....afffffffa.....",
       "..fffLfffffffFfff..",
       ".fiifLfffffffFfiif.",
       "..FF.LkkfffkkF.FF..",
       ".....LepfffepF.....",
       ".....LfffffffF.....",
       ".....fuuuuuuuF.....",
       ".....fuunNNuuF.....",
       "......uuuNuuu......",
       "......uuuuuuu......",
       "......uummmuu......",
       "......umuuumu......",
       ".......uuuuu.......",
       "....rrrrrgrrrrr...."},
      {{'a', 50, 42, 28},
       {'f', 34, 20, 10},
       {'F', 22, 12, 6},
       {'L', 44, 28, 16},
       {'i', 50, 34, 30},
       {'k', 14, 7, 3},
       {'e', 58, 58, 56},
       {'p', 4, 4, 6},
       {'u', 52, 44, 34},
       {'n', 30, 28, 30},
       {'N', 6, 4, 4},
       {'m', 20, 12, 8},
       {'r', 46, 8, 10},
       {'g', 60, 50, 12}}}},
};
// clang-format on

void portrait(Canvas& c, int x, int y, const Face& face, const std::vector<int>& entries) {
    c.rect(x, y, x + 20, y, D_FRAME + 2);
    c.rect(x, y, x, y + 20, D_FRAME + 2);
    c.rect(x, y + 20, x + 20, y + 20, D_FRAME + 1);
    c.rect(x + 20, y, x + 20, y + 20, D_FRAME + 1);
    c.rect(x + 1, y + 1, x + 19, y + 19, D_FRAME + 3);
    for (int r = 0; r < 19; ++r) {
        if (std::strlen(face.rows[r]) != 19)
            throw std::logic_error("artgen: a portrait row is not 19 pixels wide");
        for (int k = 0; k < 19; ++k) {
            const char ch = face.rows[r][k];
            if (ch == '.') continue;
            std::size_t i = 0;
            while (i < face.inks.size() && face.inks[i].key != ch) ++i;
            if (i == face.inks.size())
                throw std::logic_error(std::string("artgen: no colour for '") + ch + "'");
            c.set(x + 1 + k, y + 1 + r, static_cast<std::uint8_t>(entries[i]));
        }
    }
}

// A name on a small dark plate framed like the portraits, readable on sky and snow alike.
void name_plate(Canvas& c, int x, int y, const std::string& name) {
    const int w = static_cast<int>(name.size()) * 6 - 1; // letters drawn
    const int x0 = x - 3, x1 = x + w + 3, y0 = y - 2, y1 = y + 8;
    c.rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, D_PLATE);
    c.rect(x0 + 1, y0, x1 - 1, y0, D_FRAME + 2);
    c.rect(x0, y0 + 1, x0, y1 - 1, D_FRAME + 2);
    c.rect(x0 + 1, y1, x1 - 1, y1, D_FRAME + 1);
    c.rect(x1, y0 + 1, x1, y1 - 1, D_FRAME + 1);
    small_text(c, x, y, name, D_NAME, D_NAME + 1);
}

} // namespace

qfasset::Picture dialogue_picture() {
    Palette pal;
    pal.put(D_BLACK, 0, 0, 0);
    pal.ramp(D_SKY, 8, {1, 1, 6}, {6, 6, 18});
    pal.ramp(D_SKY + 8, 8, {7, 7, 20}, {20, 14, 30});
    pal.ramp(D_STAR, 3, {20, 22, 32}, {63, 63, 63});
    pal.put(D_MOON, 12, 13, 26);
    pal.put(D_MOON + 1, 14, 15, 28);
    pal.put(D_MOON + 2, 56, 57, 50);
    pal.put(D_MOON + 3, 63, 63, 57);
    pal.ramp(D_RIDGE, 4, {12, 13, 28}, {38, 42, 56});
    pal.put(D_FOREST, 2, 8, 10);
    pal.put(D_FOREST + 1, 5, 15, 16);
    pal.put(D_FOREST + 2, 46, 50, 58);
    pal.ramp(D_SNOW, 5, {28, 32, 48}, {60, 62, 63});
    pal.put(D_LIGHT, 30, 16, 4);
    pal.put(D_LIGHT + 1, 62, 46, 12);
    pal.put(D_LIGHT + 2, 63, 60, 36);
    pal.put(D_WALL, 20, 11, 5);
    pal.put(D_WALL + 1, 13, 7, 3);
    pal.put(D_FRAME, 0, 0, 0);
    pal.put(D_FRAME + 1, 16, 18, 32);
    pal.put(D_FRAME + 2, 44, 48, 60);
    pal.put(D_FRAME + 3, 6, 7, 18);
    pal.put(D_NAME, 62, 56, 30);
    pal.put(D_NAME + 1, 16, 9, 2);
    pal.put(D_PLATE, 3, 3, 10);
    std::vector<std::vector<int>> entries; // per speaker, per ink
    int next = D_FACES;
    for (const Speaker& sp : SPEAKERS) {
        entries.emplace_back();
        for (const Ink& ink : sp.face.inks) {
            pal.put(next, ink.r, ink.g, ink.b);
            entries.back().push_back(next++);
        }
    }

    Canvas c(320, 200, D_BLACK);
    Random rng{0xD1A106u};
    // The valley: sky, stars, moon, mountains, a forest, snow and a lit village below.
    for (int y = 0; y < 200; ++y)
        c.rect(0, y, 319, y, static_cast<std::uint8_t>(D_SKY + std::min(15, y * 16 / 150)));
    for (int i = 0; i < 140; ++i) {
        const int x = rng.below(320), y = rng.below(130), k = rng.below(8);
        c.set(x, y, static_cast<std::uint8_t>(D_STAR + (k < 4 ? 0 : k < 7 ? 1 : 2)));
    }
    c.disc(262, 26, 15, D_MOON);
    c.disc(262, 26, 12.5, D_MOON + 1);
    c.disc(262, 26, 11, D_MOON + 3);
    c.disc(262.5, 26.5, 10, D_MOON + 2);
    for (auto [mx, my, mr] : {std::tuple{258.0, 22.0, 2.5}, {266.0, 30.0, 1.8}, {265.0, 20.0, 1.2}})
        c.disc(mx, my, mr, D_MOON + 3 - 2 + 1);
    for (int x = 0; x < 320; ++x) {
        const double m = 118 + 14 * std::sin(x * 0.031 + 0.4) + 7 * std::sin(x * 0.087 + 1.3) +
                         3 * std::sin(x * 0.21);
        for (int y = static_cast<int>(m); y < 200; ++y) {
            const double t = y - m;
            const int shade = t < 2 ? 3 : t < 5 ? 2 : t < 12 ? 1 : 0;
            c.set(x, y, static_cast<std::uint8_t>(D_RIDGE + shade));
        }
    }
    auto ground = [](int x) {
        return 176.0 + 4 * std::sin(x * 0.017 + 0.8) + 2 * std::sin(x * 0.07);
    };
    for (int i = 0; i < 60; ++i) { // forest at the foot of the mountains
        const int x = rng.below(330) - 5, h = 10 + rng.below(14);
        const int base = static_cast<int>(ground(x)) + 2;
        for (int k = 0; k < h; ++k) {
            const int half = (h - k) * 5 / (h + 3) + ((k % 4 == 1) ? 1 : 0);
            for (int dx = -half; dx <= half; ++dx)
                c.set(x + dx, base - k,
                      static_cast<std::uint8_t>(dx < 0 ? D_FOREST + 1 : D_FOREST));
            if (k % 4 == 1) c.set(x - half, base - k, D_FOREST + 2);
        }
        c.set(x, base - h, D_FOREST + 2);
    }
    for (int x = 0; x < 320; ++x) {
        const double g = ground(x);
        for (int y = static_cast<int>(g); y < 200; ++y) {
            const double t = y - g;
            c.set(x, y,
                  static_cast<std::uint8_t>(D_SNOW + (t < 1.5  ? 4
                                                      : t < 4  ? 3
                                                      : t < 9  ? 2
                                                      : t < 18 ? 1
                                                               : 0)));
        }
    }
    for (int hx : {132, 170, 214}) { // three cottages, windows lit
        const int gy = static_cast<int>(ground(hx + 8)) + 3, top = gy - 8;
        c.rect(hx, top, hx + 16, gy, D_WALL);
        c.rect(hx + 16, top, hx + 16, gy, D_WALL + 1);
        for (int k = 0; k < 6; ++k)
            c.rect(hx - 2 + k, top - 1 - k, hx + 18 - k, top - 1 - k, D_SNOW + 4);
        c.rect(hx + 3, top + 2, hx + 6, top + 5, D_LIGHT);
        c.rect(hx + 4, top + 3, hx + 5, top + 4, D_LIGHT + 2);
        c.rect(hx + 10, top + 2, hx + 13, top + 5, D_LIGHT);
        c.rect(hx + 11, top + 3, hx + 12, top + 4, D_LIGHT + 1);
    }
    // The speech strips, ruled above and below, and each speaker above their strip.
    for (int s = 0; s < 5; ++s) {
        const Speaker& sp = SPEAKERS[s];
        c.rect(0, sp.strip, 319, sp.strip + 8, D_BLACK);
        c.rect(0, sp.strip - 1, 319, sp.strip - 1, D_FRAME + 1);
        c.rect(0, sp.strip + 9, 319, sp.strip + 9, D_FRAME + 1);
        const int px = sp.left ? 6 : 293, py = sp.strip - 22; // between the rules
        portrait(c, px, py, sp.face, entries[s]);
        const int name_w = static_cast<int>(std::string(sp.name).size()) * 6;
        const int nx = sp.left ? px + 28 : px - 8 - name_w;
        name_plate(c, nx, sp.strip - 10, sp.name);
    }
    qfasset::Picture p;
    p.palette = pal.rgb;
    p.pixels = c.pixels;
    return p;
}

} // namespace artgen
