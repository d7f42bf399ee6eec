// The art generator's drawing kit: an indexed canvas, a fixed-seed random source, the
// stroke alphabet that the big letters are rendered from, and the small 5x7 bitmap letters.
#pragma once

#include "codec.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace artgen {

using qfasset::Bytes;

// A fixed-seed generator: the art is the same on every build.
struct Random {
    std::uint32_t state;
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

struct Canvas {
    int width, height;
    Bytes pixels;
    Canvas(int w, int h, std::uint8_t fill = 0)
        : width(w), height(h), pixels(static_cast<std::size_t>(w * h), fill) {}
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    std::uint8_t get(int x, int y) const { return inside(x, y) ? pixels[y * width + x] : 0; }
    void set(int x, int y, std::uint8_t v) {
        if (inside(x, y)) pixels[y * width + x] = v;
    }
    void rect(int x0, int y0, int x1, int y1, std::uint8_t v); // inclusive corners
    void disc(double cx, double cy, double r, std::uint8_t v);
};

// A palette being built: 6-bit components, entries handed out in order.
struct Palette {
    std::array<std::uint8_t, 768> rgb{};
    void put(int entry, int r, int g, int b);
    // A run of entries from colour a to colour b, returns the first entry.
    void ramp(int first, int count, std::array<int, 3> a, std::array<int, 3> b);
};

// The stroke alphabet: each of the 55 glyphs as polylines on a 4 x 6 grid (x right, y down,
// letters from y 0 to 6). A polyline of one point is a dot.
using Stroke = std::vector<std::array<double, 2>>;
const std::vector<Stroke>& glyph_strokes(int glyph);
// Å's strokes are the A alone, squeezed into y ARING_TOP to 6: a ring drawn at the stroke
// width would be a blob, so whoever letters Å draws the ring above it at a finer width.
constexpr double ARING_TOP = 2.5;
int glyph_of(char c); // position in the show's character table, -1 if none

// Renders one glyph's strokes into a box: the grid is mapped to x0 + gx * sx, y0 + gy * sy
// and the strokes drawn with half-width w. For every pixel it reports the distance to the
// stroke and the outward direction from the nearest stroke point (for bevels).
struct StrokeSample {
    double d;      // distance from the pixel centre to the nearest stroke point
    double nx, ny; // unit vector from that point to the pixel
};
void sample_glyph(int glyph, double x0, double y0, double sx, double sy, int width, int height,
                  const std::function<void(int x, int y, const StrokeSample&)>& visit);

// The small letters: 5 x 7 bitmaps, row strings of '#' and '.'.
const std::array<const char*, 7>& small_glyph(int glyph);
// Draws text in small letters; returns the width drawn.
int small_text(Canvas& c, int x, int y, const std::string& text, std::uint8_t colour,
               int shadow_colour = -1);

// The four files.
qfasset::Picture scroller_picture();
qfasset::Font scroll_font();
qfasset::Font dialogue_font();
qfasset::Picture dialogue_picture();

// Shared colours: entry 0 of the first picture and colour 0 of the scroll font.
constexpr std::array<int, 3> NIGHT = {2, 2, 9};

} // namespace artgen
