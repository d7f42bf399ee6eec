#include "pc/vga_render.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr uint32_t GRAPHICS_BASE = 0xA0000; // 64 KB window of the 256-colour mode
constexpr uint32_t TEXT_BASE = 0xB8000;     // 16 K character/attribute pairs
constexpr uint32_t TEXT_CHARS = 0x4000;
constexpr int MAX_CELLS = 2048 / 8 + 1; // a frame line's cells with one spare for panning

// Colour index through the attribute palette, the colour select and the PEL mask.
uint32_t text_colour(const Vga& v, uint8_t index) {
    uint8_t p = v.attr[index & 0x0F];
    uint8_t select = v.attr[0x14];
    uint8_t dac = static_cast<uint8_t>((select & 0x0C) << 4);
    if (v.attr[0x10] & 0x80) {
        dac |= static_cast<uint8_t>((select & 0x03) << 4 | (p & 0x0F));
    } else {
        dac |= p & 0x3F;
    }
    return v.dac_rgb[dac & v.pel_mask];
}

// Horizontal PEL panning in force for this line (none below the split when the
// attribute mode control asks for it).
uint8_t line_panning(const Vga& v) {
    if (v.below_split && (v.attr[0x10] & 0x20)) return 0;
    return v.panning_latched & 0x0F;
}

// n pixels from src as pairs of equal dots (the table of vga_dot_pairs), a 64-bit store
// each.
static_assert(std::endian::native == std::endian::little, "pixel bytes are taken from words");
void draw_pixels_doubled(const uint8_t* src, int n, const uint64_t* pairs, uint32_t* out) {
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        uint64_t b;
        std::memcpy(&b, src + x, sizeof b);
        for (int i = 0; i < 8; i++)
            std::memcpy(out + 2 * (x + i), &pairs[(b >> (8 * i)) & 0xFF], sizeof(uint64_t));
    }
    for (; x < n; x++) std::memcpy(out + 2 * x, &pairs[src[x]], sizeof(uint64_t));
}

// The DAC entries through the PEL mask as pairs of equal dots, made again only after a
// change of an entry's colour or of the mask.
const uint64_t* dot_pairs(Vga& v) {
    if (v.dot_pairs_dac != v.dac_changes || v.dot_pairs_mask != v.pel_mask) {
        for (int i = 0; i < 256; i++) {
            uint64_t c = v.dac_rgb[i & v.pel_mask];
            v.dot_pairs[i] = c << 32 | c;
        }
        v.dot_pairs_dac = v.dac_changes;
        v.dot_pairs_mask = v.pel_mask;
    }
    return v.dot_pairs;
}

// Where in the 64 KB window the 256-colour line beginning now starts.
uint32_t line_address(const Vga& v) {
    uint32_t unit = (v.crtc[0x14] & 0x40) ? 4 : (v.crtc[0x17] & 0x40) ? 1 : 2;
    return (v.row_address * unit + ((line_panning(v) >> 1) & 0x03)) & 0xFFFF;
}

} // namespace

// 256 colours: one byte per pixel, each pixel two dots wide. The line's bytes run up to the
// end of the 64 KB window and go on at its start.
int vga_line_bytes(const Vga& v, const Memory& m, uint8_t* out) {
    uint32_t addr = line_address(v);
    const uint8_t* window = m.bytes + GRAPHICS_BASE;
    int n = vga_line_byte_count(v);
    for (int x = 0; x < n;) {
        int run = std::min(n - x, static_cast<int>(0x10000 - addr));
        std::memcpy(out + x, window + addr, static_cast<size_t>(run));
        x += run;
        addr = (addr + static_cast<uint32_t>(run)) & 0xFFFF;
    }
    return n;
}

// A line's bytes wrap at most once: they are fewer than the window holds.
bool vga_line_bytes_are(const Vga& v, const Memory& m, const uint8_t* bytes, int n) {
    uint32_t addr = line_address(v);
    const uint8_t* window = m.bytes + GRAPHICS_BASE;
    size_t count = static_cast<size_t>(n), to_end = 0x10000 - addr;
    if (count <= to_end) return std::memcmp(bytes, window + addr, count) == 0;
    return std::memcmp(bytes, window + addr, to_end) == 0 &&
           std::memcmp(bytes + to_end, window, count - to_end) == 0;
}

