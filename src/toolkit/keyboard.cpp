#include "toolkit/keyboard.h"

#include "pc/runtime.h"
#include "toolkit/hw_ports.h"

volatile uint8_t scan_latch = 0;

// Called by the set-up dialogue, the key drain and the dialogue scene; waits for a key.
uint8_t read_key() {
    Regs r{};
    r.h.ah = 0x00;
    int86(KEYBOARD_BIOS, &r, &r);
    return r.h.al;
}

// Called by the key drain and the dialogue scene; reads the buffer's head and tail words.
uint16_t key_waiting() {
    uint16_t head = far_word(0x0040, 0x001A);
    uint16_t tail = far_word(0x0040, 0x001C);
    return head != tail ? 1 : 0;
}

// Installed on vector 9 for the first scene. Never chains to the handler it replaced.
void keyboard_handler() {
    scan_latch = inportb(KEYBOARD_DATA);
    uint8_t v = inportb(SYSTEM_PORT);
    outportb(SYSTEM_PORT, v | KEYBOARD_ACK);
    outportb(SYSTEM_PORT, v & ~KEYBOARD_ACK);
    end_of_interrupt();
}

// Called by the Sound Blaster driver; the cascade line is left as it is.
void set_irq_enabled(uint16_t line, uint16_t enable) {
    if (line > 15) return;
    uint16_t port = line < 8 ? PIC1_MASK : PIC2_MASK;
    uint8_t bit = static_cast<uint8_t>(1u << (line & 7));
    uint8_t mask = inportb(port);
    mask = enable ? static_cast<uint8_t>(mask & ~bit) : static_cast<uint8_t>(mask | bit);
    outportb(port, mask);
}

// Called by the Sound Blaster driver before it opens a line.
uint16_t irq_masked(uint16_t line) {
    return inportb(PIC1_MASK) & (1u << line) ? 1 : 0;
}

void end_of_interrupt() {
    outportb(PIC1_COMMAND, PIC_EOI);
}

// Called by the set-up dialogue's port menu.
uint16_t parallel_port_base(uint16_t n) {
    return far_word(0x0040, static_cast<uint16_t>(0x0006 + 2 * n));
}
