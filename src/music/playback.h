// Timer-driven playback for the PC speaker and the D/A converter: a handler on vector 8,
// at the timer rate nearest MIX_RATE (8402.7 per second), sends one pre-mixed byte per
// interrupt, pattern after pattern in the order of order_table, for ever.
//
//   port  use here
//   40h   channel 0 count: the interrupt rate (low byte, then high byte)
//   42h   channel 2 count: the speaker's pulse length, 1 to 128 clocks
//   43h   00h latch channel 0 (mode and access unchanged); 90h, A0h channel 2 mode 0
//   61h   bits 0 and 1: timer 2 gate and speaker data
//   20h   20h, non-specific end of interrupt
// (named in toolkit/hw_ports.h)
#pragma once
#include <cstdint>

constexpr int32_t PIT_CLOCK = 1193180; // the timer's input clock as divisors count it

extern uint16_t play_pos;     // offset of the next byte in the playing pattern's window
extern uint16_t play_order;   // index in order_table of the playing pattern
extern uint16_t play_pattern; // order_table[play_order]

// Sets timer channel 0 to `rate` (not 0) interrupts per second: divisor PIT_CLOCK / rate,
// low 16 bits, to port 40h, then a latch command. Called at playback start and after
// the second scene's loading; does not wait.
void set_timer_rate(uint16_t rate);
// Gives the timer back its slowest rate, divisor 65535. Called by the show driver when
// it takes vector 8 back; does not wait.
void reset_timer_rate();
// Turns on the speaker's gate and data bits and puts channel 2 into one-shot mode for
// the pulses. Called before speaker_tick_handler is installed; does not wait.
void speaker_gate_on();
// Turns the speaker's gate and data bits off again. Called by the shutdown.
void speaker_gate_off();
// The play state at the first order entry: play_pos 0, play_order 0, its pattern.
// Called by the loading just before playback starts.
void play_from_start();
// Moves the play state to the next order entry, back to the first after the last.
// Called by the playback handlers at the end of each pattern.
void advance_order();
// Vector 8 with the D/A converter: the next byte to out_port.
void dac_tick_handler();
// Vector 8 with the speaker: the next byte as a pulse of (byte / 2) + 1 timer clocks.
void speaker_tick_handler();
// The play state as at program start. Called by reset_music_data.
void reset_play_state();
