// The board: the chips of the virtual PC wired together, the port decoder, the event
// dispatch, instruction boundaries and the program runner.
//
//   ports      device               IRQ
//   00h-0Fh    dma (first 8237)
//   20h-21h    pic (first 8259)
//   40h-43h    pit                  0 (channel 0)
//   60h, 64h   keyboard             1
//   61h        system_port
//   70h-71h    rtc
//   81h-8Fh    dma (page registers)
//   A0h-A1h    pic (second 8259)
//   3C0h-3DAh  vga
//   sb_port    sound_blaster, 16 ports  sb_irq (220h and 7 by default; line 2 is IRQ 9)
//   dac_port   lpt_dac (378h by default)
//
// The speaker hangs on the PIT's channel 2 and port 61h; it, the converter and the card
// feed the audio stream. The card takes its bytes from DMA channel 1. A card on line 2
// raises IRQ 9, as the AT's bus wires its IRQ 2 pin to the second controller; the
// firmware's int 71h hands that to vector 0Ah. A card that is not fitted (sb_present
// false) leaves its ports unmapped.
//
// The front ends use only the calls of pc/front_end.h (power on with a configuration,
// run the program and DOS's prompt, hand in keys, take frames, sound and the machine's
// state), which does not show them this board; never a field of the board or of a chip.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pc/audio.h"
#include "pc/bios.h"
#include "pc/bus.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dma.h"
#include "pc/dos.h"
#include "pc/front_end.h"
#include "pc/key_script.h"
#include "pc/keyboard.h"
#include "pc/lpt_dac.h"
#include "pc/machine_profile.h"
#include "pc/memory.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/rtc.h"
#include "pc/sound_blaster.h"
#include "pc/speaker.h"
#include "pc/system_port.h"
#include "pc/vga.h"

// The speaker's stream level while it sounds. Programs that play samples on the speaker
// drive channel 2 as a one-shot restarted at a sample rate near 8.4 kHz (a timer divisor
// of 142) and lengthen its low pulse by half a tick per step of the sample byte, 1/284 of
// the period; the board mixes the speaker at 284 units so that such a step is 1/128,
// the converter's step, and both devices play the same bytes equally loud.
constexpr int32_t SPEAKER_LEVEL = 284;

// Ends the program: DOS function 4Ch.
struct ProgramExit {
    int status;
};

// Faults the board plays on its chips, for tests of how a program copes with hardware
// that misbehaves. Power-on clears them; machine_inject_faults sets them.
struct MachineFaults {
    unsigned sb_deaf_resets = 0; // resets the card lets pass without answering before it
                                 // answers again
};

struct ScheduledKey {
    Time at;
    uint8_t byte; // scancode byte the keyboard sends
};

struct Machine {
    MachineConfig config;
    const MachineProfile* profile; // MACHINE_PROFILES[config.profile]
    HostHooks hooks;
    Clock clock;
    Bus bus;
    Cpu cpu;
    Pic pic;
    Pit pit;
    Keyboard keyboard;
    SystemPort system_port;
    Rtc rtc;
    Vga vga;
    Dma dma;
    SoundBlaster sb;
    LptDac dac;
    Speaker speaker;
    Audio audio;
    Bios bios;
    Dos dos;
    std::vector<ScheduledKey> key_schedule; // sorted by time, consumed from key_next
    size_t key_next;
    std::vector<KeyByte> key_log; // every byte the keyboard took from the host, in order
    MachineFaults faults;
    Memory memory; // last: large
};

// The machine the running program is on (set by machine_run); inline, as every port
// access of the program asks for it.
extern Machine* g_machine_current;
inline Machine& machine_current() {
    return *g_machine_current;
}
void machine_set_current(Machine* m);

// Port access: an instruction boundary, then the access, then the access time.
uint8_t machine_in(Machine& m, uint16_t port);
void machine_out(Machine& m, uint16_t port, uint8_t v);
// Reads port until (v & mask) != value; see inportb_while. Reports the same reads, values
// and times as a plain loop of machine_in would, passing over in one step the reads before
// the next change of the port's masked bits, event or interrupt.
uint8_t machine_poll_while(Machine& m, uint16_t port, uint8_t mask, uint8_t value);
// An instruction boundary without an access: due events, then due interrupts.
void machine_boundary(Machine& m);
// Moves time on to t, delivering events and interrupts on the way (a busy wait).
void machine_idle_until(Machine& m, Time t);
// HLT: moves time on to the next event and handles it (interrupts if IF is set).
void machine_halt(Machine& m);
// A software interrupt.
void machine_int(Machine& m, uint8_t n, Regs& r, SegRegs& s);
// The processor works for t (the program's own work, priced by the profile): time moves
// on, events and interrupts come on the way, and the time an interrupt takes is added.
void machine_spend(Machine& m, Time t);

// Fault injection for tests (see MachineFaults); call after power-on.
void machine_inject_faults(Machine& m, const MachineFaults& faults);
