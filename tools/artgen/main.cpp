// artgen: draws the show's default pictures and fonts and writes quillf.001 to quillf.004
// into the directory given. With --preview DIR it also writes the four as PNG images and
// a picture of what the first scene shows on its 400 scan lines.

#include "art.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace artgen;

namespace {

// The first scene as the display shows it before the letters arrive: the band from memory
// row 162, rows 0-32 below it, the blanked stretch, then rows 97-166 with rows 100-132
// cleared, the logo's slices at their first positions, and value 255 recoloured by row.
// Each memory row takes two scan lines; the image has one line per scan line.
qfasset::IndexedImage first_scene(const qfasset::Picture& pic, const qfasset::Font& font) {
    qfasset::Bytes mem = pic.pixels;
    mem.resize(65536, 0);
    qfasset::Bytes strip(mem.begin() + 100 * 320, mem.begin() + 116 * 320);
    std::fill(mem.begin() + 100 * 320, mem.begin() + 133 * 320, 0);
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 320; ++x)
            if (mem[y * 320 + x] == 255)
                mem[y * 320 + x] = static_cast<std::uint8_t>(32 + y % 16 + 4 * (y / 16));
    for (int k = 0; k < 16; ++k) // slices at rest: row 95 + k * 3, x = 40
        std::copy_n(strip.begin() + k * 320 + 40, 240, mem.begin() + (95 + k * 3) * 320 + 40);
    qfasset::IndexedImage img;
    img.width = 320;
    img.height = 400;
    img.palette.resize(256);
    for (int e = 0; e < 256; ++e)
        for (int k = 0; k < 3; ++k) {
            int v = pic.palette[e * 3 + k];
            if (e >= 1 && e <= 100) v = 0;
            if (e >= 240) v = font.palette[(e - 240) * 3 + k];
            img.palette[e][k] = qfasset::dac_to_8bit(static_cast<std::uint8_t>(v));
        }
    // A bar palette frozen mid-flow: DAC entries 2-65 from the grey and red bars.
    for (int e = 2; e <= 65; ++e) {
        const int i = (e - 2) * 3 + 20, v = 50 - std::abs(i - 100) / 2;
        img.palette[e] = {qfasset::dac_to_8bit(static_cast<std::uint8_t>(v)),
                          qfasset::dac_to_8bit(static_cast<std::uint8_t>(v * (e < 40 ? 1 : 0))),
                          qfasset::dac_to_8bit(static_cast<std::uint8_t>(v * (e < 40 ? 1 : 0)))};
    }
    img.pixels.assign(320 * 400, 0);
    for (int line = 0; line < 400; ++line) {
        int offset = -1;
        if (line < 65)
            offset = 51840 + (line / 2) * 320;
        else if (line < 132)
            offset = ((line - 65) / 2) * 320;
        else if (line >= 258)
            offset = ((line - 65) / 2) * 320;
        if (offset < 0) { // blanked
            std::fill_n(img.pixels.begin() + line * 320, 320, 1);
            continue;
        }
        std::copy_n(mem.begin() + offset, 320, img.pixels.begin() + line * 320);
    }
    // Letters entering the band: a word from the scroll font at the right.
    const char* word = "WINTER";
    for (int i = 0; word[i]; ++i) {
        const int g = glyph_of(word[i]);
        for (int r = 0; r < 32; ++r)
            for (int x = 0; x < 32; ++x) {
                const int v = font.pixels[g * 1024 + r * 32 + x];
                const int px = 120 + i * 32 + x;
                for (int s = 0; s < 2; ++s)
                    img.pixels[((1 + r) * 2 + s) * 320 + px] =
                        static_cast<std::uint8_t>(v == 15 ? 1 + r : 240 + v);
            }
    }
    return img;
}

// A copy enlarged k times, for looking at the art closely.
qfasset::IndexedImage enlarged(const qfasset::IndexedImage& img, int k) {
    qfasset::IndexedImage out = img;
    out.width = img.width * k;
    out.height = img.height * k;
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, 0);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pixels[static_cast<std::size_t>(y) * out.width + x] =
                img.pixels[(y / k) * img.width + x / k];
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: artgen OUTDIR [--preview DIR]\n");
        return 1;
    }
    try {
        const std::string out = argv[1];
        const qfasset::Picture scroller = scroller_picture();
        const qfasset::Font big = scroll_font();
        const qfasset::Font small = dialogue_font();
        const qfasset::Picture dialogue = dialogue_picture();
        const qfasset::Bytes big_file = qfasset::encode_font(big);
        if (big_file.size() > 18000) {
            std::fprintf(
                stderr,
                "artgen: the scroll font packs to %zu bytes, more than the 18000 the show reads\n",
                big_file.size());
            return 1;
        }
        qfasset::write_file(out + "/quillf.001", qfasset::encode_picture(scroller));
        qfasset::write_file(out + "/quillf.002", big_file);
        qfasset::write_file(out + "/quillf.003", qfasset::encode_font(small));
        qfasset::write_file(out + "/quillf.004", qfasset::encode_picture(dialogue));
        if (argc >= 4 && std::strcmp(argv[2], "--preview") == 0) {
            const std::string dir = argv[3];
            qfasset::write_png(dir + "/quillf.001.png", qfasset::image_from_picture(scroller));
            qfasset::write_png(dir + "/quillf.002.png", qfasset::image_from_font(big));
            qfasset::write_png(dir + "/quillf.003.png", qfasset::image_from_font(small));
            qfasset::write_png(dir + "/quillf.004.png", qfasset::image_from_picture(dialogue));
            const qfasset::IndexedImage scene = first_scene(scroller, big);
            qfasset::write_png(dir + "/first_scene.png", scene);
            qfasset::write_png(dir + "/first_scene_x2.png", enlarged(scene, 2));
            qfasset::write_png(dir + "/quillf.001_x3.png",
                               enlarged(qfasset::image_from_picture(scroller), 3));
            qfasset::write_png(dir + "/quillf.002_x2.png",
                               enlarged(qfasset::image_from_font(big), 2));
            qfasset::write_png(dir + "/quillf.003_x6.png",
                               enlarged(qfasset::image_from_font(small), 6));
            qfasset::write_png(dir + "/quillf.004_x3.png",
                               enlarged(qfasset::image_from_picture(dialogue), 3));
        }
    } catch (const qfasset::AssetError& e) {
        std::fprintf(stderr, "artgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
