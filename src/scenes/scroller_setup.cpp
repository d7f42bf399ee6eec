#include "scenes/scroller_setup.h"

#include <cstring>

#include "assets/font.h"
#include "assets/picture.h"
#include "pc/runtime.h"
#include "toolkit/draw.h"
#include "toolkit/vga_ops.h"

uint8_t bar_table[BAR_TABLE_ENTRIES * 3];
FarPtr logo_strip = {0, 0};
FarPtr font_buffer = {0, 0};

namespace {

const char* const MSG_NO_PICTURE = "Du har inte tillr\x84"
                                   "ckligt minne! (Or sth like that)\n";
const char* const MSG_NO_MEMORY = "Muisti loppu! (If you know Finnish)\n";
const char* const MSG_NO_FONT = "Missing file!\n";

[[noreturn]] void fail(const char* message) {
    set_text_mode();
    dos_write_text(message);
    dos_exit(0);
}

uint16_t paragraphs(uint32_t bytes) {
    return static_cast<uint16_t>((bytes + 15) / 16);
}

void set_bar(int entry, uint8_t r, uint8_t g, uint8_t b) {
    bar_table[entry * 3] = r;
    bar_table[entry * 3 + 1] = g;
    bar_table[entry * 3 + 2] = b;
}

} // namespace

void scroller_setup() {
    set_graphics_mode();
    // The mode set leaves the CRTC write protection on, which would keep the clearing of
    // CRTC 07h bit 3 below from taking effect and move the blanked band down to 388.
    set_crtc_protect(0);
    set_max_scan_line(1);
    set_line_compare(64);
    set_vblank_start(132);
    set_vblank_end(2);
    set_start_address(BAND_START_SETUP);
    screen_off();
    if (load_picture("quillf.001") != 0) fail(MSG_NO_PICTURE);
    set_dac_color(255, 50, 50, 60);
    for (int i = 0; i < 100; i++) {
        set_dac_color(static_cast<uint16_t>(i + 1), 0, 0, 0);
        set_bar(i, 0, 0, 0);
        set_bar(i + 300, 0, 0, 0);
    }
    uint16_t seg = dos_allocate(paragraphs(LOGO_STRIP_BYTES));
    if (!seg) fail(MSG_NO_MEMORY);
    logo_strip = FarPtr{seg, 0};
    uint8_t* scr = screen();
    far_memcpy(far_pointer(logo_strip), scr + 32000, LOGO_STRIP_BYTES);
    far_memset(scr + 32000, 0, 10560);
    screen_on();
    for (int i = 0; i < 200; i++) {
        int d = i - 100;
        uint8_t v = static_cast<uint8_t>(50 - (d < 0 ? -d : d) / 2);
        set_bar(100 + i, v, v, v);
        set_bar(300 + i, v, 0, 0);
        set_bar(500 + i, 0, v, 0);
        set_bar(700 + i, 0, 0, v);
    }
    for (int row = 0; row < 192; row++) {
        uint8_t colour = static_cast<uint8_t>(32 + row % 16 + 4 * (row / 16));
        uint8_t* p = scr + row * 320;
        for (int x = 0; x < 320; x++) {
            if (p[x] == 255) p[x] = colour;
        }
    }
    uint16_t font_seg = dos_allocate(paragraphs(font_image_size(32)));
    if (!font_seg) fail(MSG_NO_MEMORY);
    font_buffer = FarPtr{font_seg, 0};
    if (load_font_shared("quillf.002", font_buffer) != 0) fail(MSG_NO_FONT);
}
