// gen_icon PICTURE SCALE OUT.png: the program's icon, cut from the first scene's picture
// (the build gives it the default quillf.001): the snowed-in cabin with its lit windows and
// smoke, 48x48 pixels of the picture, each drawn SCALE x SCALE, written as an indexed PNG
// with the picture's palette.
#include <cstdio>
#include <cstdlib>

#include "codec.h"

using namespace qfasset;

namespace {

// The square of the picture that the icon shows.
constexpr int ICON_LEFT = 190, ICON_TOP = 148, ICON_EDGE = 48;

} // namespace

int main(int argc, char** argv) {
    const int scale = argc == 4 ? std::atoi(argv[2]) : 0;
    if (scale < 1 || scale > 16) {
        std::fprintf(stderr, "usage: gen_icon PICTURE SCALE OUT.png (SCALE 1 to 16)\n");
        return 2;
    }
    try {
        const Picture p = decode_picture(read_file(argv[1]));
        IndexedImage icon;
        icon.width = icon.height = ICON_EDGE * scale;
        for (int i = 0; i < 256; ++i)
            icon.palette.push_back({dac_to_8bit(p.palette[3 * i]),
                                    dac_to_8bit(p.palette[3 * i + 1]),
                                    dac_to_8bit(p.palette[3 * i + 2])});
        for (int y = 0; y < icon.height; ++y)
            for (int x = 0; x < icon.width; ++x)
                icon.pixels.push_back(p.pixels[static_cast<std::size_t>(
                    (ICON_TOP + y / scale) * PICTURE_WIDTH + ICON_LEFT + x / scale)]);
        write_png(argv[3], icon);
    } catch (const AssetError& e) {
        std::fprintf(stderr, "gen_icon: %s (the icon %s from %s)\n", e.what(), argv[3], argv[1]);
        return 1;
    }
    return 0;
}
