#include "pc/memory.h"

#include <cstring>

void memory_reset(Memory& m) {
    std::memset(m.bytes, 0, sizeof m.bytes);
}

uint8_t mem_read8(const Memory& m, uint32_t addr) {
    return m.bytes[addr & (MEMORY_SIZE - 1)];
}

uint16_t mem_read16(const Memory& m, uint32_t addr) {
    return static_cast<uint16_t>(mem_read8(m, addr) | (mem_read8(m, addr + 1) << 8));
}

uint32_t mem_read32(const Memory& m, uint32_t addr) {
    return mem_read16(m, addr) | (static_cast<uint32_t>(mem_read16(m, addr + 2)) << 16);
}

void mem_write8(Memory& m, uint32_t addr, uint8_t v) {
    m.bytes[addr & (MEMORY_SIZE - 1)] = v;
}

void mem_write16(Memory& m, uint32_t addr, uint16_t v) {
    mem_write8(m, addr, static_cast<uint8_t>(v));
    mem_write8(m, addr + 1, static_cast<uint8_t>(v >> 8));
}

void mem_write32(Memory& m, uint32_t addr, uint32_t v) {
    mem_write16(m, addr, static_cast<uint16_t>(v));
    mem_write16(m, addr + 2, static_cast<uint16_t>(v >> 16));
}

FarPtr mem_get_vector(const Memory& m, uint8_t n) {
    return FarPtr{mem_read16(m, n * 4u + 2), mem_read16(m, n * 4u)};
}

void mem_set_vector(Memory& m, uint8_t n, FarPtr p) {
    mem_write16(m, n * 4u, p.off);
    mem_write16(m, n * 4u + 2, p.seg);
}
