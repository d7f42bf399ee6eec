#include "pc/machine_profile.h"

#include <cstring>

// Instruction clocks, real mode, operands in memory that the processor reaches without
// wait states (the 486's from its cache), as the manuals count them:
//   80286: Intel, "80286 and 80287 Programmer's Reference Manual" (1987), appendix B.
//   80386DX and SX: Intel, "80386 Programmer's Reference Manual" (1986), chapter 17; the
//          SX runs the same counts on its 16-bit bus for the 16-bit code the program is.
//   80486DX2: Intel, "i486 Microprocessor Programmer's Reference Manual" (1990),
//          appendix E; the clock is the doubled core clock.
// MUL counts the early-out multiply of the 386 and 486 for a volume of 7 bits (the
// manuals' 9 + bits on the 386, 13 + for the 486, plus the memory operand).
// Video memory, one 16-bit transfer:
//   ISA: a 16-bit memory cycle of the 8 MHz AT bus takes 2 bus clocks and its standard
//        wait state, 3 x 125 ns = 375 ns (IBM PC AT Technical Reference, 1984, and the
//        ISA draft standard IEEE P996); the processor waits for it.
//   VESA local bus: a write takes 2 clocks of the 33 MHz local bus and the card's one
//        wait state, 3 x 30 ns = 90 ns (VESA VL-Bus Standard 1.0, 1992).
const MachineProfile MACHINE_PROFILES[PROFILE_COUNT] = {
    // name, description, clock, fpu,
    // stosw base/word, movsw base/word, int, iret, push, pop,
    // mov r,m  mov m,r  alu r,m  alu r,r  mul m16  xlat  jcc t/nt  loop,  video word
    {"at286",  "80286 at 12 MHz, 16-bit ISA VGA",
     12000000, false, //
     4,        3,
     5,        4,
     23,       17,
     3,        5, //
     5,        3,
     7,        2,
     24,       5,
     7,        3,
     8,        375 * PS_PER_NS},
    {"386sx",  "80386SX at 16 MHz, 16-bit ISA VGA",
     16000000, false, //
     5,        5,
     7,        4,
     37,       22,
     2,        4, //
     4,        2,
     6,        2,
     19,       5,
     7,        3,
     11,       375 * PS_PER_NS},
    {"386dx",  "80386DX at 33 MHz, 16-bit ISA VGA",
     33000000, false, //
     5,        5,
     7,        4,
     37,       22,
     2,        4, //
     4,        2,
     6,        2,
     19,       5,
     7,        3,
     11,       375 * PS_PER_NS},
    {"486",    "80486DX2 at 66 MHz, VESA local bus VGA",
     66000000, true, //
     7,        4,
     12,       3,
     26,       15,
     1,        1, //
     1,        1,
     2,        1,
     16,       4,
     3,        1,
     7,        90 * PS_PER_NS},
    {"instant", "no time for the program's own work",
     0,         true, //
     0,         0,
     0,         0,
     0,         0,
     0,         0, //
     0,         0,
     0,         0,
     0,         0,
     0,         0,
     0,         0},
};

const MachineProfile* machine_profile_named(const char* name) {
    for (const MachineProfile& p : MACHINE_PROFILES)
        if (std::strcmp(p.name, name) == 0) return &p;
    return nullptr;
}

Time profile_clocks(const MachineProfile& p, uint64_t clocks) {
    if (!p.cpu_hz) return 0;
    return static_cast<Time>(static_cast<unsigned __int128>(clocks) * PS_PER_SECOND / p.cpu_hz);
}

namespace {

// The clocks of one pass of each counted loop, from its instruction sequence.
uint64_t work_clocks(const MachineProfile& p, MachineWork w) {
    switch (w) {
    case WORK_PREMIX_SAMPLE:
        // the in-row count: INC, CMP with the row length, Jcc; the sum cleared, its high
        // byte stored, the count INC; for each of the four channels the active flag
        // tested (CMP, Jcc taken past an idle one) and the LOOP
        return p.alu_reg_reg + p.alu_reg_mem + p.jcc_not_taken + p.alu_reg_reg + p.mov_mem_reg +
               p.alu_reg_reg + 4u * (p.alu_reg_mem + p.jcc_taken + p.loop_taken);
    case WORK_PREMIX_CHANNEL:
        // the byte (MOV), times the volume (MUL), into the sum (ADD); the step (MOV of
        // the phase, XLAT, INC phase); the position (ADD, CMP with the end, Jcc), and
        // position and phase stored (two MOV)
        return p.mov_reg_mem + p.mul_mem16 + p.alu_reg_reg + p.mov_reg_mem + p.xlat +
               p.alu_reg_reg + p.alu_reg_mem + p.alu_reg_mem + p.jcc_not_taken + 2u * p.mov_mem_reg;
    case WORK_DECODE_BYTE:
        // LODSB (as MOV), the test of the run (ALU, Jcc), STOSB (as MOV), LOOP
        return p.mov_reg_mem + p.alu_reg_reg + p.jcc_not_taken + p.mov_mem_reg + p.loop_taken;
    case WORK_GLYPH_PIXEL:
        // the pixel (MOV), the transparency test (ALU, Jcc), the write (MOV), the next
        // column (INC), LOOP
        return p.mov_reg_mem + p.alu_reg_reg + p.jcc_not_taken + p.mov_mem_reg + p.alu_reg_reg +
               p.loop_taken;
    case WORK_COUNT:
        break;
    }
    return 0;
}

// A REP string operation of `bytes` bytes as words; into video memory each word waits
// for its transfer on the display bus when that is slower than the processor.
Time block(const MachineProfile& p, uint64_t bytes, bool video, uint16_t base, uint16_t word) {
    if (!p.cpu_hz) return 0;
    uint64_t words = (bytes + 1) / 2;
    if (!video || profile_clocks(p, word) >= p.video_word_ps)
        return profile_clocks(p, base + words * word);
    return profile_clocks(p, base) + words * p.video_word_ps;
}

} // namespace

Time profile_work(const MachineProfile& p, MachineWork w, uint64_t count) {
    return profile_clocks(p, work_clocks(p, w) * count);
}

Time profile_fill(const MachineProfile& p, uint64_t bytes, bool video) {
    return block(p, bytes, video, p.rep_stosw_base, p.rep_stosw_word);
}

Time profile_copy(const MachineProfile& p, uint64_t bytes, bool video) {
    return block(p, bytes, video, p.rep_movsw_base, p.rep_movsw_word);
}

// A compiler's interrupt function saves and restores nine registers (AX BX CX DX ES DS
// SI DI BP) and loads its data segment (two register moves).
constexpr int SAVED_REGISTERS = 9;

Time profile_irq_entry(const MachineProfile& p) {
    return profile_clocks(p, p.int_entry + SAVED_REGISTERS * p.push + 2u * p.alu_reg_reg);
}

Time profile_irq_return(const MachineProfile& p) {
    return profile_clocks(p, SAVED_REGISTERS * p.pop + p.iret);
}
