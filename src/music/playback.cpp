#include "music/playback.h"

#include "music/module.h"
#include "music/orchestration.h"
#include "pc/runtime.h"
#include "toolkit/hw_ports.h"
#include "toolkit/keyboard.h"
#include "toolkit/show_state.h"

uint16_t play_pos = 0;
uint16_t play_order = 0;
uint16_t play_pattern = 0;

namespace {

// The byte at play_pos of the playing window; then the position moves on, and at the
// recorded length (compared after the 16-bit increment, so a length of 0 plays the
// whole 65536 bytes) the next pattern in order begins.
uint8_t next_byte() {
    uint8_t b = far_byte(premix_seg[play_pattern], play_pos);
    play_pos++;
    if (play_pos == premix_len[play_pattern]) {
        play_pos = 0;
        advance_order();
    }
    return b;
}

} // namespace

void set_timer_rate(uint16_t rate) {
    uint16_t divisor = static_cast<uint16_t>(PIT_CLOCK / rate);
    outportb(PIT_CHANNEL0, static_cast<uint8_t>(divisor & 0xFF));
    outportb(PIT_CHANNEL0, static_cast<uint8_t>(divisor >> 8));
    outportb(PIT_CONTROL, PIT_LATCH_CHANNEL0);
}

void reset_timer_rate() {
    outportb(PIT_CHANNEL0, 0xFF);
    outportb(PIT_CHANNEL0, 0xFF);
    outportb(PIT_CONTROL, PIT_LATCH_CHANNEL0);
}

void speaker_gate_on() {
    outportb(SYSTEM_PORT, static_cast<uint8_t>(inportb(SYSTEM_PORT) | SPEAKER_BITS));
    outportb(PIT_CONTROL, PIT_CHANNEL2_HIGH_MODE0);
    outportb(PIT_CHANNEL2, 0x00);
}

void speaker_gate_off() {
    outportb(SYSTEM_PORT, static_cast<uint8_t>(inportb(SYSTEM_PORT) & ~SPEAKER_BITS));
}

void play_from_start() {
    play_pos = 0;
    play_order = 0;
    play_pattern = order_table[0];
}

void advance_order() {
    play_order++;
    if (play_order == song_length) play_order = 0;
    play_pattern = order_table[play_order];
}

void dac_tick_handler() {
    outportb(out_port, next_byte());
    end_of_interrupt();
}

// The control word drops channel 2's output; it rises again after the count, so each
// timer period carries a low pulse as long as the sample value.
void speaker_tick_handler() {
    outportb(PIT_CONTROL, PIT_CHANNEL2_LOW_MODE0);
    outportb(PIT_CHANNEL2, static_cast<uint8_t>(next_byte() / 2 + 1));
    end_of_interrupt();
}

void reset_play_state() {
    play_pos = 0;
    play_order = 0;
    play_pattern = 0;
}
