// Writes the VGA's character generator: a C++ table of the 256 code page 437 characters,
// 8x16 dots each, taken from Linux console fonts (PSF 1 or 2, gzip-compressed, with a
// Unicode table). The build runs it on the console-setup fonts:
//
//   gen_vga_font OUT.cpp FONT.psf.gz [MORE.psf.gz ...]
//
// Each character is looked up by its Unicode code point in the fonts in the order given;
// the first font that has a glyph for it provides it. Character 00h is left blank.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pc/cp437.h"

namespace {

// Code page 437 in Unicode, with the display forms of the control characters; a second
// code point is an alternative shape for fonts that lack the first.
struct Cp437 {
    uint32_t code, alternative;
};

constexpr uint32_t CP437_CONTROL[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

Cp437 cp437(int c) {
    if (c < 32) {
        uint32_t alt = c == 0x10 ? 0x25B6 : c == 0x11 ? 0x25C0 : 0; // solid pointers
        return {CP437_CONTROL[c], alt};
    }
    if (c < 127) return {static_cast<uint32_t>(c), 0};
    if (c == 127) return {0x2302, 0};
    return {CP437_HIGH[c - 128], 0};
}

struct Font {
    std::string name;
    int height = 0;
    std::vector<std::vector<uint8_t>> glyphs; // 8-dot rows
    std::map<uint32_t, size_t> glyph_of;      // code point -> glyph
};

bool read_gz(const char* path, std::vector<uint8_t>& out) {
    gzFile f = gzopen(path, "rb");
    if (!f) return false;
    uint8_t buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    gzclose(f);
    return n == 0;
}

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Decodes one UTF-8 character at p; returns its length (0 when malformed).
size_t utf8(const uint8_t* p, size_t left, uint32_t* code) {
    uint8_t b = p[0];
    size_t len = b < 0x80             ? 1
                 : (b & 0xE0) == 0xC0 ? 2
                 : (b & 0xF0) == 0xE0 ? 3
                 : (b & 0xF8) == 0xF0 ? 4
                                      : 0;
    if (len == 0 || len > left) return 0;
    uint32_t c = len == 1 ? b : len == 2 ? (b & 0x1Fu) : len == 3 ? (b & 0x0Fu) : (b & 0x07u);
    for (size_t i = 1; i < len; i++) c = c << 6 | (p[i] & 0x3Fu);
    *code = c;
    return len;
}

bool load_font(const char* path, Font& font) {
    std::vector<uint8_t> d;
    if (!read_gz(path, d) || d.size() < 4) return false;
    font.name = path;
    size_t count, bytes, start, width = 8;
    bool psf2 = d.size() >= 32 && le32(d.data()) == 0x864AB572;
    if (d[0] == 0x36 && d[1] == 0x04) {
        count = (d[2] & 0x01) ? 512 : 256;
        font.height = d[3];
        bytes = d[3];
        start = 4;
        if (!(d[2] & 0x02)) return false; // no Unicode table
    } else if (psf2) {
        start = le32(&d[8]);
        if (!(le32(&d[12]) & 0x01)) return false;
        count = le32(&d[16]);
        bytes = le32(&d[20]);
        font.height = static_cast<int>(le32(&d[24]));
        width = le32(&d[28]);
    } else {
        return false;
    }
    if (width != 8 || d.size() < start + count * bytes) return false;
    for (size_t g = 0; g < count; g++) {
        const uint8_t* p = &d[start + g * bytes];
        font.glyphs.emplace_back(p, p + bytes);
    }
    size_t i = start + count * bytes;
    size_t g = 0;
    bool sequence = false; // combining sequences after FFFEh are skipped
    while (g < count && i < d.size()) {
        uint32_t code;
        if (!psf2) {
            if (i + 1 >= d.size()) break;
            code = static_cast<uint32_t>(d[i] | d[i + 1] << 8);
            i += 2;
            if (code == 0xFFFF) {
                g++;
                sequence = false;
            } else if (code == 0xFFFE) {
                sequence = true;
            } else if (!sequence) {
                font.glyph_of.emplace(code, g);
            }
        } else {
            if (d[i] == 0xFF) {
                g++;
                i++;
                sequence = false;
                continue;
            }
            if (d[i] == 0xFE) {
                sequence = true;
                i++;
                continue;
            }
            size_t len = utf8(&d[i], d.size() - i, &code);
            if (len == 0) return false;
            i += len;
            if (!sequence) font.glyph_of.emplace(code, g);
        }
    }
    return true;
}

const std::vector<uint8_t>* find_glyph(const std::vector<Font>& fonts, uint32_t code) {
    for (const Font& f : fonts) {
        auto it = f.glyph_of.find(code);
        if (it != f.glyph_of.end()) return &f.glyphs[it->second];
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT.cpp FONT.psf.gz [MORE.psf.gz ...]\n", argv[0]);
        return 2;
    }
    std::vector<Font> fonts;
    for (int a = 2; a < argc; a++) {
        Font f;
        if (!load_font(argv[a], f) || f.height != 16) {
            std::fprintf(stderr, "%s: not an 8x16 PSF font with a Unicode table\n", argv[a]);
            return 1;
        }
        fonts.push_back(std::move(f));
    }
    uint8_t table[256][16] = {};
    for (int c = 1; c < 256; c++) {
        Cp437 code = cp437(c);
        const std::vector<uint8_t>* g = find_glyph(fonts, code.code);
        if (!g && code.alternative) g = find_glyph(fonts, code.alternative);
        if (!g) {
            std::fprintf(stderr, "no glyph for character %02Xh (U+%04X)\n", c, code.code);
            return 1;
        }
        std::memcpy(table[c], g->data(), 16);
    }
    FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "// Generated by tools/gen_vga_font.cpp from");
    for (const Font& f : fonts)
        std::fprintf(out, " %s", f.name.substr(f.name.rfind('/') + 1).c_str());
    std::fprintf(
        out, ".\n// The code page 437 character generator: 16 rows of 8 dots, bit 7 leftmost.\n");
    std::fprintf(out, "#include \"pc/vga_render.h\"\n\nconst uint8_t VGA_FONT_8X16[256][16] = {\n");
    for (int c = 0; c < 256; c++) {
        std::fprintf(out, "    {");
        for (int r = 0; r < 16; r++) std::fprintf(out, "0x%02X%s", table[c][r], r < 15 ? ", " : "");
        std::fprintf(out, "}, // %02Xh\n", c);
    }
    std::fprintf(out, "};\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
