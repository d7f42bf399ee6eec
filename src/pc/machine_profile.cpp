#include "pc/machine_profile.h"

#include <cstring>

#include "pc/bus.h"

namespace {

// Instruction clocks, real mode, without wait states and without the "+m" of a control
// transfer, as the manuals count them:
//   [286]  Intel, "80286 and 80287 Programmer's Reference Manual" (1987), appendix B.
//   [386]  Intel, "80386 Programmer's Reference Manual" (1986), chapter 17; the SX runs
//          the same counts on its 16-bit bus for the 16-bit code the program is.
//   [486]  Intel, "i486 Microprocessor Programmer's Reference Manual" (1990), appendix E.
//   [H]    the three columns of HelpPC 2.10 (D. Jurgens, 1991), which tabulates those
//          manuals' real-mode counts side by side; [M] Microsoft's MASM 6 help (alang),
//          the same for INT.
//   est.   an estimate, its reasoning beside it.
enum Cpu { CPU_286, CPU_386, CPU_486 };
struct FormClocks {
    uint16_t of[3];
};
// clang-format off
constexpr FormClocks FORMS[I_FORM_COUNT] = {
    //            286  386  486
    /* MOV r,i  */ {{2,   2,   1}},   // [H] MOV reg,immed
    /* MOV r,r  */ {{2,   2,   1}},   // [H] MOV reg,reg
    /* MOV r,m  */ {{5,   4,   1}},   // [H] MOV reg,mem
    /* MOV m,r  */ {{3,   2,   1}},   // [H] MOV mem,reg
    /* ALU r,r  */ {{2,   2,   1}},   // [H] ADD/XOR/CMP reg,reg; CLD 2 2 2, taken as 2 2 1
    /* ALU r,i  */ {{3,   2,   1}},   // [H] ADD reg,immed
    /* ALU r,m  */ {{7,   6,   2}},   // [H] ADD reg,mem
    /* CMP r,m  */ {{6,   6,   2}},   // [H] CMP reg,mem
    /* CMP m,r  */ {{7,   5,   2}},   // [H] CMP mem,reg
    /* CMP m,i  */ {{6,   5,   2}},   // [H] CMP mem,immed
    /* INC r    */ {{2,   2,   1}},   // [H] INC reg16
    /* INC m    */ {{7,   6,   3}},   // [H] INC mem
    /* SHL r,1  */ {{2,   3,   3}},   // [H] SHL reg,1
    // MUL mem16: the 286 multiplies in a fixed 24 [286]. The 386 stops early: [386] gives
    // max(ceil(log2 m), 3) + 9 for a multiplier m in memory, and a volume of up to 64
    // gives 15. The 486's manual gives only the range 13 to 26 for a word [486]; est.: the
    // same early-out rule with 10 in place of the 386's 9 (its least is 13), 16.
    /* MUL m16  */ {{24,  15,  16}},
    // IMUL reg,imm16 by 320: 21 [286]; [386] max(ceil(log2 320), 3) + 9 = 18, less the
    // memory operand's 3: 15; 486 est.: 13 to 26 [486], by the rule above 19.
    /* IMUL r,i */ {{21,  15,  19}},
    /* XLAT     */ {{5,   5,   4}},   // [H] XLAT
    /* LES      */ {{7,   7,   6}},   // [H] LES/LDS reg,mem
    /* LODSB    */ {{5,   5,   5}},   // [H] LODS
    /* STOSB    */ {{3,   4,   5}},   // [H] STOS
    /* PUSH r   */ {{3,   2,   1}},   // [H] PUSH reg16
    /* POP r    */ {{5,   4,   4}},   // [H] POP reg16 (486: 4)
    /* Jcc      */ {{7,   7,   3}},   // [H] Jx jump: 7+m 7+m 3
    /* Jcc not  */ {{3,   3,   1}},   // [H] Jx no jump
    /* LOOP     */ {{8,   11,  7}},   // [H] LOOP: 8+m 11+m; 486 7 [486]
    // LOOP falling through: 4 [286] and 6 [486]; the 386's manual gives one figure, 11+m,
    // est.: 11 without the +m, as no next instruction is fetched anew
    /* LOOP not */ {{4,   11,  6}},
    /* CALL far */ {{13,  17,  18}},  // [H] CALL ptr16:16: 13+m 17+m 18
    /* RETF     */ {{15,  18,  13}},  // [H] RET far: 15+m 18+m 13
    /* INT n    */ {{23,  37,  30}},  // [H], [M] INT immed8: 23+m 37 30 (INT 3 is 26 on the 486)
    /* IRET     */ {{17,  22,  15}},  // [H] IRET: 17+m 22 15
    /* REP STOSW*/ {{4,   5,   7}},   // [H] REP STOS: 4+3n 5+5n 7+4n
    /* REP MOVSW*/ {{5,   5,   12}},  // [H] REP MOVS: 5+4n; [386] REP page 5+4(E)CX; 486 12+3n
    /* OUT DX,AL*/ {{3,   11,  16}},  // [H] OUT DX,accum
    /* IN AL,DX */ {{5,   13,  14}},  // [H] IN accum,DX
};
// clang-format on
constexpr uint16_t STOSW_WORD[3] = {3, 5, 4};
constexpr uint16_t MOVSW_WORD[3] = {4, 4, 3};

// The "+m": the 286 counts the next instruction's bytes, the 386 its components (each
// byte of the coding, the displacement, the data) [H]. The loops' next instructions after
// a jump are memory moves and tests of 2 to 4 bytes; est.: 3 on both. The 486 has none.
constexpr uint8_t NEXT_M = 3;

constexpr Time ns(uint64_t n) {
    return n * PS_PER_NS;
}

// Memory wait states and the buses:
//   at6:   IBM's PC/AT of 1984, its 80286 at 6 MHz with one wait state on the system
//          board's memory and its bus at the processor's 6 MHz (IBM Personal Computer AT
//          Technical Reference, 1984, the system board); at8: the 8 MHz AT of 1986, the
//          same at 8 MHz (the Technical Reference of 1986). Both with an 8-bit VGA card:
//          an 8-bit memory or I/O cycle is 2 bus clocks and 4 wait states, 1000 ns at
//          6 MHz and 750 ns at 8 MHz, and a word is two of them (the same references).
//   at286: one wait state, est.: a 12 MHz 286's two-clock bus cycle is 167 ns, shorter
//          than the 100 to 120 ns DRAM of 1988 to 1990 boards needs with the board's
//          address decoding; IBM's own 6 and 8 MHz ATs ran their memory with one wait
//          state (IBM Personal Computer AT Technical Reference, 1984 and 1986, the
//          system board), and most 12 MHz boards kept it.
//   386sx: none, est.: 16 MHz boards of 1990 on page-interleaved DRAM (Chips and
//          Technologies' SCATsx and the like) answer in two clocks on page hits, which
//          the loops' sequential accesses are.
//   386dx and 486: none: the 386DX's external cache (64 KB on 33 MHz boards) and the
//          486's own 8 KB cache hold the loops' code and their data (the loops' few
//          hundred bytes of code, the pre-mixer's channels and samples in a 64 KB
//          window).
// A wait state lengthens every memory bus cycle by a clock: each data access of an
// instruction, and each code fetch of bus_bytes bytes. The manuals' counts assume the
// prefetch queue keeps up; in these memory-bound loops the bus is busy with both (est.).
// Video memory and the I/O cycles:
//   16-bit ISA at 8 MHz (125 ns a clock): a 16-bit memory cycle is 2 clocks and its
//        standard wait state, 375 ns (IBM PC AT Technical Reference, 1984; ISA draft
//        standard IEEE P996); a 16-bit I/O cycle the same, 375 ns; an 8-bit I/O cycle 2
//        clocks and 4 wait states, 750 ns, which the board's own chips (on the AT's
//        8-bit X bus) and 8-bit cards such as the parallel port and the Sound Blaster take.
//   VESA local bus: a transfer is 2 clocks of the 33 MHz local bus and the card's one
//        wait state, 3 x 30 ns = 90 ns (VESA VL-Bus Standard 1.0, 1992), I/O the same.
// The 486's four write buffers post a write and let the processor run on while the bus
// carries it ("i486 Microprocessor" data book, 1989, the bus interface); the 286 and the
// 386 wait for each write to complete.
constexpr Time ISA16_WORD = ns(375), ISA16_IO = ns(375), ISA8_IO = ns(750);
constexpr Time VLB_WORD = ns(90), VLB_IO = ns(90);
constexpr Time AT6_ISA8 = ns(1000), AT8_ISA8 = ns(750);

constexpr MachineProfile make(const char* name, const char* description, uint64_t hz, bool fpu,
                              Cpu cpu, uint8_t mem_wait, uint8_t bus_bytes, bool write_buffer,
                              Time video_word, Time display_io, Time isa_io) {
    MachineProfile p{};
    p.name = name;
    p.description = description;
    p.cpu_hz = hz;
    p.fpu = fpu;
    for (int f = 0; f < I_FORM_COUNT; f++) p.clocks[f] = FORMS[f].of[cpu];
    p.stosw_word = STOSW_WORD[cpu];
    p.movsw_word = MOVSW_WORD[cpu];
    p.next_m = cpu == CPU_486 ? 0 : NEXT_M;
    p.m_on_interrupts = cpu == CPU_286;
    p.mem_wait = mem_wait;
    p.bus_bytes = bus_bytes;
    p.write_buffer = write_buffer;
    p.video_word_ps = video_word;
    p.io_cycle_ps[BUS_DISPLAY] = display_io;
    p.io_cycle_ps[BUS_ISA8] = isa_io;
    return p;
}

} // namespace