void vga_draw_bytes(Vga& v, const uint8_t* bytes, int n, uint32_t* out) {
    int width = v.work.width;
    draw_pixels_doubled(bytes, width / 2, dot_pairs(v), out);
    if (width & 1) out[width - 1] = v.dac_rgb[bytes[n - 1] & v.pel_mask];
}

namespace {

// Text: character and attribute pairs, glyph rows from the character generator.
void draw_text(const Vga& v, const Memory& m, uint32_t* out) {
    int width = v.work.width;
    int cell = (v.seq[1] & 0x01) ? 8 : 9;
    int cells = std::min(width / cell + 2, MAX_CELLS);
    uint32_t line[MAX_CELLS * 9];

    uint32_t scan = v.row_scan;
    bool blink_enabled = v.attr[0x10] & 0x08;
    bool line_graphics = v.attr[0x10] & 0x04;
    bool blink_visible = ((v.frames >> 4) & 1) == 0;  // 16 frames on, 16 off
    bool cursor_visible = ((v.frames >> 3) & 1) == 0; // 8 frames on, 8 off
    uint32_t cursor_at = static_cast<uint32_t>(v.crtc[0x0E] << 8 | v.crtc[0x0F]);
    uint32_t cursor_first = v.crtc[0x0A] & 0x1F, cursor_last = v.crtc[0x0B] & 0x1F;
    bool cursor_on =
        cursor_visible && !(v.crtc[0x0A] & 0x20) && scan >= cursor_first && scan <= cursor_last;
    uint32_t underline = v.crtc[0x14] & 0x1F;
    uint32_t colour[16]; // the line's 16 attribute colours, looked up once
    for (int i = 0; i < 16; i++) colour[i] = text_colour(v, static_cast<uint8_t>(i));

    for (int c = 0; c < cells; c++) {
        uint32_t address = v.row_address + static_cast<uint32_t>(c);
        uint32_t at = TEXT_BASE + (address & (TEXT_CHARS - 1)) * 2;
        uint8_t ch = m.bytes[at];
        uint8_t attr = m.bytes[at + 1];
        uint8_t bits = scan < 16 ? VGA_FONT_8X16[ch][scan] : 0;
        uint8_t bg_index = attr >> 4;
        if (blink_enabled) {
            bg_index &= 0x07;
            if ((attr & 0x80) && !blink_visible) bits = 0;
        }
        // The cursor and the underline cover the whole cell, ninth column included.
        bool solid = scan == underline && (attr & 0x77) == 0x01;
        if (cursor_on && (address & 0xFFFF) == cursor_at) solid = true;
        if (solid) bits = 0xFF;
        uint32_t fg = colour[attr & 0x0F];
        uint32_t bg = colour[bg_index];
        uint32_t* p = line + c * cell;
        for (int d = 0; d < 8; d++) p[d] = (bits & (0x80 >> d)) ? fg : bg;
        if (cell == 9) {
            // The ninth column repeats the eighth for the line-drawing characters C0h-DFh.
            bool repeat = line_graphics && (ch & 0xE0) == 0xC0;
            p[8] = solid || (repeat && (bits & 0x01)) ? fg : bg;
        }
    }
    uint8_t pan = line_panning(v);
    int shift = cell == 9 ? (pan < 8 ? pan + 1 : 0) : (pan & 0x07);
    std::memcpy(out, line + shift, static_cast<size_t>(width) * sizeof(uint32_t));
}

} // namespace

void vga_draw_black(uint32_t* out, int width) {
    std::fill(out, out + width, 0u);
}

void vga_draw_line(Vga& v, const Memory& m, uint32_t* out) {
    if (vga_graphics(v)) {
        uint8_t bytes[2048 / 2 + 1];
        vga_draw_bytes(v, bytes, vga_line_bytes(v, m, bytes), out);
    } else {
        draw_text(v, m, out);
    }
}
