// The machines the virtual PC can be: a processor at a clock rate, its memory's wait
// states, the buses its ports and its display sit on, and what the program's own work
// costs there. The runtime's block fills and copies, its counted loops, every hardware
// interrupt's entry and return and every port access are priced from this table;
// `instant` prices nothing but its port accesses (1 us each, as the PC before the
// profiles had them).
//
//   name     processor            clock    memory          display
//   at6      Intel 80286          6 MHz    1 wait state    8-bit ISA VGA   (the IBM PC/AT)
//   at8      Intel 80286          8 MHz    1 wait state    8-bit ISA VGA   (the 8 MHz AT)
//   at286    Intel 80286          12 MHz   1 wait state    16-bit ISA VGA
//   386sx    Intel 80386SX        16 MHz   0 wait states   16-bit ISA VGA
//   386dx    Intel 80386DX        33 MHz   cache           16-bit ISA VGA
//   486      Intel 80486DX2       66 MHz   cache           VESA local bus VGA (the default)
//   instant  -                    -        -               -      (no cost at all)
//
// Each figure of the table names its source in machine_profile.cpp, or says that it is an
// estimate and why.
#pragma once
#include <cstdint>

#include "pc/clock.h"

constexpr Time PS_PER_NS = 1000;

// The counted loops the program runs, each priced by its instruction sequence.
enum MachineWork {
    WORK_PREMIX_SAMPLE,  // the pre-mixer: one output sample with every channel idle (the
                         // channel tests, the store, the in-row count)
    WORK_PREMIX_CHANNEL, // the pre-mixer: what one playing channel adds to an output sample
    WORK_DECODE_BYTE,    // the picture and font decoders: one decoded byte
    WORK_GLYPH_PIXEL,    // text drawing: one glyph pixel looked at (and written to video memory)
    WORK_PORT_BYTE,      // a block of bytes out to (or in from) one port: the loop around each
                         // byte's port access, which the bus prices itself
    WORK_SLICE_OFFSET,   // the wave scroller: one logo slice's screen offset from the waves
    WORK_COUNT
};

// The instruction forms the program's loops are made of, real mode, as the manuals list
// them (r register, m memory, i immediate).
enum InstrForm : uint8_t {
    I_MOV_R_I,
    I_MOV_R_R,
    I_MOV_R_M,
    I_MOV_M_R,
    I_ALU_R_R, // ADD, XOR, CMP, SHR, MOV AH,AL between registers; CLD
    I_ALU_R_I,
    I_ALU_R_M, // ADD reg, mem
    I_CMP_R_M,
    I_CMP_M_R,
    I_CMP_M_I,
    I_INC_R,
    I_INC_M,
    I_SHL_R_1,
    I_MUL_M16,  // the pre-mixer's sample byte times a volume of up to 64
    I_IMUL_R_I, // a row times 320
    I_XLAT,
    I_LES, // LES and LDS
    I_LODSB,
    I_STOSB,
    I_PUSH_R,
    I_POP_R,
    I_JCC_TAKEN,
    I_JCC_NOT_TAKEN,
    I_LOOP_TAKEN,
    I_LOOP_NOT_TAKEN,
    I_CALL_FAR,
    I_RETF,
    I_INT_N,
    I_IRET,
    I_REP_STOSW, // its start; each word costs stosw_word more
    I_REP_MOVSW, // its start; each word costs movsw_word more
    I_OUT_DX,
    I_IN_DX,
    I_FORM_COUNT
};

// Where a port answers: the display's own bus, or the 8-bit ISA cycles of the board's
// chips and the cards (timer, interrupt controllers, keyboard, DMA, the parallel port,
// the Sound Blaster).
enum PortBus : uint8_t { BUS_DISPLAY, BUS_ISA8, BUS_COUNT };

struct MachineProfile {
    const char* name;                // the --machine name
    const char* description;         // for the report and --help
    uint64_t cpu_hz;                 // processor clock, 0 for instant
    bool fpu;                        // a coprocessor (the 486DX2 has one built in)
    uint16_t clocks[I_FORM_COUNT];   // each form's clocks without +m and wait states
    uint16_t stosw_word, movsw_word; // REP STOSW and REP MOVSW: clocks per word
    uint8_t next_m;                  // the "+m" of a control transfer: the next
                                     // instruction's bytes (286) or components (386)
    bool m_on_interrupts;            // INT and IRET take the +m too (the 286)
    uint8_t mem_wait;                // wait states of each memory bus cycle
    uint8_t bus_bytes;               // bytes of one memory bus cycle (code fetches)
    bool write_buffer;               // posted writes: the loop runs on while a write
                                     // waits for the bus
    Time video_word_ps;              // the display bus: one 16-bit transfer to video memory
    Time io_cycle_ps[BUS_COUNT];     // one I/O bus cycle on each bus
};

enum MachineProfileId {
    PROFILE_AT6,
    PROFILE_AT8,
    PROFILE_AT286,
    PROFILE_386SX,
    PROFILE_386DX,
    PROFILE_486,
    PROFILE_INSTANT
};
constexpr int PROFILE_COUNT = 7;
constexpr MachineProfileId PROFILE_DEFAULT = PROFILE_486;

extern const MachineProfile MACHINE_PROFILES[PROFILE_COUNT];

// The profile of a --machine name, or nullptr when there is none by that name.
const MachineProfile* machine_profile_named(const char* name);

// What the work costs on a profile, in virtual time.
Time profile_clocks(const MachineProfile& p, uint64_t clocks);
// The clocks of one pass of a counted loop (0 on instant).
uint64_t profile_work_clocks(const MachineProfile& p, MachineWork w);
// A counted loop of `count` passes.
Time profile_work(const MachineProfile& p, MachineWork w, uint64_t count);
// A call of the library's block fill (REP STOSW) or copy (REP MOVSW) of `bytes` bytes, into
// video memory or not: the call itself, and on the display bus the processor waits for each
// transfer the card takes.
Time profile_fill(const MachineProfile& p, uint64_t bytes, bool video);
Time profile_copy(const MachineProfile& p, uint64_t bytes, bool video);
// A hardware interrupt's entry (the interrupt itself and the handler's saving of the
// registers, as a compiler's interrupt function does) and its return (restoring them, IRET).
Time profile_irq_entry(const MachineProfile& p);
Time profile_irq_return(const MachineProfile& p);
// One OUT DX,AL or IN AL,DX to a port on the bus: the instruction, its bus cycle in
// place of the processor's own two clocks. PORT_ACCESS_PS on instant.
Time profile_port_access(const MachineProfile& p, PortBus bus, bool write);