const MachineProfile MACHINE_PROFILES[PROFILE_COUNT] = {
    make("at6", "80286 at 6 MHz, 8-bit ISA VGA", 6000000, false, CPU_286, 1, 2, false, 2 * AT6_ISA8,
         AT6_ISA8, AT6_ISA8),
    make("at8", "80286 at 8 MHz, 8-bit ISA VGA", 8000000, false, CPU_286, 1, 2, false, 2 * AT8_ISA8,
         AT8_ISA8, AT8_ISA8),
    make("at286", "80286 at 12 MHz, 16-bit ISA VGA", 12000000, false, CPU_286, 1, 2, false,
         ISA16_WORD, ISA16_IO, ISA8_IO),
    make("386sx", "80386SX at 16 MHz, 16-bit ISA VGA", 16000000, false, CPU_386, 0, 2, false,
         ISA16_WORD, ISA16_IO, ISA8_IO),
    make("386dx", "80386DX at 33 MHz, 16-bit ISA VGA", 33000000, false, CPU_386, 0, 4, false,
         ISA16_WORD, ISA16_IO, ISA8_IO),
    make("486", "80486DX2 at 66 MHz, VESA local bus VGA", 66000000, true, CPU_486, 0, 4, true,
         VLB_WORD, VLB_IO, ISA8_IO),
    make("instant", "no time for the program's own work", 0, true, CPU_486, 0, 4, false, 0,
         PORT_ACCESS_PS, PORT_ACCESS_PS),
};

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

