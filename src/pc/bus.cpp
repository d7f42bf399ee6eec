#include "pc/bus.h"

void bus_reset(Bus& b) {
    for (PortDevice& d : b.device) d = PORT_NONE;
    b.display_writes = 0;
}

void bus_map(Bus& b, uint16_t first, uint16_t last, PortDevice d) {
    for (uint32_t p = first; p <= last; p++) b.device[p] = d;
}
