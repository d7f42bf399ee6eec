// quillf.002, the 32 x 32 scroll font, and quillf.003, the 8 x 8 dialogue font.

#include "art.h"

#include <cmath>

namespace artgen {

namespace {

// Scroll font colours. The body is colour 15: the scroller recolours it row by row with
// the raster bars, so the rims carry the letter's shape when the bars pass through black.
enum ScrollColour : std::uint8_t {
    SF_NIGHT = 0,   // the cell background, the same as the picture's entry 0
    SF_OUTLINE = 1, // black edge around the letter
    SF_SHADOW = 2,  // drop shadow down and to the right
    SF_SNOW = 3,    // snow lying on the upward faces
    SF_ICE = 4,     // light left faces
    SF_DEEP = 5,    // dark lower and right faces
    SF_BODY = 15,
};

void put(std::array<std::uint8_t, 48>& pal, int c, std::array<int, 3> rgb) {
    for (int k = 0; k < 3; ++k) pal[c * 3 + k] = static_cast<std::uint8_t>(rgb[k]);
}

} // namespace

qfasset::Font scroll_font() {
    constexpr int E = 32;
    constexpr double W = 3.4;     // stroke half-width
    constexpr double EDGE = 1.25; // outline width
    qfasset::Font f;
    f.edge = E;
    put(f.palette, SF_NIGHT, NIGHT);
    put(f.palette, SF_OUTLINE, {0, 0, 0});
    put(f.palette, SF_SHADOW, {0, 0, 3});
    put(f.palette, SF_SNOW, {60, 62, 63});
    put(f.palette, SF_ICE, {38, 46, 60});
    put(f.palette, SF_DEEP, {10, 13, 30});
    put(f.palette, SF_BODY, {50, 50, 60});
    f.pixels.assign(E * E * qfasset::FONT_GLYPHS, SF_NIGHT);
    // Å's ring: a centre line of radius RING_R around (16, RING_Y), drawn RING_W either side.
    constexpr double RING_Y = 5.5, RING_R = 3.3, RING_W = 1.6;
    const int aring = glyph_of('\x8F');
    for (int g = 0; g < qfasset::FONT_GLYPHS; ++g) {
        // Per pixel: how far inside (negative) or outside the ink edge it lies, the outward
        // direction there, and how wide the bevelled rim is.
        struct Ink {
            double edge, nx, ny, rim;
        };
        std::vector<Ink> s(E * E);
        sample_glyph(g, 3 + W, 2 + W, (26 - 2 * W) / 4, (27 - 2 * W) / 6, E, E,
                     [&](int x, int y, const StrokeSample& p) {
                         s[y * E + x] = {p.d - W, p.nx, p.ny, 1.5};
                     });
        if (g == aring)
            for (int y = 0; y < E; ++y)
                for (int x = 0; x < E; ++x) {
                    const double dx = x + 0.5 - 16, dy = y + 0.5 - RING_Y;
                    const double r = std::hypot(dx, dy), out = r >= RING_R ? 1 : -1;
                    const double edge = std::abs(r - RING_R) - RING_W;
                    if (edge < s[y * E + x].edge)
                        s[y * E + x] = {edge, r > 0 ? out * dx / r : 0, r > 0 ? out * dy / r : -1,
                                        0.9};
                }
        auto covered = [&](int x, int y) {
            return x >= 0 && y >= 0 && x < E && y < E && s[y * E + x].edge <= EDGE;
        };
        std::uint8_t* out = &f.pixels[g * E * E];
        for (int y = 0; y < E; ++y)
            for (int x = 0; x < E; ++x) {
                const Ink& p = s[y * E + x];
                std::uint8_t c = SF_NIGHT;
                if (p.edge <= 0) {
                    c = SF_BODY;
                    if (-p.edge < p.rim) {
                        if (p.ny < -0.45)
                            c = SF_SNOW;
                        else if (p.ny > 0.45 || p.nx > 0.6)
                            c = SF_DEEP;
                        else if (p.nx < -0.6)
                            c = SF_ICE;
                    }
                } else if (p.edge <= EDGE) {
                    c = SF_OUTLINE;
                } else if (covered(x - 2, y - 2) || covered(x - 1, y - 1)) {
                    c = SF_SHADOW;
                }
                out[y * E + x] = c;
            }
    }
    return f;
}

qfasset::Font dialogue_font() {
    constexpr int E = 8;
    qfasset::Font f;
    f.edge = E;
    put(f.palette, 0, {0, 0, 0});    // drawn behind every character: the speech strips' black
    put(f.palette, 1, {63, 63, 63}); // upper rows of the letters
    put(f.palette, 2, {53, 57, 63}); // middle rows
    put(f.palette, 3, {40, 47, 62}); // lower rows
    put(f.palette, 4, {8, 11, 28});  // shadow
    f.pixels.assign(E * E * qfasset::FONT_GLYPHS, 0);
    for (int g = 0; g < qfasset::FONT_GLYPHS; ++g) {
        std::uint8_t* out = &f.pixels[g * E * E];
        const auto& rows = small_glyph(g);
        for (int r = 0; r < 7; ++r)
            for (int k = 0; k < 5; ++k)
                if (rows[r][k] == '#') {
                    const int sx = k + 2, sy = r + 1;
                    if (out[sy * E + sx] == 0) out[sy * E + sx] = 4;
                }
        for (int r = 0; r < 7; ++r)
            for (int k = 0; k < 5; ++k)
                if (rows[r][k] == '#')
                    out[r * E + k + 1] = static_cast<std::uint8_t>(r < 2 ? 1 : r < 5 ? 2 : 3);
    }
    return f;
}

} // namespace artgen
