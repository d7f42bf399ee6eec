#include "scenes/wave_scroller.h"

#include <cstring>

#include "assets/text.h"
#include "data/scroll_text.h"
#include "data/text_rules.h"
#include "pc/runtime.h"
#include "scenes/scroller_setup.h"
#include "toolkit/draw.h"
#include "toolkit/keyboard.h"
#include "toolkit/show_state.h"
#include "toolkit/vga_ops.h"

int16_t wave_x[WAVE_TABLE_SIZE];
uint16_t wave_step[WAVE_TABLE_SIZE];

namespace {

constexpr uint16_t BAND_START_RUN = 12960; // byte 51840: row 162 of the memory
constexpr uint8_t UNDERSCORE_GLYPH = 51;   // the run separator
constexpr int LOGO_TOP = 90;
constexpr int SLICE_WIDTH = 240;
constexpr uint8_t BAR_FIRST_ENTRY = 2; // the bars recolour DAC entries 2 to 65
constexpr uint16_t BAR_BYTES = 192;

// The scroll text as glyph indexes, converted when the scene starts.
char scroll_glyphs[TEXT_MAX_SCROLL + 1];

// Scene state.
uint16_t text_last;
uint16_t text_pos;
uint16_t band_start;
uint16_t bar_pos;
uint16_t wave_phase_x;
uint16_t wave_phase_y;
uint16_t wave_tick;

// Screen offset of logo slice k for the phases in force.
void slice_offsets(uint16_t offsets[16]) {
    charge_work(WORK_SLICE_OFFSET, 16);
    uint16_t r = wave_step[wave_phase_y];
    for (int k = 0; k < 16; k++) {
        offsets[k] = static_cast<uint16_t>((LOGO_TOP + r) * 320 + wave_x[wave_phase_x + k]);
        r = static_cast<uint16_t>(r + wave_step[wave_phase_y + k + 2]);
    }
}

// One frame of the scene: palette window, band position, logo, one glyph column.
void frame(uint16_t column) {
    bar_pos = static_cast<uint16_t>(bar_pos - 2);
    if (bar_pos == 0) bar_pos = 900;
    wait_retrace();
    set_dac_block(BAR_FIRST_ENTRY, bar_table + bar_pos * 3, BAR_BYTES);
    set_start_address(band_start);

    uint8_t* scr = screen();
    uint16_t at[16];
    slice_offsets(at);
    for (int k = 0; k < 16; k++) far_memset(scr + at[k], 0, SLICE_WIDTH);
    if (++wave_tick == 3) {
        wave_tick = 0;
        wave_phase_y = wave_phase_y == 0 ? 359 : static_cast<uint16_t>(wave_phase_y - 1);
        wave_phase_x = static_cast<uint16_t>(wave_phase_x + 18);
        if (wave_phase_x > 359) wave_phase_x = static_cast<uint16_t>(wave_phase_x - 360);
    }
    slice_offsets(at);
    const uint8_t* logo = far_pointer(logo_strip);
    for (int k = 0; k < 16; k++) far_memcpy(scr + at[k], logo + 40 + 320 * k, SLICE_WIDTH);

    if (sync_to_retrace == 1) { // wait until the beam has left the band
        wait_no_retrace();
        for (int line = 0; line < 65; line++) {
            wait_line_visible();
            wait_line_blanked();
        }
    }
    scroll_column(316, 1, static_cast<uint8_t>(scroll_glyphs[text_pos]),
                  static_cast<int16_t>(column), font_buffer, band_start);
    uint16_t band = static_cast<uint16_t>(4 * band_start);
    for (int i = 0; i < 4; i++) {
        scr[static_cast<uint16_t>(band + i)] = 0;
        scr[static_cast<uint16_t>(band + 316 + i)] = 0;
    }
    band_start = static_cast<uint16_t>(band_start + 1);
}

void next_char() {
    text_pos = static_cast<uint16_t>(text_pos + 1);
    if (text_pos == text_last) text_pos = 0;
}

} // namespace

void build_wave_tables() {
    int16_t counter = 0, direction = 1;
    for (int i = 0; i < 360; i++) {
        wave_step[i] = wave_step[i + 360] = static_cast<uint16_t>(counter);
        counter = static_cast<int16_t>(counter + direction);
        if (counter > 6 || counter < 1) direction = static_cast<int16_t>(-direction);
        int16_t x = static_cast<int16_t>(sine(static_cast<int16_t>(i)) / 3300 + 40);
        wave_x[i] = wave_x[i + 360] = x;
    }
}

void wave_scroller() {
    std::memcpy(scroll_glyphs, scroll_text, static_cast<size_t>(scroll_text_length) + 1);
    text_last = static_cast<uint16_t>(std::strlen(scroll_glyphs) - 1);
    text_to_glyphs(scroll_glyphs);
    text_pos = 0xFFFF;
    band_start = BAND_START_RUN;
    bar_pos = 900;
    wave_phase_x = 0;
    wave_phase_y = 359;
    wave_tick = 0;
    while (scan_latch != SCAN_ESC) {
        next_char();
        if (static_cast<uint8_t>(scroll_glyphs[text_pos]) == UNDERSCORE_GLYPH) {
            band_start = BAND_START_RUN;
            next_char();
        }
        for (uint16_t column = 0; column < 32; column += 4) frame(column);
    }
}
