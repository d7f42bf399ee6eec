#include "pc/cpu.h"

#include <cstdio>
#include <cstring>

void cpu_reset(Cpu& c) {
    c.iflag = true;
    c.depth = 0;
    c.code.clear();
    c.interrupts_taken = 0;
    c.irq_entry_ps = 0;
    c.irq_return_ps = 0;
    for (const CodeEntry*& e : c.vector_code) e = nullptr;
}

void cpu_register(Cpu& c, FarPtr at, const CodeEntry& e) {
    c.code[linear_address(at)] = e;
}

const CodeEntry* cpu_code_at(const Cpu& c, FarPtr at) {
    auto it = c.code.find(linear_address(at));
    return it == c.code.end() ? nullptr : &it->second;
}

void cpu_call_vector(Cpu& c, const Memory& m, uint8_t n, Regs& r, SegRegs& s) {
    // entries of the code map stay where they are until cpu_reset, so a pointer found
    // once holds as long as the vector holds the same far pointer
    uint32_t raw;
    std::memcpy(&raw, m.bytes + n * 4u, sizeof raw);
    const CodeEntry* e = c.vector_code[n];
    if (!e || c.vector_at[n] != raw) {
        e = cpu_code_at(c, mem_get_vector(m, n));
        c.vector_code[n] = e;
        c.vector_at[n] = raw;
    }
    if (!e) {
        FarPtr p = mem_get_vector(m, n);
        char msg[96];
        std::snprintf(msg, sizeof msg, "vector %02Xh points to %04X:%04X, where there is no code",
                      n, p.seg, p.off);
        throw CpuFault(msg);
    }
    cpu_enter(c, [&] {
        if (e->service) {
            e->service(r, s);
        } else if (e->irq) {
            e->irq();
        }
    });
}
