#include "driver/show.h"

#include <cstring>

#include "assets/font.h"
#include "assets/picture.h"
#include "blaster/sb_detect.h"
#include "driver/setup_dialogue.h"
#include "driver/shutdown.h"
#include "music/orchestration.h"
#include "music/playback.h"
#include "music/premix.h"
#include "pc/runtime.h"
#include "scenes/closing_wipe.h"
#include "scenes/dialogue_scene.h"
#include "scenes/fade.h"
#include "scenes/scroller_setup.h"
#include "scenes/wave_scroller.h"
#include "toolkit/keyboard.h"
#include "toolkit/random.h"
#include "toolkit/vga_ops.h"

FarPtr saved_keyboard_vector = {0, 0};
uint8_t text_colours[45];

namespace {
constexpr uint16_t FONT_READ_BLOCK = 18000; // the scroll font's read block without sound
} // namespace

void reset_program_data() {
    sound_device = SOUND_NONE;
    out_port = 0;
    sync_to_retrace = 0;
    std::memset(port_entry, 0, sizeof port_entry);
    reset_blaster_data();
    scan_latch = 0;
    saved_keyboard_vector = FarPtr{0, 0};
    std::memset(text_colours, 0, sizeof text_colours);
    std::memset(bar_table, 0, sizeof bar_table);
    std::memset(fade_palette, 0, sizeof fade_palette);
    logo_strip = FarPtr{0, 0};
    font_buffer = FarPtr{0, 0};
    font_read_buffer = FarPtr{0, 0};
    font_read_buffer_size = 0;
    dialogue_pause = 3;
    dialogue_index = -1;
    reset_random();
    reset_music_data();
}

namespace {

// Loading without sound: the scroll font's read block, then the first scene's set-up.
void load_without_sound() {
    uint16_t seg = dos_allocate((FONT_READ_BLOCK + 15) / 16);
    if (!seg) { // the same ending as the set-up's other memory failure
        dos_write_text("Muisti loppu! (If you know Finnish)\n");
        dos_exit(0);
    }
    font_read_buffer = FarPtr{seg, 0};
    font_read_buffer_size = FONT_READ_BLOCK;
    scroller_setup();
}

// Puts back the vertical blanking of the BIOS mode 13h (start 196h, end B9h), so that
// no speaker's row of the dialogue scene falls into the first scene's blanked band.
void restore_vblank() {
    outportb(0x3D4, 0x15);
    outportb(0x3D5, 0x96);
    outportb(0x3D4, 0x07);
    outportb(0x3D5, inportb(0x3D5) | 0x08);
    outportb(0x3D4, 0x09);
    outportb(0x3D5, inportb(0x3D5) & ~0x20);
    outportb(0x3D4, 0x16);
    outportb(0x3D5, 0xB9);
}

// Whether the tune plays from the timer, whose rate and vector the loading between the
// scenes takes back (an empty song never took them).
bool timer_playback() {
    return playback_started && (sound_device == SOUND_DAC || sound_device == SOUND_SPEAKER);
}

// The tune stops where it is: the system's timer handler back at its own rate, with
// interrupts off until the tune resumes. Called by second_scene_setup.
void pause_timer_playback() {
    disable();
    reset_timer_rate();
    dos_set_vector(0x08, saved_sound_vector);
}

// The tune goes on from the byte where it stopped. Called by second_scene_setup.
void resume_timer_playback() {
    enable();
    set_timer_rate(MIX_RATE);
    if (sound_device == SOUND_DAC) {
        dos_set_vector(0x08, code_address(dac_tick_handler, "dac_tick_handler"));
    } else {
        speaker_gate_on();
        dos_set_vector(0x08, code_address(speaker_tick_handler, "speaker_tick_handler"));
    }
}

// Second-scene set-up: the dialogue picture and font, the saved text colours.
void second_scene_setup() {
    screen_off();
    set_start_address(0);
    set_line_compare(399);
    restore_vblank();
    bool paused = timer_playback();
    if (paused) pause_timer_playback();
    load_picture("quillf.004");
    load_font("quillf.003", font_buffer);
    if (paused) resume_timer_playback();
    outportb(0x3C7, 240);
    for (uint8_t& c : text_colours) c = inportb(0x3C9);
    screen_on();
}

} // namespace

void drain_keys() {
    while (key_waiting()) read_key();
}

void run_show() {
    build_wave_tables();
    setup_dialogue();
    // An empty song plays nothing: the show then runs as without sound.
    if (sound_device == SOUND_NONE || load_module() != 0) load_without_sound();

    saved_keyboard_vector = dos_get_vector(0x09);
    dos_set_vector(0x09, code_address(keyboard_handler, "keyboard_handler"));
    wave_scroller();
    dos_set_vector(0x09, saved_keyboard_vector);

    fade_out_flicker();
    drain_keys();
    second_scene_setup();
    dialogue_scene();
    closing_wipe();
    shutdown_show();
}

void show_main() {
    reset_program_data();
    run_show();
}
