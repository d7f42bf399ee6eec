/*
 * Keeps the controller's registers as plain values that two sides work on. A program sets up a
 * channel through dma_write, where 16-bit registers arrive in halves chosen by the shared
 * flip-flop, and a device then calls dma_transfer for one byte at a time. The transfer checks the
 * mask and mode, forms the address from page and current address, and steps the registers that
 * dma_read reports back.
 */
#include "pc/dma.h"

#include <cstring>

namespace {

// Page register of each channel, as a port: the AT's decoding.
constexpr uint16_t PAGE_PORT[DMA_CHANNELS] = {0x87, 0x83, 0x81, 0x82};

// One byte of a 16-bit register through the flip-flop, which the access toggles.
uint8_t read_half(Dma& d, uint16_t reg) {
    uint8_t v = d.flip_flop ? static_cast<uint8_t>(reg >> 8) : static_cast<uint8_t>(reg);
    d.flip_flop = !d.flip_flop;
    return v;
}

// Merges the byte into the base and copies the whole base to current, so even half a write
// discards the progress of a running count. From 1234h with the flip-flop clear, writing 78h and
// then 56h gives 1278h and then 5678h.
void write_half(Dma& d, uint16_t& base, uint16_t& current, uint8_t v) {
    base = d.flip_flop ? static_cast<uint16_t>((base & 0x00FF) | v << 8)
                       : static_cast<uint16_t>((base & 0xFF00) | v);
    current = base;
    d.flip_flop = !d.flip_flop;
}

} // namespace

void dma_reset(Dma& d) {
    std::memset(&d, 0, sizeof d);
    d.mask = 0x0F;
}

uint8_t dma_read(Dma& d, uint16_t port) {
    if (port >= 0x80) return d.page[port & 0x0F];
    if (port < 0x08) {
        // Ports pair up by channel: 05h is channel 2, and its set low bit picks the count.
        DmaChannel& c = d.channel[port >> 1];
        return read_half(d, port & 1 ? c.current_count : c.current_address);
    }
    switch (port) {
    case 0x08: {
        // The request bits come from the request register, so clearing the status leaves them
        // pending.
        uint8_t v = static_cast<uint8_t>((d.status & 0x0F) | d.request << 4);
        d.status = 0; // reading the status clears the terminal-count bits
        return v;
    }
    case 0x0D:
        return 0x00; // temporary register: nothing passes through it here
    default:
        return 0xFF; // write-only registers: the data bus is not driven
    }
}

void dma_write(Dma& d, uint16_t port, uint8_t v) {
    if (port >= 0x80) {
        d.page[port & 0x0F] = v;
        return;
    }
    if (port < 0x08) {
        DmaChannel& c = d.channel[port >> 1];
        if (port & 1) {
            write_half(d, c.base_count, c.current_count, v);
        } else {
            write_half(d, c.base_address, c.current_address, v);
        }
        return;
    }
    // Used by the request and single mask ports: 06h selects channel 2 (bit 04h), and its bit 2
    // asks for set.
    uint8_t bit = static_cast<uint8_t>(1u << (v & 3));
    switch (port) {
    case 0x08:
        d.command = v;
        break;
    case 0x09:
        d.request = static_cast<uint8_t>(v & 0x04 ? d.request | bit : d.request & ~bit);
        break;
    case 0x0A:
        d.mask = static_cast<uint8_t>(v & 0x04 ? d.mask | bit : d.mask & ~bit);
        break;
    case 0x0B:
        d.channel[v & 3].mode = static_cast<uint8_t>(v & 0xFC);
        break;
    case 0x0C:
        d.flip_flop = false;
        break;
    case 0x0D:
        dma_reset(d);
        break;
    case 0x0E:
        d.mask = 0x00;
        break;
    case 0x0F:
        d.mask = static_cast<uint8_t>(v & 0x0F);
        break;
    default:
        break;
    }
}

uint32_t dma_address(const Dma& d, int ch) {
    return static_cast<uint32_t>(d.page[PAGE_PORT[ch] & 0x0F]) << 16 |
           d.channel[ch].current_address;
}

bool dma_transfer(Dma& d, int ch, const Memory& mem, uint8_t* byte) {
    DmaChannel& c = d.channel[ch];
    if (dma_masked(d, ch) || (c.mode & 0xC0) == 0xC0) return false; // masked, or cascade
    // Other transfer types leave *byte untouched.
    if ((c.mode & DMA_MODE_TRANSFER_MASK) == DMA_MODE_READ) {
        uint32_t a = dma_address(d, ch);
        *byte = a < MEMORY_SIZE ? mem.bytes[a] : 0xFF;
    }
    c.current_address = static_cast<uint16_t>(c.mode & DMA_MODE_DECREMENT ? c.current_address - 1
                                                                          : c.current_address + 1);
    // The test sees the count before the decrement, so a count of 2 gives three transfers. The
    // address has already moved by now, which lets the reload below replace it with the base.
    if (c.current_count-- == 0) { // terminal count: this was the last transfer
        d.status = static_cast<uint8_t>(d.status | 1u << ch);
        if (c.mode & DMA_MODE_AUTO_INIT) {
            c.current_address = c.base_address;
            c.current_count = c.base_count;
        } else {
            d.mask = static_cast<uint8_t>(d.mask | 1u << ch);
        }
    }
    return true;
}
