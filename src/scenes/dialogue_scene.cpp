#include "scenes/dialogue_scene.h"

#include <cstring>

#include "assets/text.h"
#include "data/dialogue_lines.h"
#include "pc/runtime.h"
#include "scenes/fade.h"
#include "scenes/scroller_setup.h"
#include "toolkit/draw.h"
#include "toolkit/keyboard.h"
#include "toolkit/show_state.h"
#include "toolkit/vga_ops.h"

uint16_t dialogue_pause = 3;
int16_t dialogue_index = -1;

namespace {

struct SpeakerRow {
    char letter; // speaker letter at the start of a line
    int16_t row; // first of the 9 rows the line uses
};

const SpeakerRow SPEAKER_ROWS[] = {
    {'Q', 56}, {'P', 88}, {'Z', 120}, {'X', 152}, {'Y', 184},
};

constexpr uint16_t FRAMES_PER_PAUSE_STEP = 70;

} // namespace

int16_t speaker_row(char letter) {
    for (const SpeakerRow& s : SPEAKER_ROWS) {
        if (s.letter == letter) return s.row;
    }
    return -1;
}

void dialogue_scene() {
    bool running = true;
    int16_t row = SPEAKER_ROWS[0].row;
    dialogue_index = -1;
    while (running) {
        while (key_waiting()) {
            switch (read_key()) {
            case KEY_ESC:
                running = false;
                break;
            case '+':
                if (dialogue_pause > 0) dialogue_pause--;
                break;
            case '-':
                if (dialogue_pause < 4) dialogue_pause++;
                break;
            default:
                break;
            }
        }
        dialogue_index = static_cast<int16_t>(dialogue_index + 1);
        if (dialogue_index == dialogue_line_count) dialogue_index = 0;
        const char* line = dialogue_lines[dialogue_index];
        int16_t r = speaker_row(line[0]);
        if (r >= 0) row = r;
        reveal_line(8, static_cast<int16_t>(row + 1), line + 2, font_buffer);
        for (uint16_t i = 0; i < dialogue_pause * FRAMES_PER_PAUSE_STEP; i++) wait_retrace();
        std::memcpy(fade_palette, text_colours, sizeof text_colours);
        for (int step = 0; step < 64; step++) {
            wait_retrace();
            for (int i = 0; i < TEXT_COLOUR_BYTES; i++) {
                if (fade_palette[i] != 0) fade_palette[i]--;
            }
            set_dac_block(TEXT_FIRST_ENTRY, fade_palette, TEXT_COLOUR_BYTES);
        }
        far_memset(screen() + row * 320, 0, 2880);
        wait_retrace();
        set_dac_block(TEXT_FIRST_ENTRY, text_colours, TEXT_COLOUR_BYTES);
    }
}
