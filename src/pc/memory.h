// The 1 MB real-mode address space.
//
//   linear range     use
//   00000 - 003FF    interrupt vector table: 256 far pointers, offset word then segment word
//   00400 - 004FF    BIOS data area (segment 0040h)
//   00500 - 9FFFF    DOS, the program, and the memory blocks that DOS hands out
//   A0000 - AFFFF    VGA graphics window (mode 13h: one byte per pixel)
//   B8000 - BFFFF    VGA colour text memory
//   F0000 - FFFFF    firmware: the code addresses of the BIOS's own handlers
//
// Addresses wrap at 1 MB (A20 off). Not modelled: the HMA, expanded and extended memory.
#pragma once
#include <cstdint>

constexpr uint32_t MEMORY_SIZE = 0x100000;

struct FarPtr {
    uint16_t seg; // segment
    uint16_t off; // offset
    bool operator==(const FarPtr&) const = default;
};

struct Memory {
    uint8_t bytes[MEMORY_SIZE]; // the whole address space, linear
};

inline uint32_t linear_address(uint16_t seg, uint16_t off) {
    return ((static_cast<uint32_t>(seg) << 4) + off) & (MEMORY_SIZE - 1);
}
inline uint32_t linear_address(FarPtr p) {
    return linear_address(p.seg, p.off);
}

void memory_reset(Memory& m);
uint8_t mem_read8(const Memory& m, uint32_t addr);
uint16_t mem_read16(const Memory& m, uint32_t addr);
uint32_t mem_read32(const Memory& m, uint32_t addr);
void mem_write8(Memory& m, uint32_t addr, uint8_t v);
void mem_write16(Memory& m, uint32_t addr, uint16_t v);
void mem_write32(Memory& m, uint32_t addr, uint32_t v);

// The far pointer stored in interrupt vector n.
FarPtr mem_get_vector(const Memory& m, uint8_t n);
void mem_set_vector(Memory& m, uint8_t n, FarPtr p);
