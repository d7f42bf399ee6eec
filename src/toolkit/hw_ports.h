// The ports, registers and values of the PC hardware the show drives, named once for
// every part of it. Ports and register indexes are as the chips decode them; values are
// the bytes the show writes or looks for.
#pragma once
#include <cstdint>

// --- VGA ------------------------------------------------------------------------------
//   port        register
//   3C0h        attribute controller index and data writes (alternating)
//   3C1h        attribute controller data read
//   3C2h/3CCh   Miscellaneous Output write / read
//   3C4h/3C5h   sequencer index / data
//   3C7h        DAC read index: the next reads of 3C9h start at this entry
//   3C8h        DAC write index: the next writes to 3C9h start at this entry
//   3C9h        DAC data: red, green, blue of one entry after the other, 6 bits each
//   3D4h/3D5h   CRTC index / data
//   3DAh        Input Status #1: bit 3 vertical retrace, bit 0 display blanked
constexpr uint16_t ATTR_WRITE = 0x3C0;
constexpr uint16_t ATTR_READ = 0x3C1;
constexpr uint16_t MISC_WRITE = 0x3C2;
constexpr uint16_t SEQ_INDEX = 0x3C4;
constexpr uint16_t SEQ_DATA = 0x3C5;
constexpr uint16_t DAC_READ_INDEX = 0x3C7;
constexpr uint16_t DAC_WRITE_INDEX = 0x3C8;
constexpr uint16_t DAC_DATA = 0x3C9;
constexpr uint16_t MISC_READ = 0x3CC;
constexpr uint16_t CRTC_INDEX = 0x3D4;
constexpr uint16_t CRTC_DATA = 0x3D5;
constexpr uint16_t INPUT_STATUS_1 = 0x3DA;

constexpr uint8_t STATUS_RETRACE = 0x08; // Input Status #1: vertical retrace in progress
constexpr uint8_t STATUS_BLANKED = 0x01; // Input Status #1: no pixel is being shown

// CRTC registers.
constexpr uint8_t CRTC_HORIZONTAL_TOTAL = 0x00;
constexpr uint8_t CRTC_END_HORIZONTAL_RETRACE = 0x05;
constexpr uint8_t CRTC_VERTICAL_TOTAL = 0x06;
constexpr uint8_t CRTC_OVERFLOW = 0x07;
constexpr uint8_t CRTC_PRESET_ROW_SCAN = 0x08;
constexpr uint8_t CRTC_MAX_SCAN_LINE = 0x09;
constexpr uint8_t CRTC_START_HIGH = 0x0C;
constexpr uint8_t CRTC_START_LOW = 0x0D;
constexpr uint8_t CRTC_VERTICAL_RETRACE_START = 0x10;
constexpr uint8_t CRTC_VERTICAL_RETRACE_END = 0x11;
constexpr uint8_t CRTC_OFFSET = 0x13;
constexpr uint8_t CRTC_VBLANK_START = 0x15;
constexpr uint8_t CRTC_VBLANK_END = 0x16;
constexpr uint8_t CRTC_LINE_COMPARE = 0x18;

// Sequencer and attribute controller registers. An attribute index written with
// ATTR_PALETTE_ON keeps the display on; without it the display stays off.
constexpr uint8_t SEQ_CLOCKING_MODE = 0x01;
constexpr uint8_t ATTR_MODE_CONTROL = 0x10;
constexpr uint8_t ATTR_OVERSCAN = 0x11;
constexpr uint8_t ATTR_PEL_PANNING = 0x13;
constexpr uint8_t ATTR_PALETTE_ON = 0x20;

// --- Interrupt controllers (8259) ---------------------------------------------------------
//   20h / A0h   master / slave command: PIC_EOI ends the interrupt in service
//   21h / A1h   master / slave mask: bit n set masks line n (8 + n on the slave)
constexpr uint16_t PIC1_COMMAND = 0x20;
constexpr uint16_t PIC1_MASK = 0x21;
constexpr uint16_t PIC2_COMMAND = 0xA0;
constexpr uint16_t PIC2_MASK = 0xA1;
constexpr uint8_t PIC_EOI = 0x20; // non-specific end of interrupt

