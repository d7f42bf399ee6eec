// The first 8237A DMA controller of an AT (channels 0 to 3, byte transfers) and its page
// registers. A device on a channel asks for one transfer at a time (dma_transfer); the
// controller reads the byte at page x 65536 + address from physical memory, moves the
// address and counts down.
//
//   port  r/w  register
//   00h   r/w  channel 0 current address (w: base and current), low byte then high byte
//   01h   r/w  channel 0 current count (w: base and current), low then high
//   02h   r/w  channel 1 address, as 00h
//   03h   r/w  channel 1 count, as 01h
//   04h   r/w  channel 2 address         05h  r/w  channel 2 count
//   06h   r/w  channel 3 address         07h  r/w  channel 3 count
//   08h   r    status: bits 0-3 terminal count reached on channel 0-3 (cleared by the
//              read), bits 4-7 request pending on channel 0-3
//   08h   w    command register (kept)
//   09h   w    request register: bits 0-1 channel, bit 2 set/clear (kept)
//   0Ah   w    single mask: bits 0-1 channel, bit 2 = 1 masks it, 0 unmasks it
//   0Bh   w    mode: bits 0-1 channel; bits 2-3 transfer (00 verify, 01 write to memory,
//              10 read from memory); bit 4 auto-initialisation; bit 5 address decrements;
//              bits 6-7 mode (00 demand, 01 single, 10 block, 11 cascade)
//   0Ch   w    clear the byte-pointer flip-flop (the next 16-bit access starts low)
//   0Dh   r    temporary register (memory-to-memory only: reads 00h here)
//   0Dh   w    master clear: as power-on
//   0Eh   w    clear the mask register: all four channels unmasked
//   0Fh   w    write the mask register: bits 0-3 mask channels 0-3
//   81h-8Fh r/w page registers: 87h channel 0, 83h channel 1, 81h channel 2, 82h channel 3;
//              the others are latches that nothing reads
//
// The flip-flop is shared by all address and count registers: each access to one of them
// toggles it. A transfer at count 0 is the last one (terminal count): the count wraps to
// FFFFh, the status bit is set, and without auto-initialisation the channel masks itself;
// with it, address and count are reloaded from their base registers. The address moves
// within its 16 bits, so a transfer never leaves its 64 KB page (the page register does
// not count). Power-on: every channel masked, flip-flop clear, registers 0.
//
// Not modelled: the second controller (16-bit channels 4 to 7, ports C0h-DFh), memory-to-
// memory transfers, demand and block mode bursts (every transfer is one request's
// single cycle), DREQ/DACK polarity and the other command-register bits, transfers into
// memory (write transfers take no byte from the device; write and verify cycles only move
// the address and the count), memory above 1 MB (reads FFh).
#pragma once
#include <cstdint>

#include "pc/memory.h"

constexpr int DMA_CHANNELS = 4;

struct DmaChannel {
    uint16_t base_address;    // base address register
    uint16_t current_address; // current address register
    uint16_t base_count;      // base word count register (transfers - 1)
    uint16_t current_count;   // current word count register
    uint8_t mode;             // mode register (bits 2-7; bits 0-1 are the channel)
};

struct Dma {
    DmaChannel channel[DMA_CHANNELS];
    bool flip_flop;   // byte pointer: false = the next access is the low byte
    uint8_t mask;     // mask register: bit n masks channel n
    uint8_t status;   // status register: terminal counts (bits 0-3), requests (bits 4-7)
    uint8_t command;  // command register
    uint8_t request;  // request register bits 0-3
    uint8_t page[16]; // page registers: page[n] is port 80h + n (entry 0 is not a register)
};

constexpr uint8_t DMA_MODE_TRANSFER_MASK = 0x0C; // bits 2-3 of the mode register
constexpr uint8_t DMA_MODE_READ = 0x08;          // memory to the device
constexpr uint8_t DMA_MODE_AUTO_INIT = 0x10;
constexpr uint8_t DMA_MODE_DECREMENT = 0x20;

// Power-on and master clear: every channel masked, flip-flop clear, registers 0.
void dma_reset(Dma& d);
// Port access for 00h-0Fh and 81h-8Fh.
uint8_t dma_read(Dma& d, uint16_t port);
void dma_write(Dma& d, uint16_t port, uint8_t v);
// One transfer on channel ch for a device that asks for a byte. Returns false when the
// channel is masked (the request waits); otherwise the cycle runs and, for a read
// transfer, *byte is the memory byte at the channel's page and address.
bool dma_transfer(Dma& d, int ch, const Memory& mem, uint8_t* byte);
// The physical address that channel ch's next transfer reaches.
uint32_t dma_address(const Dma& d, int ch);
inline bool dma_masked(const Dma& d, int ch) {
    return d.mask & (1u << ch);
}
