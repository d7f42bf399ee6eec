// The font file: the glyph edge N, sixteen 6-bit colours for DAC entries 240-255, then the
// 55 glyphs' pixels as one stream of 4-bit runs (high nibble length, low nibble colour).

#include "codec.h"

#include <algorithm>

namespace qfasset {

namespace {

// Converts a font between its packed file, the Font struct and an indexed sheet image. Font holds
// the pixels glyph after glyph, each row by row, and the packed runs follow that order, while the
// sheet functions move each glyph to or from its cell. The pixel count follows from the edge
// alone, N x N x 55, so the functions that take in a file or a sheet check the edge before they
// size anything by it.
std::size_t glyph_pixels(int edge) {
    return static_cast<std::size_t>(edge) * static_cast<std::size_t>(edge) * FONT_GLYPHS;
}

// The upper bound also limits the pixel buffer: edge 32 gives 56320 pixels.
void check_edge(int edge) {
    if (edge < 1 || edge > 32)
        throw AssetError("glyph edge " + std::to_string(edge) + " is outside 1 to 32");
}

} // namespace

// Each maximal stretch of one colour becomes runs of 15 and a shorter remainder, which is
// the fewest bytes possible: one byte never covers more than 15 pixels of one colour.
Bytes encode_font(const Font& f) {
    check_edge(f.edge);
    if (f.pixels.size() != glyph_pixels(f.edge))
        throw AssetError("font pixel count does not match its edge");
    Bytes out;
    out.push_back(static_cast<std::uint8_t>(f.edge));
    for (std::uint8_t c : f.palette) {
        // Refused here because decode_font keeps only the low six bits, so a larger value would
        // come back changed.
        if (c > 63) throw AssetError("palette component above 63");
        out.push_back(c);
    }
    // Runs may cross from one glyph into the next. Forty pixels of colour 3 become lengths 15, 15
    // and 10: bytes F3h, F3h, A3h.
    for (std::size_t i = 0; i < f.pixels.size();) {
        const std::uint8_t colour = f.pixels[i];
        if (colour >= FONT_COLOURS) throw AssetError("font pixel colour above 15");
        std::size_t n = 1;
        while (n < 15 && i + n < f.pixels.size() && f.pixels[i + n] == colour) ++n;
        out.push_back(static_cast<std::uint8_t>(n << 4 | colour));
        i += n;
    }
    return out;
}

Font decode_font(const Bytes& file) {
    if (file.empty()) throw AssetError("font file is empty");
    Font f;
    // Read as a signed byte, so FFh is edge -1 and is refused as such.
    f.edge = static_cast<std::int8_t>(file[0]);
    check_edge(f.edge);
    if (file.size() < 1 + f.palette.size()) throw AssetError("font file ends inside its palette");
    std::copy_n(file.begin() + 1, f.palette.size(), f.palette.begin());
    for (auto& c : f.palette) c &= 63;
    const std::size_t total = glyph_pixels(f.edge);
    // The last run starts with at least one pixel still due, so it overshoots by at most 14 and
    // the buffer never has to grow.
    f.pixels.reserve(total + 15);
    // Stops once enough pixels are out; bytes after that are ignored. A run of length 0 adds
    // nothing.
    for (std::size_t pos = 1 + f.palette.size(); f.pixels.size() < total; ++pos) {
        if (pos >= file.size()) throw AssetError("font file ends before its last glyph");
        f.pixels.insert(f.pixels.end(), file[pos] >> 4, file[pos] & 15);
    }
    // Cuts off what the last run produced beyond the final glyph.
    f.pixels.resize(total);
    return f;
}

// The sheet: glyph g in cell (g mod 11, g div 11), each cell N x N.
Font font_from_image(const IndexedImage& img, int edge) {
    check_edge(edge);
    // The size must match exactly: edge 8 takes an 88x40 sheet.
    if (img.width != FONT_SHEET_COLUMNS * edge || img.height != FONT_SHEET_ROWS * edge)
        throw AssetError("a font sheet of edge " + std::to_string(edge) + " is " +
                         std::to_string(FONT_SHEET_COLUMNS * edge) + "x" +
                         std::to_string(FONT_SHEET_ROWS * edge) + ", this image is " +
                         std::to_string(img.width) + "x" + std::to_string(img.height));
    Font f;
    f.edge = edge;
    // A shorter palette leaves the remaining colours black. Entries past 15 are dropped, which is
    // harmless because the pixel loop refuses any index that uses them.
    for (std::size_t e = 0; e < img.palette.size() && e < FONT_COLOURS; ++e)
        for (int k = 0; k < 3; ++k) f.palette[e * 3 + k] = dac_from_8bit(img.palette[e][k]);
    f.pixels.resize(glyph_pixels(edge));
    std::size_t out = 0;
    for (int g = 0; g < FONT_GLYPHS; ++g) {
        // Glyph 13 is in column 2, row 1; with edge 8 its cell starts at x 16, y 8.
        const int x0 = (g % FONT_SHEET_COLUMNS) * edge, y0 = (g / FONT_SHEET_COLUMNS) * edge;
        for (int y = 0; y < edge; ++y)
            for (int x = 0; x < edge; ++x) {
                const std::uint8_t v =
                    img.pixels[static_cast<std::size_t>(y0 + y) * img.width + x0 + x];
                if (v >= FONT_COLOURS)
                    throw AssetError("font sheet uses colour " + std::to_string(v) +
                                     "; a font has 16 colours (0 to 15)");
                f.pixels[out++] = v;
            }
    }
    return f;
}

// The inverse layout of font_from_image, visiting cells in the same order. f.pixels must hold all
// 55 glyphs, since its size isn't tested here.
IndexedImage image_from_font(const Font& f) {
    IndexedImage img;
    img.width = FONT_SHEET_COLUMNS * f.edge;
    img.height = FONT_SHEET_ROWS * f.edge;
    img.palette.resize(FONT_COLOURS);
    for (int e = 0; e < FONT_COLOURS; ++e)
        for (int k = 0; k < 3; ++k) img.palette[e][k] = dac_to_8bit(f.palette[e * 3 + k]);
    img.pixels.assign(static_cast<std::size_t>(img.width) * img.height, 0);
    std::size_t in = 0;
    for (int g = 0; g < FONT_GLYPHS; ++g) {
        const int x0 = (g % FONT_SHEET_COLUMNS) * f.edge, y0 = (g / FONT_SHEET_COLUMNS) * f.edge;
        for (int y = 0; y < f.edge; ++y)
            for (int x = 0; x < f.edge; ++x)
                img.pixels[static_cast<std::size_t>(y0 + y) * img.width + x0 + x] = f.pixels[in++];
    }
    return img;
}

} // namespace qfasset
