// The AT keyboard controller (8042) with a keyboard sending scancode set 1.
//
//   port  r/w  register
//   60h   r    output buffer: the next byte from the keyboard (make code, or make
//              code + 80h for a break; E0h prefixes come as they are)
//   60h   w    data to the keyboard (accepted and dropped)
//   64h   r    status: bit 0 output buffer full, bit 2 system flag, bit 4 not inhibited
//   64h   w    controller command (accepted and dropped)
//
// A byte entering the output buffer raises IRQ 1; reading port 60h empties the buffer
// and lowers the line. The keyboard sends its next byte KEYBOARD_BYTE_GAP after the
// buffer was emptied, as a real keyboard's serial link does. Bytes that arrive while
// the buffer is full wait in the keyboard, as many as are sent.
//
// Not modelled: controller commands, the command byte, LEDs, typematic rate commands,
// scancode sets 2 and 3, the auxiliary (mouse) port.
#pragma once
#include <cstdint>
#include <deque>

#include "pc/clock.h"
#include "pc/irq_line.h"

constexpr Time KEYBOARD_BYTE_GAP = 1 * PS_PER_MS;

struct Keyboard {
    IrqLine irq;               // wiring: IRQ 1, high while the output buffer is full
    std::deque<uint8_t> queue; // bytes the keyboard has yet to send
    uint8_t out;               // output buffer
    bool out_full;             // status bit 0
    Time next_send;            // when the keyboard may send its next byte
};

// Wiring: the interrupt line (low from here).
void keyboard_wire(Keyboard& k, IrqLine irq);
// Power-on: nothing waiting, the output buffer empty, the line low; keeps the wiring.
void keyboard_reset(Keyboard& k);
// The keyboard has a byte to send (host key events).
void keyboard_push(Keyboard& k, uint8_t byte);
// Time at which the next byte enters the output buffer, or TIME_NEVER.
Time keyboard_next_event(const Keyboard& k, Time now);
// The next byte enters an empty output buffer and raises the line; false when there is
// none or the buffer is full.
bool keyboard_deliver(Keyboard& k);
// Port read; a read of 60h with the buffer full empties it and lowers the line.
uint8_t keyboard_read(Keyboard& k, Time now, uint16_t port);
void keyboard_write(Keyboard& k, uint16_t port, uint8_t v);