// One instruction of a sequence: its form, the bytes of its coding, the memory bus cycles
// of its data (a word on the 16-bit bus is one), how often it runs.
struct Step {
    InstrForm form;
    uint8_t bytes;
    uint8_t data;
    uint8_t times = 1;
};

bool takes_m(const MachineProfile& p, InstrForm f) {
    switch (f) {
    case I_JCC_TAKEN:
    case I_LOOP_TAKEN:
    case I_CALL_FAR:
    case I_RETF:
        return true;
    case I_INT_N:
    case I_IRET:
        return p.m_on_interrupts;
    default:
        return false;
    }
}

// A sequence's clocks: each form's count and its +m, and a wait state for each data
// cycle and each code fetch of the whole sequence's bytes.
template <size_t N> uint64_t sequence_clocks(const MachineProfile& p, const Step (&steps)[N]) {
    uint64_t clocks = 0, bytes = 0, data = 0;
    for (const Step& s : steps) {
        clocks += s.times * (p.clocks[s.form] + (takes_m(p, s.form) ? p.next_m : 0u));
        bytes += s.times * s.bytes;
        data += s.times * s.data;
    }
    return clocks + p.mem_wait * (data + (bytes + p.bus_bytes - 1) / p.bus_bytes);
}

// The pre-mixer's loop for one output sample, as an assembler programmer writes the
// mixing rule for the 16-bit processor: SI walks the four channel records, BP holds the
// sum, the output offset and the in-row count live in memory. With every channel idle:
constexpr Step PREMIX_SAMPLE[] = {
    {I_ALU_R_R, 2, 0},        // XOR BP,BP            the sum
    {I_MOV_R_I, 3, 0},        // MOV SI,channels
    {I_MOV_R_I, 3, 0},        // MOV CX,4
    {I_CMP_M_I, 4, 1, 4},     // CMP [SI].active,0    each channel:
    {I_JCC_TAKEN, 2, 0, 4},   // JE next              idle: past its body
    {I_ALU_R_I, 3, 0, 4},     // ADD SI,size
    {I_LOOP_TAKEN, 2, 0, 3},  // LOOP channel         three times back,
    {I_LOOP_NOT_TAKEN, 2, 0}, //                      once through
    {I_LES, 4, 2},            // LES DI,out           the output byte:
    {I_MOV_R_R, 2, 0},        // MOV AX,BP
    {I_MOV_M_R, 3, 1},        // MOV ES:[DI],AH       the sum's high byte
    {I_INC_M, 4, 2},          // INC out
    {I_INC_M, 4, 2},          // INC in_row           the row's count:
    {I_MOV_R_M, 3, 1},        // MOV AX,row_length
    {I_CMP_M_R, 4, 1},        // CMP in_row,AX
    {I_JCC_TAKEN, 2, 0},      // JB sample            the row goes on
};
// A playing channel: its test falls through into the body instead of jumping past it.
constexpr Step PREMIX_CHANNEL[] = {
    {I_JCC_NOT_TAKEN, 2, 0}, // JE next              falls through
    {I_LES, 3, 2},           // LES BX,[SI].data     the sample's far pointer
    {I_ALU_R_M, 3, 1},       // ADD BX,[SI].position
    {I_MOV_R_M, 3, 1},       // MOV AL,ES:[BX]       the byte,
    {I_ALU_R_R, 2, 0},       // XOR AH,AH            zero-extended,
    {I_MUL_M16, 3, 1},       // MUL [SI].volume      times the volume,
    {I_ALU_R_R, 2, 0},       // ADD BP,AX            into the sum
    {I_MOV_R_M, 3, 1},       // MOV BX,[SI].steps    the translate table: the note's row
    {I_MOV_R_M, 3, 1},       // MOV AL,[SI].phase
    {I_XLAT, 1, 1},          // XLAT                 the step
    {I_INC_M, 3, 2},         // INC [SI].phase       (a byte: wraps at 256)
    {I_ALU_R_R, 2, 0},       // XOR AH,AH            zero-extended
    {I_ALU_R_M, 3, 1},       // ADD AX,[SI].position (a word: wraps at 65536)
    {I_MOV_M_R, 3, 1},       // MOV [SI].position,AX
    {I_CMP_R_M, 3, 1},       // CMP AX,[SI].end
    {I_JCC_NOT_TAKEN, 2, 0}, // JAE at_end           falls through while it plays
};
// ... less the idle channel's jump that the fall-through replaces.
constexpr Step PREMIX_IDLE_JUMP[] = {{I_JCC_TAKEN, 2, 0}};

