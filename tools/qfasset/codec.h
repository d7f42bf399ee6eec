// The asset codec: the show's picture and font files, their packings, and indexed PNG images.
// Used by the qfasset command and by the art generator; every failure is thrown as AssetError
// with a one-line message that names what is wrong.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qfasset {

using Bytes = std::vector<std::uint8_t>;

struct AssetError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr int PICTURE_WIDTH = 320;
constexpr int PICTURE_HEIGHT = 200;
constexpr int PICTURE_PIXELS = PICTURE_WIDTH * PICTURE_HEIGHT; // 64000
constexpr int PALETTE_BYTES = 768;                             // 256 entries x red, green, blue
constexpr int FONT_GLYPHS = 55;
constexpr int FONT_COLOURS = 16;
constexpr int FONT_SHEET_COLUMNS = 11; // the PNG sheet: 11 x 5 cells of N x N
constexpr int FONT_SHEET_ROWS = 5;

// Colour components: the DAC takes 6 bits, PNG files carry 8.
std::uint8_t dac_from_8bit(std::uint8_t v);
std::uint8_t dac_to_8bit(std::uint8_t v);

// ---- PackBits (ByteRun1) --------------------------------------------------------------

// Packs data into the fewest bytes PackBits allows (runs may cross rows).
Bytes packbits_pack(const std::uint8_t* data, std::size_t size);
// Unpacks from packed[pos] on until `count` bytes are produced, as the show's loader does:
// the last run is cut at `count`. Throws when the data ends first.
Bytes packbits_unpack(const Bytes& packed, std::size_t pos, std::size_t count);

// ---- pictures ------------------------------------------------------------------------

struct Picture {
    std::array<std::uint8_t, PALETTE_BYTES> palette{}; // 6-bit components, entry order
    Bytes pixels = Bytes(PICTURE_PIXELS, 0);           // row by row, one byte per pixel
};

Bytes encode_picture(const Picture& p);        // the show's picture file: palette + PackBits
Picture decode_picture(const Bytes& file);     // the same layout
Picture decode_iff_picture(const Bytes& file); // PBM: CMAP (8-bit, divided by 4) and BODY
Picture decode_raw_picture(const Bytes& file); // palette + 64000 unpacked pixels

// ---- fonts ---------------------------------------------------------------------------

struct Font {
    int edge = 8;                                         // N, 1 to 32
    std::array<std::uint8_t, FONT_COLOURS * 3> palette{}; // DAC entries 240-255, 6-bit
    Bytes pixels;                                         // 55 glyphs of N x N, colours 0-15
};

Bytes encode_font(const Font& f); // N, palette, 4-bit runs of length 1 to 15
Font decode_font(const Bytes& file);

// ---- indexed PNG images ----------------------------------------------------------------

struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<std::array<std::uint8_t, 3>> palette; // 8-bit components, as in the file
    Bytes pixels;                                     // width x height palette indexes
};

// The largest image a kind of file takes: a picture is 320x200, a font sheet of the
// largest glyph edge (32) is 352x160.
constexpr int FONT_MAX_EDGE = 32;
constexpr int png_max_width(bool font) {
    return font ? FONT_SHEET_COLUMNS * FONT_MAX_EDGE : PICTURE_WIDTH;
}
constexpr int png_max_height(bool font) {
    return font ? FONT_SHEET_ROWS * FONT_MAX_EDGE : PICTURE_HEIGHT;
}

// Throws when the PNG's header declares more than max_width x max_height, before anything
// is decoded or allocated (an 800-byte PNG may declare 40000x40000).
void check_png_size(const std::string& path, int max_width, int max_height);
// Reads an indexed PNG of at most max_width x max_height (check_png_size); every pixel
// must index an entry of its palette.
IndexedImage read_png(const std::string& path, int max_width, int max_height);
void write_png(const std::string& path, const IndexedImage& img);

// Conversions between images and assets; they check sizes and colour counts.
Picture picture_from_image(const IndexedImage& img);
IndexedImage image_from_picture(const Picture& p);
Font font_from_image(const IndexedImage& img, int edge);
IndexedImage image_from_font(const Font& f);

// Whole files.
Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& data);

} // namespace qfasset
