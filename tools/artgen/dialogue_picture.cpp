// quillf.004, the picture of the dialogue scene: a snowy valley at night seen through five
// black speech strips, one per speaker, each with the speaker's portrait and name in the
// gap above it. The show writes each line into its strip (rows row+1 to row+8, centred)
// and then clears rows row to row+8 across the whole width to 0, so the strips are drawn in
// entry 0 and the font's background colour is black as well. Entries 240-255 belong to
// the font; the picture uses 0-239.

#include "art.h"

#include <cmath>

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
    D_OWL = 50,    // 6: white, grey, speckle, eye yellow, pupil, beak
    D_ROBIN = 56,  // 6: brown, dark brown, breast red, belly, eye, beak
    D_ZOV = 62,    // 5: teal, dark teal, light, antenna glow, eye white
    D_ZUZ = 67,    // 5: violet, dark violet, light, horn, eye
    D_FOX = 72,    // 6: orange, dark orange, white, nose, eye, scarf
    D_SCARF = 78,  // 2
};

struct Speaker {
    const char* name;
    int strip; // first cleared row
    bool left; // portrait on the left or the right
};

const Speaker SPEAKERS[] = {
    {"QUILL", 56, true}, {"PIP", 88, false},    {"ZOV", 120, true},
    {"ZUZ", 152, false}, {"YARROW", 184, true},
};

void owl(Canvas& c, int x, int y) { // Quill, a snowy owl
    c.disc(x + 10.5, y + 12, 8.5, D_OWL + 1);
    c.disc(x + 10.5, y + 11.5, 8, D_OWL);
    for (int k : {0, 1}) { // ear tufts
        const int ex = k ? x + 16 : x + 3;
        c.rect(ex, y + 3, ex + 1, y + 4, D_OWL);
        c.set(k ? ex + 1 : ex, y + 2, D_OWL);
    }
    for (auto [sx, sy] : {std::pair{6, 16}, {9, 18}, {13, 17}, {15, 15}, {11, 15}, {7, 19}})
        c.set(x + sx, y + sy, D_OWL + 2);
    for (int ex : {x + 7, x + 14}) {
        c.disc(ex + 0.5, y + 10, 2.6, D_OWL + 3);
        c.rect(ex, y + 10, ex, y + 10, D_OWL + 4);
        c.set(ex, y + 9, D_OWL + 4);
    }
    c.rect(x + 10, y + 12, x + 11, y + 13, D_OWL + 5);
    c.set(x + 10, y + 14, D_OWL + 5);
}

void robin(Canvas& c, int x, int y) { // Pip, a robin in the snow
    c.disc(x + 10.5, y + 12.5, 7.5, D_ROBIN + 1);
    c.disc(x + 10, y + 12, 7, D_ROBIN);
    c.disc(x + 9, y + 14, 4.5, D_ROBIN + 2);
    c.disc(x + 10, y + 17.5, 2.5, D_ROBIN + 3);
    c.set(x + 8, y + 8, D_ROBIN + 4);
    c.set(x + 12, y + 8, D_ROBIN + 4);
    c.rect(x + 9, y + 10, x + 11, y + 10, D_ROBIN + 5);
    c.set(x + 10, y + 11, D_ROBIN + 5);
    c.rect(x + 5, y + 4, x + 15, y + 5, D_SCARF); // woolly hat
    c.rect(x + 7, y + 2, x + 13, y + 3, D_SCARF + 1);
    c.disc(x + 10.5, y + 1.5, 1.5, D_OWL);
}

void zov(Canvas& c, int x, int y) { // Zov, a small round creature with two antennae
    c.disc(x + 10.5, y + 14, 7, D_ZOV + 1);
    c.disc(x + 10, y + 13.5, 6.5, D_ZOV);
    c.disc(x + 8, y + 11, 2, D_ZOV + 2);
    for (int k : {0, 1}) {
        const int ax = k ? x + 14 : x + 6;
        for (int t = 0; t < 5; ++t) c.set(ax + (k ? t / 2 : -t / 2), y + 7 - t, D_ZOV + 1);
        c.disc(ax + (k ? 2.5 : -1.5), y + 2.5, 1.5, D_ZOV + 3);
    }
    for (int ex : {x + 8, x + 12}) {
        c.rect(ex, y + 13, ex + 1, y + 14, D_ZOV + 4);
        c.set(ex + 1, y + 14, D_OWL + 4);
    }
    c.rect(x + 9, y + 17, x + 12, y + 17, D_ZOV + 1);
}

void zuz(Canvas& c, int x, int y) { // Zuz, Zov's friend: one big eye and two little horns
    c.disc(x + 10.5, y + 13.5, 7.5, D_ZUZ + 1);
    c.disc(x + 10, y + 13, 7, D_ZUZ);
    c.disc(x + 7.5, y + 10, 2, D_ZUZ + 2);
    for (int k : {0, 1}) {
        const int hx = k ? x + 15 : x + 5;
        c.rect(hx, y + 5, hx + 1, y + 6, D_ZUZ + 3);
        c.set(k ? hx + 1 : hx, y + 4, D_ZUZ + 3);
    }
    c.disc(x + 10.5, y + 12, 3.5, D_ZUZ + 4);
    c.disc(x + 11, y + 12.5, 1.6, D_OWL + 4);
    c.set(x + 10, y + 11, D_ZUZ + 4);
    c.rect(x + 7, y + 17, x + 14, y + 17, D_ZUZ + 1);
    c.set(x + 8, y + 18, D_ZUZ + 4);
    c.set(x + 13, y + 18, D_ZUZ + 4);
}

