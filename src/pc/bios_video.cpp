// The video BIOS's register tables: what int 10h function 00h loads into the adapter.
#include "pc/bios.h"
#include "pc/machine.h"

void bios_program_vga(Machine&, uint8_t) {}