// The decoders' byte: LODSB, the test of the run (CMP, Jcc falling through), STOSB, LOOP.
constexpr Step DECODE_BYTE[] = {
    {I_LODSB, 1, 1}, {I_ALU_R_I, 2, 0},    {I_JCC_NOT_TAKEN, 2, 0},
    {I_STOSB, 1, 1}, {I_LOOP_TAKEN, 2, 0},
};
// A glyph pixel: MOV AL,[SI], the transparency test (CMP, Jcc), the write to video memory
// (MOV, whose bus cycle the display bus prices), the next column (INC), LOOP.
constexpr Step GLYPH_PIXEL[] = {
    {I_MOV_R_M, 2, 1}, {I_ALU_R_I, 2, 0}, {I_JCC_NOT_TAKEN, 2, 0},
    {I_MOV_M_R, 3, 0}, {I_INC_R, 1, 0},   {I_LOOP_TAKEN, 2, 0},
};
// A byte out to a port: MOV AL,[SI], INC SI, LOOP; the OUT is the bus's.
constexpr Step PORT_BYTE[] = {{I_MOV_R_M, 2, 1}, {I_INC_R, 1, 0}, {I_LOOP_TAKEN, 2, 0}};
// A logo slice's offset: (90 + r) x 320: MOV r, ADD, IMUL; + wave_x[phase + k]: MOV phase,
// ADD k, SHL, ADD from the table; the offset stored (MOV); r += wave_step[phase + k + 2]:
// MOV phase, ADD k, SHL, MOV from the table, ADD into r; the next k: INC, CMP, Jcc.
constexpr Step SLICE_OFFSET[] = {
    {I_MOV_R_M, 3, 1}, {I_ALU_R_I, 3, 0}, {I_IMUL_R_I, 4, 0}, {I_MOV_R_M, 3, 1},
    {I_ALU_R_R, 2, 0}, {I_SHL_R_1, 2, 0}, {I_ALU_R_M, 4, 1},  {I_MOV_M_R, 3, 1},
    {I_MOV_R_M, 3, 1}, {I_ALU_R_R, 2, 0}, {I_SHL_R_1, 2, 0},  {I_MOV_R_M, 4, 1},
    {I_ALU_R_M, 3, 1}, {I_INC_R, 1, 0},   {I_ALU_R_I, 3, 0},  {I_JCC_TAKEN, 2, 0},
};