void fox(Canvas& c, int x, int y) { // Yarrow, an old fox in a scarf
    for (int r = 0; r < 14; ++r) {  // the face narrows to the muzzle
        const int half = r < 8 ? 8 : 8 - (r - 7);
        c.rect(x + 10 - half, y + 5 + r, x + 11 + half, y + 5 + r, D_FOX);
    }
    for (int k : {0, 1}) { // ears
        for (int r = 0; r < 5; ++r) {
            const int ex = k ? x + 15 - r / 2 : x + 2 + r / 2;
            c.rect(ex, y + r + 1, ex + 2 + r / 2, y + r + 1, r < 2 ? D_FOX + 1 : D_FOX);
        }
    }
    c.rect(x + 3, y + 11, x + 7, y + 14, D_FOX + 2); // cheeks
    c.rect(x + 14, y + 11, x + 18, y + 14, D_FOX + 2);
    c.rect(x + 8, y + 15, x + 13, y + 17, D_FOX + 2);
    c.rect(x + 10, y + 17, x + 11, y + 18, D_FOX + 3);
    for (int ex : {x + 6, x + 14}) c.rect(ex, y + 9, ex + 1, y + 9, D_FOX + 4);
    c.rect(x + 4, y + 19, x + 17, y + 20, D_SCARF + 1);
    c.rect(x + 5, y + 19, x + 16, y + 19, D_SCARF);
}

void portrait(Canvas& c, int x, int y, int who) {
    c.rect(x, y, x + 20, y, D_FRAME + 2);
    c.rect(x, y, x, y + 20, D_FRAME + 2);
    c.rect(x, y + 20, x + 20, y + 20, D_FRAME + 1);
    c.rect(x + 20, y, x + 20, y + 20, D_FRAME + 1);
    c.rect(x + 1, y + 1, x + 19, y + 19, D_FRAME + 3);
    Canvas face(21, 21, 255);
    switch (who) {
    case 0:
        owl(face, 0, 0);
        break;
    case 1:
        robin(face, 0, 0);
        break;
    case 2:
        zov(face, 0, 0);
        break;
    case 3:
        zuz(face, 0, 0);
        break;
    default:
        fox(face, 0, 0);
        break;
    }
    for (int fy = 1; fy < 20; ++fy)
        for (int fx = 1; fx < 20; ++fx)
            if (face.get(fx, fy) != 255) c.set(x + fx, y + fy, face.get(fx, fy));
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
    pal.put(D_NAME, 60, 56, 36);
    pal.put(D_NAME + 1, 4, 4, 12);
    const int owl_rgb[6][3] = {{60, 62, 63}, {40, 42, 48}, {26, 28, 34},
                               {62, 52, 10}, {2, 2, 4},    {50, 34, 10}};
    const int robin_rgb[6][3] = {{30, 20, 12}, {18, 12, 8}, {58, 22, 10},
                                 {56, 52, 46}, {2, 2, 2},   {56, 44, 12}};
    const int zov_rgb[5][3] = {{14, 44, 40}, {6, 26, 26}, {34, 60, 54}, {63, 58, 20}, {60, 62, 63}};
    const int zuz_rgb[5][3] = {{36, 18, 50}, {20, 8, 30}, {52, 36, 62}, {58, 54, 44}, {60, 62, 63}};
    const int fox_rgb[6][3] = {{56, 28, 8}, {34, 14, 4}, {60, 58, 54},
                               {4, 3, 3},   {6, 4, 2},   {20, 30, 52}};
    for (int i = 0; i < 6; ++i) pal.put(D_OWL + i, owl_rgb[i][0], owl_rgb[i][1], owl_rgb[i][2]);
    for (int i = 0; i < 6; ++i)
        pal.put(D_ROBIN + i, robin_rgb[i][0], robin_rgb[i][1], robin_rgb[i][2]);
    for (int i = 0; i < 5; ++i) pal.put(D_ZOV + i, zov_rgb[i][0], zov_rgb[i][1], zov_rgb[i][2]);
    for (int i = 0; i < 5; ++i) pal.put(D_ZUZ + i, zuz_rgb[i][0], zuz_rgb[i][1], zuz_rgb[i][2]);
    for (int i = 0; i < 6; ++i) pal.put(D_FOX + i, fox_rgb[i][0], fox_rgb[i][1], fox_rgb[i][2]);
    pal.put(D_SCARF, 50, 12, 12);
    pal.put(D_SCARF + 1, 32, 6, 8);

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
        portrait(c, px, py, s);
        const int name_w = static_cast<int>(std::string(sp.name).size()) * 6;
        const int nx = sp.left ? px + 26 : px - 6 - name_w;
        small_text(c, nx, sp.strip - 9, sp.name, D_NAME, D_NAME + 1);
    }
    qfasset::Picture p;
    p.palette = pal.rgb;
    p.pixels = c.pixels;
    return p;
}

} // namespace artgen
