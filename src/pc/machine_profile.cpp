#include "pc/machine_profile.h"

#include <cstring>

// Instruction clocks, real mode, operands in memory that the processor reaches without
// wait states (the 486's from its cache), as the manuals count them:
//   80286: Intel, "80286 and 80287 Programmer's Reference Manual" (1987), appendix B.
//   80386DX and SX: Intel, "80386 Programmer's Reference Manual" (1986), chapter 17; the
//          SX runs the same counts on its 16-bit bus for the 16-bit code the program is.
//   80486DX2: Intel, "i486 Microprocessor Programmer's Reference Manual" (1990),
//          appendix E; the clock is the doubled core clock.
// The 386 and the 486 multiply early-out: the 386's manual gives max(ceil(log2 m), 3) + 6
// clocks for a multiplier m, three more when it is in memory; the 486's range (13 to 26 for
// a word) is the same rule with + 10 and no more for memory. MUL is the pre-mixer's byte
// times a volume of up to 64 (ceil(log2 64) = 6): 15 clocks on the 386, 16 on the 486;
// IMUL is a row times 320 (ceil(log2 320) = 9): 15 and 19. The 286 multiplies in a fixed
// 21 clocks, 24 from memory.
// The 486's four write buffers post a write and let the processor run on while the bus
// carries it ("i486 Microprocessor" data book, 1989, the bus interface); the 286 and the
// 386 wait for each write to complete.
// Video memory, one 16-bit transfer:
//   ISA: a 16-bit memory cycle of the 8 MHz AT bus takes 2 bus clocks and its standard
//        wait state, 3 x 125 ns = 375 ns (IBM PC AT Technical Reference, 1984, and the
//        ISA draft standard IEEE P996); the processor waits for it.
//   VESA local bus: a write takes 2 clocks of the 33 MHz local bus and the card's one
//        wait state, 3 x 30 ns = 90 ns (VESA VL-Bus Standard 1.0, 1992).
// clang-format off
const MachineProfile MACHINE_PROFILES[PROFILE_COUNT] = {
    // name      description                                 clock     fpu
    //   STOSW base/word  MOVSW base/word  INT  IRET  PUSH  POP  MOV r,m  MOV m,r  ALU r,m  ALU r,r
    //   MUL m16  XLAT  Jcc taken/not  LOOP  IMUL r,imm  CALL far  RETF  LES  write buffer  video word
    {"at286",   "80286 at 12 MHz, 16-bit ISA VGA",          12000000, false,
         4, 3,            5, 4,            23,  17,   3,    5,   5,       3,       7,       2,
         24,      5,    7, 3,          8,    21,         13,       15,   7,   false,        375 * PS_PER_NS},
    {"386sx",   "80386SX at 16 MHz, 16-bit ISA VGA",        16000000, false,
         5, 5,            7, 4,            37,  22,   2,    4,   4,       2,       6,       2,
         15,      5,    7, 3,          11,   15,         17,       18,   7,   false,        375 * PS_PER_NS},
    {"386dx",   "80386DX at 33 MHz, 16-bit ISA VGA",        33000000, false,
         5, 5,            7, 4,            37,  22,   2,    4,   4,       2,       6,       2,
         15,      5,    7, 3,          11,   15,         17,       18,   7,   false,        375 * PS_PER_NS},
    {"486",     "80486DX2 at 66 MHz, VESA local bus VGA",   66000000, true,
         7, 4,            12, 3,           26,  15,   1,    1,   1,       1,       2,       1,
         16,      4,    3, 1,          7,    19,         18,       13,   6,   true,         90 * PS_PER_NS},
    {"instant", "no time for the program's own work",       0,        true,
         0, 0,            0, 0,            0,   0,    0,    0,   0,       0,       0,       0,
         0,       0,    0, 0,          0,    0,          0,        0,    0,   false,        0},
};
// clang-format on

const MachineProfile* machine_profile_named(const char* name) {
    for (const MachineProfile& p : MACHINE_PROFILES)
        if (std::strcmp(p.name, name) == 0) return &p;
    return nullptr;
}

