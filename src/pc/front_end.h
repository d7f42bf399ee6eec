// The front ends' side of the virtual PC: every call through which a front end powers the
// machine on, runs the program and DOS's prompt, hands in keys and the host's timer, and
// takes the frames, the sound, the console's text and the machine's state. The board
// itself (pc/machine.h) stays out of sight: here a Machine is only a name, made by
// machine_new and reached by reference, so that a front end cannot name a field of the
// board or of a chip. The keys' helpers of pc/key_script.h (a key script, a host's
// presses and releases) are built on the key calls below.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pc/audio.h"           // the sound stream's rate, the record handed over
#include "pc/clock.h"           // Time
#include "pc/dos.h"             // HostFile; cp437_to_utf8 for a text page
#include "pc/key_script.h"      // KeyByte
#include "pc/machine_profile.h" // MachineProfileId and the profiles by name
#include "pc/memory.h"          // FarPtr
#include "pc/rtc.h"             // CivilTime
#include "pc/vga.h"             // VgaFrame

struct Machine;

// What the front end provides and hears.
struct HostHooks {
    void* ctx = nullptr;
    // The host's own timer (machine_set_host_timer) has come due.
    void (*on_host_timer)(void* ctx, Machine& m) = nullptr;
    // A frame has been completed (the start of a vertical retrace).
    void (*on_frame)(void* ctx, Machine& m) = nullptr;
    // The firmware is about to wait for a key with an empty keyboard buffer.
    void (*on_key_wait)(void* ctx, Machine& m) = nullptr;
    // Text written to the DOS console, as UTF-8 (line ends as LF).
    void (*on_console)(void* ctx, const std::string& utf8) = nullptr;
    // Port accesses: count identical accesses starting at t, one access time apart.
    void (*on_io)(void* ctx, Time t, bool write, uint16_t port, uint8_t value,
                  uint64_t count) = nullptr;
};

struct MachineConfig {
    uint16_t lpt[4] = {0x378, 0x278, 0, 0};     // BIOS parallel-port table
    uint16_t dac_port = 0x378;                  // where the D/A converter listens
    bool sb_present = true;                     // a Sound Blaster is fitted
    uint16_t sb_port = 0x220;                   // its base port
    int sb_irq = 7;                             // its interrupt line (2 arrives as IRQ 9)
    CivilTime rtc = {1994, 12, 24, 18, 0, 0};   // the real-time clock at power-on
    unsigned free_memory_kb = 600;              // conventional memory free for the program,
                                                // at most MAX_FREE_MEMORY_KB
    MachineProfileId profile = PROFILE_DEFAULT; // the processor and display bus (--machine)
    // Opens a file of the data directory to be read on demand; the name has been checked
    // by DOS. When it is not set, read_file hands over the whole file instead.
    std::function<bool(const std::string& name, HostFile& out)> open_file;
    // Reads a whole file of the data directory (small in-memory directories).
    std::function<bool(const std::string& name, std::vector<uint8_t>& out)> read_file;
};

// The free memory starts after the program's image, which ends with its data segment, and
// ends at A000h: 608 KB.
constexpr unsigned PROGRAM_IMAGE_END = PROGRAM_DATA + PROGRAM_DATA_PARAS;
constexpr unsigned MAX_FREE_MEMORY_KB = (MEMORY_TOP - PROGRAM_IMAGE_END) / 64;
static_assert(MAX_FREE_MEMORY_KB == 608);

// A data directory held in memory, file name to contents.
using MemoryFiles = std::map<std::string, std::vector<uint8_t>>;
// A MachineConfig::read_file that serves the files of *files, matching names without
// regard to case as DOS does; files must outlive the machine's use of it.
std::function<bool(const std::string&, std::vector<uint8_t>&)>
machine_memory_files(const MemoryFiles* files);

// Ends a run: the front end powers the machine off.
struct PowerOff {
    int status;         // the exit status the front end reports
    std::string reason; // why, for standard error
};

struct RunResult {
    bool program_ended; // the program returned or called DOS exit
    int status;         // its exit status, or the front end's power-off status
    std::string reason; // power-off reason when the program did not end
    Time ended_at = 0;  // virtual time at which the program ended or the power went off
};

// The status of a run that ended in a machine fault (a jump to where no code is).
constexpr int MACHINE_FAULT_STATUS = 5;

