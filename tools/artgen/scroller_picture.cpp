// quillf.001, the picture of the first scene. What of it is seen, and where:
//   rows 0-32     the banner under the scroller band: night sky, the moon and the title,
//                 the title and two rules in value 255, which the set-up turns into the bars
//   rows 100-115  the logo (columns 40-279), lifted out and waved as 16 one-pixel slices;
//                 rows 90-161 are the logo's sky, left in entry 0 because the waving slices
//                 wipe everything they pass over to 0
//   rows 162-199  a winter landscape seen through the band before the first letters cover
//                 it; its starry top (rows 162-166) also closes the bottom of the screen
// Entries 1-100 are blackened or animated by the show, so the picture's own colours live
// in entry 0 and entries 101-239.

#include "art.h"

#include <cmath>

namespace artgen {

namespace {

enum Entry : int {
    E_NIGHT = 0,
    E_SKY = 101,     // 8: banner sky, top to bottom
    E_STAR = 109,    // 4: dim to bright
    E_GLOW = 113,    // 3: the halo around the moon, outer to inner
    E_MOON = 116,    // 3: dark, face, bright rim
    E_OUTLINE = 119, // lettering: black edge, snow, ice and deep faces
    E_SNOWCAP = 120,
    E_ICE = 121,
    E_DEEP = 122,
    E_LOGO = 124,      // 16: logo fill, one per logo row
    E_LOGO_EDGE = 140, // 16: the logo's dark edge, one per logo row
    E_VSKY = 156,      // 10: landscape sky, night to the glow at the horizon
    E_FAR = 166,       // 3: far hills in moonlight
    E_NEAR = 169,      // 4: near snow, shadow to lit
    E_PINE = 173,      // 3: pine dark, pine lit, snow on the branches
    E_WALL = 176,      // 3: cottage logs
    E_ROOF = 179,      // 2: roof snow shadow, roof snow
    E_WINDOW = 181,    // 3: window frame, warm light, bright centre
    E_SMOKE = 184,     // 2
    E_BAR = 255,
};

void letter_row(Canvas& c, const std::string& text, double x, double top, double height,
                double width, double advance, double w,
                const std::function<void(int, int, const StrokeSample&)>& paint) {
    for (char ch : text) {
        const int g = glyph_of(ch);
        if (g >= 0) {
            const double sx = (width - 2 * w) / 4, sy = (height - 2 * w) / 6;
            const int bx = static_cast<int>(std::floor(x)) - 3,
                      by = static_cast<int>(std::floor(top)) - 3;
            const int bw = static_cast<int>(width) + 8, bh = static_cast<int>(height) + 8;
            sample_glyph(
                g, x + w - bx, top + w - by, sx, sy, bw, bh,
                [&](int px, int py, const StrokeSample& s) { paint(bx + px, by + py, s); });
            x += advance;
        } else {
            x += advance * 0.55;
        }
    }
    (void)c;
}

double text_width(const std::string& text, double width, double advance) {
    double x = 0;
    for (char ch : text) x += glyph_of(ch) >= 0 ? advance : advance * 0.55;
    return x - (advance - width);
}

void stars(Canvas& c, Random& rng, int y0, int y1, int count) {
    for (int i = 0; i < count; ++i) {
        const int x = rng.below(c.width), y = y0 + rng.below(y1 - y0 + 1);
        const int kind = rng.below(10);
        if (kind == 0) { // a bright star with a small cross
            c.set(x, y, E_STAR + 3);
            c.set(x - 1, y, E_STAR + 1), c.set(x + 1, y, E_STAR + 1);
            c.set(x, y - 1, E_STAR + 1), c.set(x, y + 1, E_STAR + 1);
        } else {
            c.set(x, y, static_cast<std::uint8_t>(E_STAR + (kind < 5 ? 0 : kind < 8 ? 1 : 2)));
        }
    }
}

void moon(Canvas& c, double cx, double cy, double r) {
    for (int y = static_cast<int>(cy - r - 5); y <= cy + r + 5; ++y)
        for (int x = static_cast<int>(cx - r - 5); x <= cx + r + 5; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            // The lit face: the disc minus a disc shifted towards the upper right.
            const double dc = std::hypot(x + 0.5 - (cx + r * 0.45), y + 0.5 - (cy - r * 0.3));
            if (d <= r) {
                if (dc > r * 0.92)
                    c.set(x, y, static_cast<std::uint8_t>(d > r - 1.3 ? E_MOON + 2 : E_MOON + 1));
                else
                    c.set(x, y, E_MOON);
            } else if (d <= r + 1.5) {
                c.set(x, y, E_GLOW + 2);
            } else if (d <= r + 3.2 && ((x + y) & 1) == 0) {
                c.set(x, y, E_GLOW + 1);
            } else if (d <= r + 5 && (x & 1) == 0 && (y & 1) == 0) {
                c.set(x, y, E_GLOW);
            }
        }
}

// Lettering over the banner: body in value 255 so the bars flow through it, the rims in
// fixed colours so it still reads while the bars are dark.
void banner_title(Canvas& c, const std::string& text, double x, double top, double height,
                  double width, double advance) {
    constexpr double w = 2.3;
    letter_row(c, text, x, top, height, width, advance, w,
               [&](int px, int py, const StrokeSample& s) {
                   if (s.d <= w) {
                       std::uint8_t v = E_BAR;
                       if (w - s.d < 1.0) {
                           if (s.ny < -0.45)
                               v = E_SNOWCAP;
                           else if (s.ny > 0.45 || s.nx > 0.6)
                               v = E_DEEP;
                       }
                       c.set(px, py, v);
                   } else if (s.d <= w + 1.2) {
                       c.set(px, py, E_OUTLINE);
                   }
               });
}

void logo(Canvas& c) {
    constexpr double w = 2.9;
    const std::string text = "QUILLFERN";
    const double advance = 240.0 / 9;
    letter_row(c, text, 40 + 1.2, 100, 16, 24, advance, w,
               [&](int px, int py, const StrokeSample& s) {
                   if (py < 100 || py > 115 || px < 40 || px > 279) return;
                   const int row = py - 100;
                   if (s.d <= w) {
                       c.set(px, py, static_cast<std::uint8_t>(E_LOGO + row));
                   } else if (s.d <= w + 1.1) {
                       c.set(px, py, static_cast<std::uint8_t>(E_LOGO_EDGE + row));
                   }
               });
}

// The landscape strip, rows 162-199.
void landscape(Canvas& c, Random& rng) {
    for (int y = 162; y < 200; ++y) {
        const int t = y < 170 ? -1 : std::min(9, (y - 170) * 10 / 19);
        for (int x = 0; x < 320; ++x)
            c.set(x, y, static_cast<std::uint8_t>(t < 0 ? E_NIGHT : E_VSKY + t));
    }
    stars(c, rng, 162, 178, 36);
    auto far_line = [](int x) {
        return 182.0 + 3.5 * std::sin(x * 0.021 + 1.0) + 2.0 * std::sin(x * 0.063);
    };
    auto near_line = [](int x) {
        return 189.0 + 3.0 * std::sin(x * 0.013 + 2.2) + 1.2 * std::sin(x * 0.051);
    };
    for (int x = 0; x < 320; ++x) {
        const double f = far_line(x);
        for (int y = static_cast<int>(f); y < 200; ++y) {
            const int shade = (y - f) < 1.2 ? 2 : (y - f) < 4 ? 1 : 0;
            c.set(x, y, static_cast<std::uint8_t>(E_FAR + shade));
        }
    }
    // Pines on the far ridge.
    for (int i = 0; i < 26; ++i) {
        const int x = 6 + i * 12 + rng.below(7);
        if (x > 176 && x < 236) continue; // the cottage's clearing
        const int h = 7 + rng.below(7);
        const int base = static_cast<int>(far_line(x)) + 2;
        for (int k = 0; k < h; ++k) {
            const int y = base - k;
            const int half = (h - k) * 4 / (h + 2) + ((k % 3 == 0 && k > 0) ? 1 : 0);
            for (int dx = -half; dx <= half; ++dx)
                c.set(x + dx, y, static_cast<std::uint8_t>(dx < 0 ? E_PINE + 1 : E_PINE));
            if (k % 3 == 0) c.set(x - half, y, E_PINE + 2);
        }
        c.set(x, base - h, E_PINE + 2);
    }
    for (int x = 0; x < 320; ++x) {
        const double n = near_line(x);
        for (int y = static_cast<int>(n); y < 200; ++y) {
            const int shade = (y - n) < 1.2 ? 3 : (y - n) < 3 ? 2 : (y - n) < 6 ? 1 : 0;
            c.set(x, y, static_cast<std::uint8_t>(E_NEAR + shade));
        }
    }
    // The cottage on the near slope: log walls, a snowed roof, two lit windows, smoke.
    const int cx = 200, ground = static_cast<int>(near_line(cx + 12)) + 1;
    const int wall_top = ground - 9;
    c.rect(cx, wall_top, cx + 26, ground, E_WALL);
    for (int y = wall_top + 1; y <= ground; y += 2) c.rect(cx, y, cx + 26, y, E_WALL + 1);
    c.rect(cx + 26, wall_top, cx + 26, ground, E_WALL + 2);
    for (int k = 0; k < 9; ++k) {
        const int y = wall_top - 1 - k;
        c.rect(cx - 3 + k, y, cx + 29 - k, y,
               static_cast<std::uint8_t>(k < 2 ? E_ROOF : E_ROOF + 1));
    }
    const int cap = std::max(wall_top - 12, 168); // nothing of the cottage above row 167
    c.rect(cx + 19, cap, cx + 21, wall_top - 5, E_WALL);
    c.rect(cx + 18, cap, cx + 22, cap, E_ROOF + 1);
    for (int wx : {cx + 4, cx + 17}) {
        c.rect(wx, wall_top + 2, wx + 5, wall_top + 6, E_WINDOW);
        c.rect(wx + 1, wall_top + 3, wx + 4, wall_top + 5, E_WINDOW + 1);
        c.set(wx + 2, wall_top + 4, E_WINDOW + 2);
        c.set(wx + 3, wall_top + 4, E_WINDOW + 2);
    }
    for (int k = 0; k < 4; ++k) { // smoke drifting right, kept below row 167
        const int sx = cx + 23 + k * 4, sy = std::max(cap - 2 - k, 169);
        c.disc(sx, sy, 1.2 + k * 0.3, static_cast<std::uint8_t>(k < 2 ? E_SMOKE + 1 : E_SMOKE));
    }
    // Soft light from the windows on the snow.
    for (int x = cx - 2; x < cx + 30; ++x)
        if (((x + ground) & 1) == 0) c.set(x, ground + 1, E_NEAR + 3);
}

} // namespace

qfasset::Picture scroller_picture() {
    Palette pal;
    pal.put(E_NIGHT, NIGHT[0], NIGHT[1], NIGHT[2]);
    pal.ramp(E_SKY, 8, {1, 1, 7}, {5, 6, 17});
    pal.ramp(E_STAR, 4, {18, 20, 30}, {63, 63, 63});
    pal.ramp(E_GLOW, 3, {6, 7, 17}, {16, 18, 30});
    pal.put(E_MOON, 10, 11, 22);
    pal.put(E_MOON + 1, 56, 57, 50);
    pal.put(E_MOON + 2, 63, 63, 57);
    pal.put(E_OUTLINE, 0, 0, 0);
    pal.put(E_SNOWCAP, 60, 62, 63);
    pal.put(E_ICE, 38, 46, 60);
    pal.put(E_DEEP, 10, 13, 30);
    // Logo: icy chrome, sky blue above a white horizon line, violet below it.
    pal.ramp(E_LOGO, 8, {12, 20, 46}, {52, 60, 63});
    pal.put(E_LOGO + 8, 63, 63, 63);
    pal.ramp(E_LOGO + 9, 7, {22, 10, 38}, {58, 40, 60});
    for (int i = 0; i < 16; ++i) {
        const int e = (E_LOGO + i) * 3;
        pal.put(E_LOGO_EDGE + i, pal.rgb[e] / 4, pal.rgb[e + 1] / 4, pal.rgb[e + 2] / 3);
    }
    pal.ramp(E_VSKY, 10, {3, 3, 11}, {13, 13, 28});
    pal.put(E_FAR, 22, 26, 40);
    pal.put(E_FAR + 1, 30, 34, 48);
    pal.put(E_FAR + 2, 40, 44, 56);
    pal.ramp(E_NEAR, 4, {34, 38, 52}, {60, 62, 63});
    pal.put(E_PINE, 2, 9, 10);
    pal.put(E_PINE + 1, 5, 16, 16);
    pal.put(E_PINE + 2, 50, 54, 60);
    pal.put(E_WALL, 22, 12, 6);
    pal.put(E_WALL + 1, 15, 8, 4);
    pal.put(E_WALL + 2, 10, 5, 3);
    pal.put(E_ROOF, 40, 44, 54);
    pal.put(E_ROOF + 1, 58, 60, 63);
    pal.put(E_WINDOW, 30, 16, 4);
    pal.put(E_WINDOW + 1, 62, 46, 12);
    pal.put(E_WINDOW + 2, 63, 60, 36);
    pal.put(E_SMOKE, 16, 18, 28);
    pal.put(E_SMOKE + 1, 26, 28, 38);
    pal.put(E_BAR, 50, 50, 60);

    Canvas c(320, 200, E_NIGHT);
    Random rng{0x51F0A7u};
    // Banner: sky, stars, moon, rules and title.
    for (int y = 0; y <= 32; ++y)
        c.rect(0, y, 319, y, static_cast<std::uint8_t>(E_SKY + y * 8 / 33));
    stars(c, rng, 4, 28, 70);
    moon(c, 28, 16, 10);
    c.rect(0, 0, 319, 0, E_OUTLINE);
    c.rect(0, 1, 319, 1, E_BAR);
    c.rect(0, 2, 319, 2, E_OUTLINE);
    c.rect(0, 30, 319, 30, E_OUTLINE);
    c.rect(0, 31, 319, 31, E_BAR);
    c.rect(0, 32, 319, 32, E_OUTLINE);
    const std::string title = "A WINTER NIGHT";
    const double tw = text_width(title, 16, 19);
    banner_title(c, title, 52 + (268 - tw) / 2, 6, 21, 16, 19);
    logo(c);
    landscape(c, rng);

    qfasset::Picture p;
    p.palette = pal.rgb;
    p.pixels = c.pixels;
    return p;
}

} // namespace artgen
