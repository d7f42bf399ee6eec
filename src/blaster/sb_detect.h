// Finding the Sound Blaster: its base port by resetting the DSP at each candidate port,
// then its interrupt line by playing a one-byte DMA block while a probe handler listens
// on one candidate line at a time. Everything found is put back as it was found.
//
//   port       use here
//   base + 06h DSP reset: 1, then 0
//   base + 0Ah DSP read data: AAh after a reset
//   base + 0Eh read-buffer status; the read acknowledges the DSP's interrupt
//   21h        the master controller's mask, read to note a probed line's state
//   0Ah        DMA single mask: 05h masks channel 1 after a probe
//   20h        20h, non-specific end of interrupt (probe handler)
// (named in toolkit/hw_ports.h)
#pragma once
#include <cstdint>

extern uint16_t sb_irq;                     // the card's interrupt line: 2, 3, 5 or 7
extern const uint16_t sb_irq_candidates[4]; // lines probed, in this order: 2, 3, 5, 7
extern volatile uint16_t sb_irq_fired;      // 1 once the probe handler has run

// Finds the card: sets out_port and sb_irq and prints them, or prints why not and ends
// the program with status 0. Called by the set-up dialogue for the menu key 3; waits
// at least 4 ms per reset attempt and 100 ms per probed line.
void sb_detect();
// Resets the DSP at `port`, up to 100 attempts of 2 + 2 ms; 1 when it answered AAh,
// else 0. Called by sb_detect, sb_probe_irq and the shutdown; waits.
uint16_t sb_reset(uint16_t port);
// Listens on `line` for 100 ms while the card plays a one-byte block; the line's vector
// and mask are put back. Returns sb_irq_fired. Called by sb_detect; waits.
uint16_t sb_probe_irq(uint16_t line);
// Handler on the probed line's vector: acknowledges the DSP, sets sb_irq_fired.
void sb_probe_handler();
// Starts a one-byte DMA output at 10000 samples per second from 9000h:0000h. Called by
// sb_probe_irq; does not wait beyond the DSP's busy bit.
void sb_probe_transfer();
// The card's data (detection and playback) as at program start. Called by
// reset_program_data.
void reset_blaster_data();
