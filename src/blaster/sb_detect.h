// Finding the Sound Blaster and its interrupt line.
#pragma once
#include <cstdint>

extern uint16_t sb_irq; // the card's interrupt line: 2, 3, 5 or 7

// Finds the card: sets out_port and sb_irq, or prints why not and ends the program.
// Called by the set-up dialogue for the menu key 3.
void sb_detect();