// --- Interval timer (8254) ----------------------------------------------------------------
//   40h   channel 0 count: the system timer, IRQ 0
//   41h   channel 1 count (memory refresh; not touched)
//   42h   channel 2 count: the speaker
//   43h   control word
constexpr uint16_t PIT_CHANNEL0 = 0x40;
constexpr uint16_t PIT_CHANNEL1 = 0x41;
constexpr uint16_t PIT_CHANNEL2 = 0x42;
constexpr uint16_t PIT_CONTROL = 0x43;
constexpr uint8_t PIT_LATCH_CHANNEL0 = 0x00;      // latch channel 0; mode and access kept
constexpr uint8_t PIT_CHANNEL2_LOW_MODE0 = 0x90;  // channel 2, low byte only, mode 0
constexpr uint8_t PIT_CHANNEL2_HIGH_MODE0 = 0xA0; // channel 2, high byte only, mode 0

// --- Keyboard controller and system port --------------------------------------------------
//   60h   keyboard data: the scancode of the key event
//   61h   bit 0 timer 2 gate, bit 1 speaker data, bit 7 keyboard acknowledge
constexpr uint16_t KEYBOARD_DATA = 0x60;
constexpr uint16_t SYSTEM_PORT = 0x61;
constexpr uint8_t SPEAKER_BITS = 0x03; // timer 2 gate and speaker data
constexpr uint8_t KEYBOARD_ACK = 0x80;

// --- DMA controller (8237), channel 1 ---------------------------------------------------
//   02h   channel 1 address: low byte, then high byte
//   03h   channel 1 count (bytes - 1): low byte, then high byte
//   0Ah   single mask: DMA_MASK_CHANNEL1 masks channel 1, DMA_UNMASK_CHANNEL1 unmasks it
//   0Bh   mode
//   0Ch   any byte clears the byte-pointer flip-flop
//   83h   channel 1 page: physical address bits 16 to 19
constexpr uint16_t DMA_CH1_ADDRESS = 0x02;
constexpr uint16_t DMA_CH1_COUNT = 0x03;
constexpr uint16_t DMA_SINGLE_MASK = 0x0A;
constexpr uint16_t DMA_MODE = 0x0B;
constexpr uint16_t DMA_CLEAR_FLIP_FLOP = 0x0C;
constexpr uint16_t DMA_CH1_PAGE = 0x83;
constexpr uint8_t DMA_MASK_CHANNEL1 = 0x05;
constexpr uint8_t DMA_UNMASK_CHANNEL1 = 0x01;
// Single transfer, address increments, no auto-initialisation, memory to the device,
// channel 1.
constexpr uint8_t DMA_MODE_PLAY = 0x49;

// --- Sound Blaster DSP, ports relative to the card's base -------------------------------
//   base + 06h   reset: 1, then 0
//   base + 0Ah   read data: DSP_READY after a reset
//   base + 0Ch   r: bit 7 (DSP_BUSY) set while the DSP cannot take a byte;
//                w: command and data bytes
//   base + 0Eh   read-buffer status; the read acknowledges the DSP's 8-bit interrupt
constexpr uint16_t DSP_RESET = 0x06;
constexpr uint16_t DSP_READ_DATA = 0x0A;
constexpr uint16_t DSP_WRITE = 0x0C;
constexpr uint16_t DSP_READ_STATUS = 0x0E;
constexpr uint8_t DSP_READY = 0xAA;
constexpr uint8_t DSP_BUSY = 0x80;

//   DSP command              bytes after it         meaning
//   40h DSP_TIME_CONSTANT    time constant          rate = 1000000 / (256 - time constant)
//   14h DSP_DMA_OUTPUT       length - 1: low, high  8-bit single-cycle DMA output
//   D1h DSP_SPEAKER_ON       -                      speaker on
//   D3h DSP_SPEAKER_OFF      -                      speaker off
constexpr uint8_t DSP_TIME_CONSTANT = 0x40;
constexpr uint8_t DSP_DMA_OUTPUT = 0x14;
constexpr uint8_t DSP_SPEAKER_ON = 0xD1;
constexpr uint8_t DSP_SPEAKER_OFF = 0xD3;

// --- Interrupt vectors --------------------------------------------------------------------
// Lines 0 to 7 of the master controller arrive on vectors 08h to 0Fh; the firmware's and
// DOS's services are software interrupts.
constexpr uint8_t IRQ_VECTOR_BASE = 0x08; // vector of line 0; line n is on 08h + n
constexpr uint8_t TIMER_VECTOR = 0x08;    // IRQ 0
constexpr uint8_t KEYBOARD_VECTOR = 0x09; // IRQ 1
constexpr int VIDEO_BIOS = 0x10;
constexpr int KEYBOARD_BIOS = 0x16;
constexpr int CLOCK_BIOS = 0x1A;
constexpr int DOS_SERVICES = 0x21;
