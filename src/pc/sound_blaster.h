// The Sound Blaster's digital sound processor (DSP) of the first generation (version
// 1.05): reset, command and data bytes, 8-bit output, single-cycle DMA output with an
// interrupt at the end of each block.
//
//   port       r/w  register
//   base + 06h w    reset: 1 holds the DSP in reset, the following 0 lets it start; it
//                   then puts AAh into its read buffer DSP_RESET_REPLY_PS later
//   base + 0Ah r    read data: the oldest byte of the read buffer (the last one again
//                   when the buffer is empty)
//   base + 0Ch w    command and data bytes
//   base + 0Ch r    write-buffer status: bit 7 = 1 while the DSP is still taking the last
//                   byte (DSP_WRITE_BUSY_PS after each write), bits 0-6 read 1
//   base + 0Eh r    read-buffer status: bit 7 = 1 while a byte waits at base + 0Ah, bits
//                   0-6 read 1; the read acknowledges the DSP's interrupt (the line falls)
//   other ports of base + 00h to 0Fh read FFh and ignore writes
//
//   command  bytes after it      effect
//   10h      sample              direct output: the byte is the level from now on
//   14h      length - 1, lo, hi  8-bit single-cycle DMA output of length bytes; clears an
//                                interrupt still pending; interrupt at the end
//   40h      time constant       output rate 1000000 / (256 - time constant) samples per s
//   D0h      -                   halt DMA output        D4h  -  continue DMA output
//   D1h      -                   speaker on             D3h  -  speaker off
//   E1h      -                   version: 01h, 05h into the read buffer
//   other    by the command      the argument bytes are taken and ignored; a byte that is
//                                no command of the DSP is ignored alone
//
// DMA output: sample n of a block starts n sample periods after the command's last byte
// (the period is that of the time constant in force when the block starts, in whole
// microseconds). At the start of each sample the DSP asks the DMA controller for a byte
// through the read hook it was wired with; the byte is the output level for one sample
// period. A request the controller does not serve (its channel masked) stalls the
// block until the board reports a change of the controller (sound_blaster_dma_changed); the block
// then goes on from that moment. When the last sample's period ends the DSP raises its
// interrupt request. Between blocks the output holds the last byte, as the DSP's
// converter latch does.
//
// The level reaches the stream (pc/audio) as unsigned 8-bit: 80h is the rest level. With
// the speaker off (power-on, D3h, reset) the stream hears the rest level; the output
// itself goes on, DMA and interrupts included.
//
// The DSP is brought up to date (sound_blaster_catch_up) by the board before every access to its
// ports or the DMA controller's, at its own events and before the stream is taken; bytes
// are read from memory then, as memory stands at that moment.
//
// Timing figures are this model's choices, not measurements: the answer 20 us after the
// reset (programming guides of the period tell software to allow up to 100 us) and 3 us
// of busy per byte (software polls bit 7 before each byte, so any figure works).
//
// Not modelled: recording (20h, 24h give no data), ADPCM (16h, 17h, 74h-77h), silence
// blocks (80h), MIDI (30h-38h), the version 2 commands (auto-initialised DMA, high-speed
// modes, D8h, E0h, E2h, E4h, F2h), the FM chip and C/MS, the output's low-pass
// filter, the DSP's own processing time per sample.
#pragma once
#include <cstdint>

#include "pc/audio.h"
#include "pc/clock.h"
#include "pc/irq_line.h"

constexpr Time DSP_RESET_REPLY_PS = 20 * PS_PER_US;
constexpr Time DSP_WRITE_BUSY_PS = 3 * PS_PER_US;
constexpr uint8_t DSP_RESET_ANSWER = 0xAA;
constexpr uint8_t DSP_LEVEL_REST = 0x80;
constexpr int DSP_READ_BUFFER = 4;

// The DMA controller's answer to one request: false when it does not serve it.
using DspDmaRead = bool (*)(void* ctx, uint8_t* byte);

enum DspOutput : uint8_t {
    DSP_IDLE,    // no DMA block
    DSP_PLAYING, // a block is being played
    DSP_STALLED, // a block waits for the DMA controller
    DSP_HALTED,  // a block halted by D0h
};

struct SoundBlaster {
    // wiring
    DspDmaRead dma_read; // asks the DMA channel for the next byte
    void* dma_ctx;
    IrqLine irq; // the DSP's interrupt request output

    bool reset_held;                      // base + 06h: 1 written, 0 not yet
    Time reply_due;                       // the reset's AAh arrives then; TIME_NEVER when none
    uint8_t read_buffer[DSP_READ_BUFFER]; // read data waiting, oldest first
    int read_count;                       // bytes in read_buffer
    uint8_t read_latch;                   // base + 0Ah when the buffer is empty: the last byte read
    Time busy_until;                      // base + 0Ch bit 7 is 1 before then
    uint8_t command;                      // the command whose argument bytes are being taken
    int args_wanted;                      // argument bytes the command takes; 0 between commands
    int args_got;                         // of which taken so far
    uint8_t args[2];                      // the first two of them
    uint8_t time_constant;                // from 40h
    bool speaker;                         // D1h on, D3h off
    uint8_t level;                        // the converter's latch: the byte being output

    DspOutput state;    // DMA output
    uint32_t length;    // bytes in the block
    uint32_t done;      // bytes taken from the DMA controller so far
    uint32_t period_us; // sample period of the block: 256 - time constant
    Time run_start;     // sample run_first starts then (the block's start, or its
    uint32_t run_first; //   resumption after a stall or a halt)
};

// Wiring: the DMA read hook and the interrupt line (low from here).
void sound_blaster_wire(SoundBlaster& s, DspDmaRead dma_read, void* ctx, IrqLine irq);
// Power-on: speaker off, level at rest, interrupt line low, nothing pending; keeps the
// wiring.
void sound_blaster_reset(SoundBlaster& s, Time now);
// Plays on up to now: DMA bytes, the stream's level, the block's end and its interrupt,
// the reset's answer.
void sound_blaster_catch_up(SoundBlaster& s, Audio& a, Time now);
// Port access at base + offset (0 to 0Fh); the DSP is up to date at now.
uint8_t sound_blaster_read(SoundBlaster& s, Time now, uint16_t offset);
void sound_blaster_write(SoundBlaster& s, Audio& a, Time now, uint16_t offset, uint8_t v);
// The answer to a reset that has just ended is lost: the board's fault injection for a
// card that does not answer.
void sound_blaster_drop_reply(SoundBlaster& s);
// The DMA controller was written: a stalled block asks again from now.
void sound_blaster_dma_changed(SoundBlaster& s, Time now);
// The next moment at which the DSP changes something visible without being accessed
// (a block's end, the reset's answer); TIME_NEVER when none.
Time sound_blaster_next_event(const SoundBlaster& s);
// The earliest time after t at which a read at base + offset may give another value in
// the bits of mask, as long as nothing is written and no event of the DSP comes in
// between: the end of the write-busy time for 0Ch, t itself while read data waits at 0Ah.
Time sound_blaster_next_change(const SoundBlaster& s, Time t, uint16_t offset, uint8_t mask);
// The time at which bit 7 of base + 0Ch next changes when read at now; now when it is
// not busy.
inline Time sound_blaster_write_ready(const SoundBlaster& s, Time now) {
    return s.busy_until > now ? s.busy_until : now;
}
