// Keyboard, interrupt-controller and BIOS-data access for the show.
#pragma once
#include <cstdint>

// The ESC key: its character code from read_key, its make code in scan_latch.
constexpr uint8_t KEY_ESC = 0x1B;
constexpr uint8_t SCAN_ESC = 0x01;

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
// 1 when line `line` (0 to 7) is masked at the master interrupt controller, else 0.
uint16_t irq_masked(uint16_t line);
// The non-specific end of interrupt to the master controller: the last thing every
// handler of the show does.
void end_of_interrupt();
// Base port of LPTn from the BIOS data area (n = 1 to 4, not checked).
uint16_t parallel_port_base(uint16_t n);
