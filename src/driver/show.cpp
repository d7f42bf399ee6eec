#include "driver/show.h"

#include <cstring>

#include "assets/font.h"
#include "assets/picture.h"
#include "blaster/sb_detect.h"
#include "driver/loading.h"
#include "driver/setup_dialogue.h"
#include "driver/shutdown.h"
#include "music/orchestration.h"
#include "music/playback.h"
#include "music/premix.h"
#include "pc/runtime.h"
#include "scenes/closing_wipe.h"
#include "scenes/dialogue_scene.h"
#include "scenes/fade.h"
#include "scenes/scene_data.h"
#include "scenes/scroller_setup.h"
#include "scenes/wave_scroller.h"
#include "toolkit/hw_ports.h"
#include "toolkit/keyboard.h"
#include "toolkit/show_state.h"
#include "toolkit/vga_ops.h"

FarPtr saved_keyboard_vector = {0, 0};

void reset_driver_data() {
    std::memset(port_entry, 0, sizeof port_entry);
    saved_keyboard_vector = FarPtr{0, 0};
    playback_started = 0;
}

void reset_program_data() {
    reset_toolkit_data();
    reset_assets_data();
    reset_scene_data();
    reset_music_data();
    reset_blaster_data();
    reset_driver_data();
}

namespace {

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
    dos_set_vector(TIMER_VECTOR, saved_sound_vector);
}

// The tune goes on from the byte where it stopped. Called by second_scene_setup.
void resume_timer_playback() {
    enable();
    set_timer_rate(MIX_RATE);
    if (sound_device == SOUND_DAC) {
        dos_set_vector(TIMER_VECTOR, code_address(dac_tick_handler, "dac_tick_handler"));
    } else {
        speaker_gate_on();
        dos_set_vector(TIMER_VECTOR, code_address(speaker_tick_handler, "speaker_tick_handler"));
    }
}

// Second-scene set-up: the dialogue picture and font, the saved text colours. The
// vertical blanking goes back to the BIOS values, so that no speaker's row of the
// dialogue scene falls into the first scene's blanked band.
void second_scene_setup() {
    screen_off();
    set_start_address(0);
    set_line_compare(399);
    restore_bios_vblank();
    bool paused = timer_playback();
    if (paused) pause_timer_playback();
    load_picture("quillf.004");
    load_font("quillf.003", font_buffer);
    if (paused) resume_timer_playback();
    read_dac_block(TEXT_FIRST_ENTRY, text_colours, TEXT_COLOUR_BYTES);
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

    saved_keyboard_vector = dos_get_vector(KEYBOARD_VECTOR);
    dos_set_vector(KEYBOARD_VECTOR, code_address(keyboard_handler, "keyboard_handler"));
    wave_scroller();
    dos_set_vector(KEYBOARD_VECTOR, saved_keyboard_vector);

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
