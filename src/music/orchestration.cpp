#include "music/orchestration.h"

#include <cstring>

#include "assets/font.h"
#include "blaster/sb_detect.h"
#include "blaster/sb_playback.h"
#include "driver/setup_dialogue.h"
#include "music/playback.h"
#include "music/premix.h"
#include "pc/runtime.h"
#include "scenes/scroller_setup.h"
#include "toolkit/keyboard.h"

uint16_t premix_block = 0;
uint16_t premix_seg[MAX_PATTERNS];
uint16_t premix_len[MAX_PATTERNS];
FarPtr saved_sound_vector = {0, 0};
uint16_t playback_started = 0;

namespace {

constexpr uint8_t TIMER_VECTOR = 8;
constexpr int PATTERNS_AFTER_START = 3; // rendered while the tune already plays

// The vector the chosen device plays from: the timer, or the card's line.
uint8_t sound_vector() {
    return sound_device == SOUND_BLASTER ? static_cast<uint8_t>(sb_irq + 8) : TIMER_VECTOR;
}

// Renders pattern k, records its length with one store, gives back its raw block.
void render(int k) {
    premix_pattern(static_cast<uint16_t>(k));
    premix_len[k] = premix_count;
    dos_free(pattern_data[k].seg);
    pattern_data[k] = FarPtr{0, 0};
}

} // namespace

FarPtr normalize_address(uint16_t segment, uint16_t offset) {
    return FarPtr{static_cast<uint16_t>(segment + (offset >> 4)),
                  static_cast<uint16_t>(offset & 0x0F)};
}

uint16_t align_window(FarPtr address) {
    FarPtr n = normalize_address(address.seg, address.off);
    uint32_t seg = (n.seg & 0xF000u) + WINDOW_PARAGRAPHS;
    return seg > LAST_WINDOW_SEG ? 0 : static_cast<uint16_t>(seg);
}

// The block is one window larger than the windows it holds, so that they still fit
// once its start is moved up to the next 64 KB boundary.
void reserve_premix_windows() {
    uint16_t windows = pattern_count > FONT_WINDOW + 1 ? pattern_count : FONT_WINDOW + 1;
    premix_block = dos_allocate(static_cast<uint16_t>((windows + 1) * WINDOW_PARAGRAPHS));
    uint16_t first = premix_block ? align_window(FarPtr{premix_block, 0}) : 0;
    if (!first) {
        dos_write_text("Out of memory!\n");
        dos_exit(0);
    }
    for (uint16_t k = 0; k < windows; k++) {
        premix_seg[k] = static_cast<uint16_t>(first + k * WINDOW_PARAGRAPHS);
    }
    font_read_buffer = FarPtr{premix_seg[FONT_WINDOW], 0};
    font_read_buffer_size = FONT_READ_BYTES;
}

// All but the last three patterns render before the tune starts, the scroller set-up
// right after pattern 1. With fewer than five patterns the set-up runs just before the
// tune starts instead, which is still before window 3 is rendered, and every pattern
// renders once: those the first phase leaves go after the start.
int16_t load_module() {
    read_module_header();
    reserve_premix_windows();
    read_module_body();
    if (song_length == 0) return -1;

    saved_sound_vector = dos_get_vector(sound_vector());
    int before_start = pattern_count - PATTERNS_AFTER_START;
    bool setup_done = false;
    for (int k = 0; k < before_start; k++) {
        render(k);
        if (k == 1) {
            scroller_setup();
            setup_done = true;
        }
    }
    if (!setup_done) scroller_setup();

    play_pos = 0;
    play_order = 0;
    play_pattern = order_table[0];
    start_playback();
    for (int k = before_start > 0 ? before_start : 0; k < pattern_count; k++) render(k);
    free_samples();
    return 0;
}

void start_playback() {
    switch (sound_device) {
    case SOUND_SPEAKER:
        speaker_gate_on();
        dos_set_vector(TIMER_VECTOR, code_address(speaker_tick_handler, "speaker_tick_handler"));
        set_timer_rate(MIX_RATE);
        playback_started = 1;
        break;
    case SOUND_DAC:
        dos_set_vector(TIMER_VECTOR, code_address(dac_tick_handler, "dac_tick_handler"));
        set_timer_rate(MIX_RATE);
        playback_started = 1;
        break;
    case SOUND_BLASTER:
        // speaker on, the first block, the line's mask noted and opened, then the handler
        dsp_wait();
        outportb(static_cast<uint16_t>(out_port + DSP_WRITE), 0xD1);
        sb_start_block();
        sb_irq_was_masked = inportb(0x21) & (1u << sb_irq) ? 1 : 0;
        set_irq_enabled(sb_irq, 1);
        dos_set_vector(sound_vector(), code_address(sb_block_done, "sb_block_done"));
        playback_started = 1;
        break;
    default:
        break;
    }
}

void reset_music_data() {
    reset_module_data();
    reset_play_state();
    premix_block = 0;
    std::memset(premix_seg, 0, sizeof premix_seg);
    std::memset(premix_len, 0, sizeof premix_len);
    saved_sound_vector = FarPtr{0, 0};
    playback_started = 0;
    premix_count = 0;
    tune_speed = START_SPEED;
}
