#include "pc/keyboard.h"

void keyboard_wire(Keyboard& k, IrqLine irq) {
    k.irq = irq;
    k.irq.high = false;
}

void keyboard_reset(Keyboard& k) {
    k.queue.clear();
    k.out = 0;
    k.out_full = false;
    k.next_send = 0;
    irq_line_set(k.irq, false);
}

void keyboard_push(Keyboard& k, uint8_t byte) {
    k.queue.push_back(byte);
}

Time keyboard_next_event(const Keyboard& k, Time now) {
    if (k.out_full || k.queue.empty()) return TIME_NEVER;
    return k.next_send > now ? k.next_send : now;
}

bool keyboard_deliver(Keyboard& k) {
    if (k.out_full || k.queue.empty()) return false;
    k.out = k.queue.front();
    k.queue.pop_front();
    k.out_full = true;
    irq_line_set(k.irq, true);
    return true;
}

uint8_t keyboard_read(Keyboard& k, Time now, uint16_t port) {
    if (port == 0x64) return static_cast<uint8_t>((k.out_full ? 0x01 : 0) | 0x04 | 0x10);
    if (k.out_full) {
        k.out_full = false;
        k.next_send = now + KEYBOARD_BYTE_GAP;
        irq_line_set(k.irq, false);
    }
    return k.out;
}

void keyboard_write(Keyboard&, uint16_t, uint8_t) {}
