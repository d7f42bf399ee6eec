// The firmware: the BIOS data area, the BIOS's own interrupt handlers and services.
//
//   vector  service
//   08h     timer tick (IRQ 0): tick count at 0040:006C, midnight flag at 0040:0070,
//           calls int 1Ch, EOI
//   09h     keyboard (IRQ 1): reads port 60h, scancode set 1 to character with the
//           shift states at 0040:0017, into the buffer 0040:001E-003D (head 001A,
//           tail 001C; a full buffer drops the key), EOI
//   0Ah     IRQ 2 / IRQ 9 (the cascade): EOI
//   0Bh-0Fh IRQ 3 to 7 when nobody has taken them: EOI
//   70h-77h IRQ 8 to 15: EOI to both controllers; 71h (IRQ 9) calls int 0Ah, as an AT does
//   10h     video: 00h set mode (02h, 03h text, 13h graphics), 02h/03h cursor,
//           0Eh teletype (07h beeps: timer 2 at 896 Hz through port 61h for 31/64 s),
//           0Fh get mode, 12h BL=36h refresh control
//   11h     equipment list (0040:0010) in AX
//   12h     memory size in KB (0040:0013) in AX
//   16h     keyboard: 00h/10h wait for a key (virtual time moves while waiting),
//           01h/11h key waiting (ZF), 02h shift flags
//   1Ah     time: 00h tick count, 02h RTC time (BCD), 04h RTC date (BCD)
//   1Ch     user timer hook: IRET
//   other   IRET
//
//   BIOS data area (segment 0040h)
//   0008h  4 words  LPT1 to LPT4 base ports     0049h  byte   video mode
//   0010h  word     equipment list              004Ah  word   text columns
//   0013h  word     memory size in KB           0050h  words  cursor position per page
//   0017h  byte     shift flags                 0062h  byte   active page
//   001Ah  word     keyboard buffer head        0063h  word   CRTC base port
//   001Ch  word     keyboard buffer tail        006Ch  dword  tick count
//   001Eh  32 bytes keyboard buffer             0070h  byte   midnight flag
//   0080h  word     buffer start (001Eh)        0082h  word   buffer end (003Eh)
//   0084h  byte     text rows - 1               0085h  word   character height
//
// Not modelled: disks, serial ports, the printer service, int 15h, the 101-key
// extended services beyond 10h/11h, PrtSc, Ctrl+Break, Ctrl+Alt+Del.
#pragma once
#include <cstdint>

#include "pc/cpu.h"

struct Machine;

constexpr uint16_t BIOS_DATA_SEG = 0x0040;
constexpr uint16_t BIOS_CODE_SEG = 0xF000;
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

struct Bios {
    bool waiting_for_key; // int 16h is waiting with an empty buffer
    uint64_t key_waits;   // how often it has had to wait
};

// Installs the BIOS data area and the firmware's vectors and code.
void bios_install(Machine& m);
// Video mode set as int 10h function 00h does it, including the adapter's registers.
void bios_set_video_mode(Machine& m, uint8_t mode);
// Loads the adapter's registers for a BIOS mode through its ports (bios_video.cpp).
void bios_program_vga(Machine& m, uint8_t mode);
// Teletype output of one character to the text screen (int 10h function 0Eh).
void bios_teletype(Machine& m, uint8_t ch);
// Scancode set 1 make code to character code for the given shift flags (0 when none).
uint8_t bios_scancode_to_char(uint8_t scancode, uint8_t shift_flags);