// The library's block routines around their REP string instruction, as a DOS C library
// has them. A fill, _fmemset(dst, value, n): four argument words pushed, CALL far; BP and
// DI saved (PUSH, MOV BP,SP, PUSH), the destination loaded (LES), the count and the value
// (two MOV), the value doubled into a word and the count halved (MOV AH,AL, SHR) and CLD;
// the REP STOSW's start; the jump past the odd byte (Jcc); DI and BP restored (two POP),
// RETF and the caller's ADD SP.
constexpr Step FILL_CALL[] = {
    {I_PUSH_R, 1, 1, 4}, {I_CALL_FAR, 5, 2},   {I_PUSH_R, 1, 1, 2},  {I_ALU_R_R, 2, 0},
    {I_LES, 3, 2},       {I_MOV_R_M, 3, 1, 2}, {I_ALU_R_R, 2, 0, 3}, {I_REP_STOSW, 2, 0},
    {I_JCC_TAKEN, 2, 0}, {I_POP_R, 1, 1, 2},   {I_RETF, 1, 2},       {I_ALU_R_I, 3, 0},
};
// A copy, _fmemcpy(dst, src, n): five argument words pushed, CALL far; BP, SI, DI and DS
// saved, both pointers loaded (LES, LDS), the count (MOV) halved (SHR), CLD; the REP
// MOVSW's start; the jump past the odd byte; four POP, RETF and ADD SP.
constexpr Step COPY_CALL[] = {
    {I_PUSH_R, 1, 1, 5}, {I_CALL_FAR, 5, 2}, {I_PUSH_R, 1, 1, 4},  {I_ALU_R_R, 2, 0},
    {I_LES, 3, 2, 2},    {I_MOV_R_M, 3, 1},  {I_ALU_R_R, 2, 0, 2}, {I_REP_MOVSW, 2, 0},
    {I_JCC_TAKEN, 2, 0}, {I_POP_R, 1, 1, 4}, {I_RETF, 1, 2},       {I_ALU_R_I, 3, 0},
};

// A hardware interrupt: the processor pushes three words and reads the vector's two; a
// compiler's interrupt function saves nine registers (AX BX CX DX ES DS SI DI BP) and
// loads its data segment (MOV AX,seg; MOV DS,AX). The return: nine POP, IRET (three words).
constexpr Step IRQ_ENTRY[] = {
    {I_INT_N, 0, 5}, {I_PUSH_R, 1, 1, 9}, {I_MOV_R_I, 3, 0}, {I_MOV_R_R, 2, 0}};
