// Playing the tune on the Sound Blaster, one pattern's pre-mixed window per 8-bit
// single-cycle DMA block on channel 1; the card's interrupt at the end of each block
// starts the next pattern's block. Also the DSP and DMA primitives of the detection.
//
//   port       use here
//   base + 0Ch r: bit 7 = 1 while the DSP cannot take a byte; w: command and data bytes
//   base + 0Eh r: acknowledges the DSP's 8-bit DMA interrupt
//   02h        channel 1 address: low byte, then high byte
//   03h        channel 1 count (bytes - 1): low byte, then high byte
//   0Ah        single mask: 05h masks channel 1, 01h unmasks it
//   0Bh        mode: DMA_MODE_PLAY
//   0Ch        00h clears the byte-pointer flip-flop
//   83h        channel 1 page: physical address bits 16 to 19
//   20h        20h, non-specific end of interrupt
//
//   DSP command  bytes after it         meaning
//   40h          time constant          rate = 1000000 / (256 - time constant)
//   14h          length - 1: low, high  8-bit single-cycle DMA output, interrupt at its end
//   D1h, D3h     -                      speaker on, off
//
// The ports, registers and commands are named in toolkit/hw_ports.h.
#pragma once
#include <cstdint>

#include "toolkit/hw_ports.h"

extern uint16_t sb_irq_was_masked; // 1 when the card's line was masked before playback

// Returns once bit 7 of out_port + 0Ch reads 0; no time-out (the card was found).
void dsp_wait();
// dsp_wait, then the byte to out_port + 0Ch.
void dsp_write(uint8_t v);
// The output rate: DSP bytes 40h and the time constant 256 - 1000000 / rate.
void dsp_set_rate(uint16_t rate);
// DSP bytes 14h, (length - 1) low and high: a single-cycle DMA output of length bytes.
void dsp_start_output(uint16_t length);
// Channel 1's address (offset) and page (segment's top four bits); expects the
// flip-flop clear and the channel masked.
void dma_set_address(uint16_t segment, uint16_t offset);
// Channel 1's count, length - 1, low byte then high byte; expects the same.
void dma_set_count(uint16_t length);
// Starts the DMA output of play_pattern's window at MIX_RATE. Called by the start of
// playback and by sb_block_done; does not wait beyond the DSP's busy bit.
void sb_start_block();
// Handler on vector sb_irq + 8: the next order entry, its block, end of interrupt.
void sb_block_done();
// Starts the tune on the card from the play state: the DSP's speaker on, the first
// block, the line's mask noted in sb_irq_was_masked and opened, sb_block_done on the
// line's vector (whose handler the caller has saved in saved_sound_vector). Called by
// the loading; does not wait beyond the DSP's busy bit.
void sb_start_playback();
// Stops the tune on the card: the line masked, saved_sound_vector back on its vector,
// the DSP's speaker off, DMA channel 1 masked, the DSP reset, and the line unmasked
// again when it was open before playback. Called by the shutdown; waits for the reset.
void sb_stop_playback();
