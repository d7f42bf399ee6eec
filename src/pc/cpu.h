// The processor as the program sees it: the interrupt flag, interrupt acknowledge, and
// dispatch through the vector table to the code registered at the vector's address.
//
//   state          meaning
//   iflag          IF: hardware interrupts are taken at instruction boundaries when set
//   depth          handlers running (an interrupt entry clears IF, IRET restores it)
//   irq_entry_ps   what taking a hardware interrupt costs: INT and the handler's prologue
//   irq_return_ps  the handler's epilogue and IRET
//
// Code is not interpreted: the program's handlers and the firmware's services are host
// functions registered at real segment:offset addresses, so that the vector table holds
// real far pointers that can be saved, compared and put back. Calling a vector whose
// address holds no registered code stops the machine with a fault.
//
// Not modelled: instruction timing (only port accesses and waits take time), NMI,
// exceptions, the stack.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "pc/clock.h"
#include "pc/memory.h"

struct WordRegs {
    uint16_t ax, bx, cx, dx, si, di;
    uint16_t cflag; // carry flag after a call, 0 or 1
    uint16_t flags; // flags after a call (FLAG_*)
};
struct ByteRegs {
    uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};
// The register block of a software interrupt, as DOS C compilers give it.
union Regs {
    WordRegs x;
    ByteRegs h;
};
struct SegRegs {
    uint16_t es, cs, ss, ds;
};

constexpr uint16_t FLAG_CARRY = 0x0001;
constexpr uint16_t FLAG_ZERO = 0x0040;
constexpr uint16_t FLAG_INTERRUPT = 0x0200;

using IrqHandler = void (*)();                    // a hardware interrupt handler
using ServiceHandler = void (*)(Regs&, SegRegs&); // a software interrupt service

struct CodeEntry {
    IrqHandler irq;         // set for hardware interrupt handlers
    ServiceHandler service; // set for services that take registers
    std::string name;       // for reports and faults
};

struct Cpu {
    bool iflag;                         // IF
    int depth;                          // handlers running
    std::map<uint32_t, CodeEntry> code; // linear code address -> code
    uint64_t interrupts_taken;          // hardware interrupts acknowledged
    Time irq_entry_ps;                  // interrupt entry, priced once by the board
    Time irq_return_ps;                 // interrupt return, the same
    // The code each vector led to when it was last called, so that a vector called
    // thousands of times a second is looked up again only when it has moved.
    uint32_t vector_at[256];           // the vector as it was then (offset, segment)
    const CodeEntry* vector_code[256]; // the code there; nullptr: not looked up yet
};

// The machine stops: a jump to an address that holds no code.
struct CpuFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Power-on: no code, IF set, interrupt entry and return free until the board prices them.
void cpu_reset(Cpu& c);
void cpu_register(Cpu& c, FarPtr at, const CodeEntry& e);
const CodeEntry* cpu_code_at(const Cpu& c, FarPtr at);
// Runs the code on vector n as an INT instruction or an acknowledged interrupt would:
// IF cleared on entry, restored on return.
void cpu_call_vector(Cpu& c, const Memory& m, uint8_t n, Regs& r, SegRegs& s);
// Runs code as an interrupt's entry and IRET do: IF cleared on entry, restored on return
// (also when the code throws, as a power-off does).
template <typename Code> inline void cpu_enter(Cpu& c, Code&& code) {
    bool saved_if = c.iflag;
    c.iflag = false;
    c.depth++;
    try {
        code();
    } catch (...) {
        c.depth--;
        c.iflag = saved_if;
        throw;
    }
    c.depth--;
    c.iflag = saved_if; // IRET
}

// An acknowledged hardware interrupt on vector n: cpu_call_vector without registers.
// Inline, as a sample player's timer comes thousands of times a second; a vector that
// has moved or leads to a service or to no code takes cpu_call_vector's path.
inline void cpu_take_interrupt(Cpu& c, const Memory& m, uint8_t n) {
    uint32_t raw;
    std::memcpy(&raw, m.bytes + n * 4u, sizeof raw);
    const CodeEntry* e = c.vector_code[n];
    if (!e || c.vector_at[n] != raw || e->service || !e->irq) {
        Regs r{};
        SegRegs s{};
        cpu_call_vector(c, m, n, r, s);
        return;
    }
    cpu_enter(c, e->irq);
}
