#include "driver/show.h"

#include "blaster/sb_detect.h"
#include "driver/setup_dialogue.h"
#include "driver/shutdown.h"
#include "pc/runtime.h"
#include "scenes/dialogue_scene.h"
#include "scenes/wave_scroller.h"
#include "toolkit/keyboard.h"
#include "toolkit/vga_ops.h"

FarPtr saved_keyboard_vector = {0, 0};
uint8_t text_colours[45];

namespace {

// The data a freshly loaded program starts with (the run may be repeated in one process).
void reset_program_data() {
    sound_device = SOUND_NONE;
    out_port = 0;
    sync_to_retrace = 0;
    for (char& c : port_entry) c = 0;
    sb_irq = 0;
    scan_latch = 0;
    saved_keyboard_vector = FarPtr{0, 0};
    for (uint8_t& c : text_colours) c = 0;
}

// Second-scene set-up: the display for the dialogue and its saved text colours.
void second_scene_setup() {
    screen_off();
    set_start_address(0);
    set_line_compare(399);
    outportb(0x3C7, 240);
    for (uint8_t& c : text_colours) c = inportb(0x3C9);
    screen_on();
}

} // namespace

void drain_keys() {
    while (key_waiting()) read_key();
}

void run_show() {
    setup_dialogue();

    saved_keyboard_vector = dos_get_vector(0x09);
    dos_set_vector(0x09, code_address(keyboard_handler, "keyboard_handler"));
    wave_scroller();
    dos_set_vector(0x09, saved_keyboard_vector);

    drain_keys();
    second_scene_setup();
    dialogue_scene();
    shutdown_show();
}

void show_main() {
    reset_program_data();
    run_show();
}