constexpr Step IRQ_RETURN[] = {{I_POP_R, 1, 1, 9}, {I_IRET, 1, 3}};

// How much longer a pass of a loop takes for its one byte written to video memory: without
// write buffers the processor waits until the display bus has taken it, and with them only
// when the bus is slower than the whole pass.
Time video_write_wait(const MachineProfile& p, uint64_t pass_clocks) {
    Time pass = profile_clocks(p, pass_clocks);
    Time own = p.write_buffer ? pass : profile_clocks(p, p.clocks[I_MOV_M_R]);
    return p.video_word_ps > own ? p.video_word_ps - own : 0;
}

// A REP string operation of `bytes` bytes as words after `base` clocks, each word `word`
// clocks and `data` memory cycles; into video memory each word waits for its transfer on
// the display bus when that is slower than the processor (a write buffer fills at once
// and does not help), and only the reads wait for memory.
Time block(const MachineProfile& p, uint64_t bytes, bool video, uint64_t base, uint16_t word,
           unsigned data) {
    if (!p.cpu_hz) return 0;
    uint64_t words = (bytes + 1) / 2;
    uint64_t in_memory = word + p.mem_wait * data;
    if (!video) return profile_clocks(p, base + words * in_memory);
    uint64_t own = word + p.mem_wait * (data - 1);
    if (profile_clocks(p, own) >= p.video_word_ps) return profile_clocks(p, base + words * own);
    return profile_clocks(p, base) + words * p.video_word_ps;
}

} // namespace

uint64_t profile_work_clocks(const MachineProfile& p, MachineWork w) {
    if (!p.cpu_hz) return 0;
    switch (w) {
    case WORK_PREMIX_SAMPLE:
        return sequence_clocks(p, PREMIX_SAMPLE);
    case WORK_PREMIX_CHANNEL:
        return sequence_clocks(p, PREMIX_CHANNEL) - sequence_clocks(p, PREMIX_IDLE_JUMP);
    case WORK_DECODE_BYTE:
        return sequence_clocks(p, DECODE_BYTE);
    case WORK_GLYPH_PIXEL:
        return sequence_clocks(p, GLYPH_PIXEL);
    case WORK_PORT_BYTE:
        return sequence_clocks(p, PORT_BYTE);
    case WORK_SLICE_OFFSET:
        return sequence_clocks(p, SLICE_OFFSET);
    case WORK_COUNT:
        break;
    }
    return 0;
}

Time profile_work(const MachineProfile& p, MachineWork w, uint64_t count) {
    if (!p.cpu_hz) return 0;
    uint64_t clocks = profile_work_clocks(p, w);
    Time t = profile_clocks(p, clocks * count);
    if (w == WORK_GLYPH_PIXEL) t += count * video_write_wait(p, clocks);
    return t;
}

Time profile_fill(const MachineProfile& p, uint64_t bytes, bool video) {
    if (!p.cpu_hz) return 0;
    return block(p, bytes, video, sequence_clocks(p, FILL_CALL), p.stosw_word, 1);
}

Time profile_copy(const MachineProfile& p, uint64_t bytes, bool video) {
    if (!p.cpu_hz) return 0;
    return block(p, bytes, video, sequence_clocks(p, COPY_CALL), p.movsw_word, 2);
}

Time profile_irq_entry(const MachineProfile& p) {
    return profile_clocks(p, sequence_clocks(p, IRQ_ENTRY));
}

Time profile_irq_return(const MachineProfile& p) {
    return profile_clocks(p, sequence_clocks(p, IRQ_RETURN));
}

Time profile_port_access(const MachineProfile& p, PortBus bus, bool write) {
    if (!p.cpu_hz) return p.io_cycle_ps[bus];
    // the manuals' count holds a bus cycle of two clocks without wait states
    uint64_t clocks = p.clocks[write ? I_OUT_DX : I_IN_DX];
    Time own = profile_clocks(p, clocks);
    Time cycle = profile_clocks(p, 2);
    return own + (p.io_cycle_ps[bus] > cycle ? p.io_cycle_ps[bus] - cycle : 0);
}
