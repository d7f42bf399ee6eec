#include "driver/loading.h"

#include "assets/font.h"
#include "blaster/sb_detect.h"
#include "blaster/sb_playback.h"
#include "music/module.h"
#include "music/orchestration.h"
#include "music/playback.h"
#include "music/premix.h"
#include "pc/runtime.h"
#include "scenes/scroller_setup.h"
#include "toolkit/hw_ports.h"
#include "toolkit/show_state.h"

uint16_t playback_started = 0;

namespace {

constexpr int PATTERNS_AFTER_START = 3;     // rendered while the tune already plays
constexpr uint16_t FONT_READ_BLOCK = 18000; // the scroll font's read block without sound

// The vector the chosen device plays from: the timer, or the card's line.
uint8_t sound_vector() {
    return sound_device == SOUND_BLASTER ? static_cast<uint8_t>(IRQ_VECTOR_BASE + sb_irq)
                                         : TIMER_VECTOR;
}

// The first scene's set-up, with the module file (left open by the loader) closed first.
void first_scene_setup() {
    close_module_file();
    scroller_setup();
}

} // namespace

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
        render_pattern(static_cast<uint16_t>(k));
        if (k == 1) {
            first_scene_setup();
            setup_done = true;
        }
    }
    if (!setup_done) first_scene_setup();

    play_from_start();
    start_playback();
    for (int k = before_start > 0 ? before_start : 0; k < pattern_count; k++) {
        render_pattern(static_cast<uint16_t>(k));
    }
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
        sb_start_playback();
        playback_started = 1;
        break;
    default:
        break;
    }
}

void load_without_sound() {
    uint16_t seg = dos_allocate((FONT_READ_BLOCK + 15) / 16);
    if (!seg) { // the same ending as the set-up's other memory failure
        dos_write_text("Muisti loppu! (If you know Finnish)\n");
        dos_exit(0);
    }
    font_read_buffer = FarPtr{seg, 0};
    font_read_buffer_size = FONT_READ_BLOCK;
    first_scene_setup();
}