Time profile_clocks(const MachineProfile& p, uint64_t clocks) {
    if (!p.cpu_hz) return 0;
    // in 64 bits while the product fits (18 million clocks), the same floor as in 128
    if (clocks <= UINT64_MAX / PS_PER_SECOND) return clocks * PS_PER_SECOND / p.cpu_hz;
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
    case WORK_PORT_BYTE:
        // the byte (MOV), the next one (INC), LOOP; the OUT or IN is the bus's access
        return p.mov_reg_mem + p.alu_reg_reg + p.loop_taken;
    case WORK_SLICE_OFFSET:
        // (90 + r) x 320: MOV r, ADD, IMUL; + wave_x[phase + k]: MOV phase, ADD k, SHL,
        // ADD from the table; the offset stored (MOV); r += wave_step[phase + k + 2]: MOV
        // phase, ADD k, SHL, MOV from the table, ADD into r; the next k: INC, CMP, Jcc
        return p.mov_reg_mem + p.alu_reg_reg + p.imul_imm + p.mov_reg_mem + 2u * p.alu_reg_reg +
               p.alu_reg_mem + p.mov_mem_reg + p.mov_reg_mem + 2u * p.alu_reg_reg + p.mov_reg_mem +
               p.alu_reg_mem + 2u * p.alu_reg_reg + p.jcc_taken;
    case WORK_COUNT:
        break;
    }
    return 0;
}

// How much longer a pass of a loop takes for its one byte written to video memory: without
// write buffers the processor waits until the display bus has taken it, and with them only
// when the bus is slower than the whole pass.
Time video_write_wait(const MachineProfile& p, uint64_t pass_clocks) {
    Time pass = profile_clocks(p, pass_clocks);
    Time own = p.write_buffer ? pass : profile_clocks(p, p.mov_mem_reg);
    return p.video_word_ps > own ? p.video_word_ps - own : 0;
}

// The library's block routines around their REP string instruction, as a DOS C library
// has them. A fill, _fmemset(dst, value, n): four argument words pushed, CALL far; BP and
// DI saved (PUSH, MOV BP,SP, PUSH), the destination loaded (LES), the count and the value
// (two MOV), the value doubled into a word and the count halved (MOV AH,AL, SHR) and CLD;
// after the REP, the jump past the odd byte (Jcc); DI and BP restored (two POP), RETF and
// the caller's ADD SP.
uint64_t fill_call_clocks(const MachineProfile& p) {
    return 4u * p.push + p.call_far + 2u * p.push + p.alu_reg_reg + p.load_far_pointer +
           2u * p.mov_reg_mem + 3u * p.alu_reg_reg + p.jcc_taken + 2u * p.pop + p.ret_far +
           p.alu_reg_reg;
}

// A copy, _fmemcpy(dst, src, n): five argument words pushed, CALL far; BP, SI, DI and DS
// saved, both pointers loaded (LES, LDS), the count (MOV) halved (SHR), CLD; after the REP
// the jump past the odd byte; four POP, RETF and ADD SP.
uint64_t copy_call_clocks(const MachineProfile& p) {
    return 5u * p.push + p.call_far + 4u * p.push + p.alu_reg_reg + 2u * p.load_far_pointer +
           p.mov_reg_mem + 2u * p.alu_reg_reg + p.jcc_taken + 4u * p.pop + p.ret_far +
           p.alu_reg_reg;
}

// A REP string operation of `bytes` bytes as words after `base` clocks; into video memory
// each word waits for its transfer on the display bus when that is slower than the
// processor (a write buffer fills at once and does not help).
Time block(const MachineProfile& p, uint64_t bytes, bool video, uint64_t base, uint16_t word) {
    if (!p.cpu_hz) return 0;
    uint64_t words = (bytes + 1) / 2;
    if (!video || profile_clocks(p, word) >= p.video_word_ps)
        return profile_clocks(p, base + words * word);
    return profile_clocks(p, base) + words * p.video_word_ps;
}

} // namespace

Time profile_work(const MachineProfile& p, MachineWork w, uint64_t count) {
    if (!p.cpu_hz) return 0;
    uint64_t clocks = work_clocks(p, w);
    Time t = profile_clocks(p, clocks * count);
    if (w == WORK_GLYPH_PIXEL) t += count * video_write_wait(p, clocks);
    return t;
}

Time profile_fill(const MachineProfile& p, uint64_t bytes, bool video) {
    return block(p, bytes, video, fill_call_clocks(p) + p.rep_stosw_base, p.rep_stosw_word);
}

Time profile_copy(const MachineProfile& p, uint64_t bytes, bool video) {
    return block(p, bytes, video, copy_call_clocks(p) + p.rep_movsw_base, p.rep_movsw_word);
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
