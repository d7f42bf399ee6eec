// Keyboard, interrupt-controller and BIOS-data access for the show.
#pragma once
#include <cstdint>

// Last byte the show's keyboard handler read from port 60h; 0 at program start.
extern volatile uint8_t scan_latch;

// Waits for a keystroke through the BIOS (int 16h, 00h) and returns its character code.
uint8_t read_key();
// 1 when the BIOS keyboard buffer holds a keystroke, else 0; does not wait.
uint16_t key_waiting();
// The show's handler for vector 9: records the scancode in scan_latch, acknowledges it.
void keyboard_handler();
// Unmasks (enable != 0) or masks interrupt line `line` at the interrupt controllers.
void set_irq_enabled(uint16_t line, uint16_t enable);
// Base port of LPTn from the BIOS data area (n = 1 to 4, not checked).
uint16_t parallel_port_base(uint16_t n);