// A machine, not yet powered on. It is large, so it lives on the heap.
struct MachineFree {
    void operator()(Machine* m) const;
};
using MachinePtr = std::unique_ptr<Machine, MachineFree>;
MachinePtr machine_new();

// Builds the machine in its power-on state: chips reset, firmware and DOS installed,
// text mode 3, the program about to start.
void machine_power_on(Machine& m, const MachineConfig& config, const HostHooks& hooks);
// Runs the program to its end, until a hook powers the machine off, or until the machine
// faults (status MACHINE_FAULT_STATUS, the fault as the reason).
RunResult machine_run(Machine& m, void (*program)());
// After the program has ended: DOS shows its prompt and the machine runs on (timer,
// display, the cursor blinking) until virtual time `until`, or until a hook powers it
// off. The front end decides when: returns the hook's PowerOff, status 0 with no reason
// at `until`, or MACHINE_FAULT_STATUS for a fault.
PowerOff machine_run_dos(Machine& m, Time until);

// Keys: a byte the keyboard sends now, or at a later time.
void machine_key_byte(Machine& m, uint8_t byte);
void machine_schedule_key(Machine& m, Time at, uint8_t byte);
bool machine_keys_pending(const Machine& m); // scheduled or not yet read by the firmware
// Every byte the keyboard has taken from the host since power-on (pressed now or come due
// from the schedule), at the virtual time it took it: the run's keys, to record or replay.
const std::vector<KeyByte>& machine_key_log(const Machine& m);
// The bytes scheduled and not yet due, in the order they will come.
std::vector<KeyByte> machine_keys_scheduled(const Machine& m);
// The host's timer: on_host_timer is called when virtual time reaches t.
void machine_set_host_timer(Machine& m, Time t);

// Virtual time since power-on.
Time machine_now(const Machine& m);
// The last completed frame (it carries its number) and the frames completed so far.
const VgaFrame& machine_last_frame(const Machine& m);
uint64_t machine_frame_count(const Machine& m);
// Turns the drawing of frames on or off (off: timing and registers only, the last frame
// stays as it is).
void machine_set_render(Machine& m, bool on);

// The text page as the VGA shows it in a text mode, for a front end that draws it as
// text: the cells from the CRTC's start address and the cursor where the CRTC puts it.
struct TextScreen {
    int cols, rows;             // 80 or 40 columns (the BIOS's count), 25 rows
    std::vector<uint8_t> cells; // character, attribute, row by row
    int cursor_col, cursor_row; // may lie off the page
    bool cursor_shown;          // the CRTC's cursor is enabled (its blinking is the VGA's)
};
TextScreen machine_text_screen(const Machine& m);
// Everything written to the DOS console since power-on, UTF-8 (line ends as LF).
const std::string& machine_console_text(const Machine& m);

// Sound: appends the stream's samples up to now (AUDIO_RATE per second, see pc/audio.h).
size_t machine_audio_take(Machine& m, std::vector<float>& out);
// Sound made elsewhere (pc/audio.h): the first call copies the record up to now into
// `into`, each later one moves the changes since; machine_audio_take is not used after.
void machine_audio_hand_over_first(Machine& m, Audio& into);
void machine_audio_hand_over(Machine& m, AudioChanges& out);
// The front end will take none of the sound (no sound output): the devices then keep
// only their levels, and machine_audio_take gives no samples. Called after power-on.
void machine_audio_unheard(Machine& m);

// What a program leaves behind in the machine, as a report compares it between power-on
// and power-off.
struct MachineState {
    Time now;                      // virtual time
    uint64_t frames;               // frames completed
    FarPtr vectors[256];           // the interrupt vector table
    uint8_t pic_master_mask;       // port 21h
    uint8_t pic_slave_mask;        // port A1h
    uint32_t pit_channel0_divisor; // 1 to 65536
    uint8_t port_61h;              // as a read of port 61h gives it
    bool dma_channel1_masked;
    CivilTime dos_clock; // DOS's date and time (from the BIOS tick count)
    int dos_hundredths;
    CivilTime rtc;        // the real-time clock
    uint8_t video_mode;   // the BIOS data area's current mode (40h:49h)
    const char* machine;  // the profile's name (--machine)
    std::string console;  // everything written to the DOS console, UTF-8
    bool waiting_for_key; // the firmware waits for a key with an empty buffer
};
// Reads the state without changing anything.
MachineState machine_state(const Machine& m);
