// DOS: the int 21h services that the program uses.
//
//   AH   service
//   02h  console output of DL            09h  console output of DS:DX up to '$'
//   0Ah  buffered line input at DS:DX (byte 0 size, byte 1 count, then the text and CR),
//        with echo and Backspace; ESC starts the line again (a backslash, a new line
//        indented to the column the input began at); keys past the buffer's length are
//        refused with the bell
//   25h  set vector AL to DS:DX          35h  get vector AL into ES:BX
//   2Ah  get date: CX year, DH month, DL day, AL day of week
//   2Bh  set date (AL = FFh when invalid) 2Ch  get time: CH h, CL m, DH s, DL 1/100 s
//   2Dh  set time (AL = FFh when invalid)
//   3Dh  open DS:DX for reading: AX handle, or CF with AX = 2 (not found)
//   3Eh  close BX                        3Fh  read CX bytes from BX to DS:DX: AX read
//   40h  write CX bytes of DS:DX to handle BX (1 and 2: the console)
//   42h  seek BX by CX:DX from AL (0 start, 1 current, 2 end): DX:AX position
//   48h  allocate BX paragraphs: AX segment, or CF with AX = 8 and BX = largest free
//   49h  free the block at ES            4Ah  resize the block at ES to BX paragraphs
//   4Ch  exit with status AL
//
// Files are those of the data directory only: a name with a drive, a path separator or
// ".." is refused as not found. A file is read from the host on demand, never more at a
// time than the program asks for (at most 65535 bytes a call); its length as DOS gives it
// is at most 4 GB - 1, which the 32-bit file pointer reaches. Memory blocks are kept in a chain of
// memory control blocks below segment A000h, one paragraph before each block, allocated first fit.
// The DOS clock counts the BIOS tick count at 0040:006C (and its midnight flag), so it
// stands still while no tick reaches the firmware's timer handler.
//
// When the program has ended, the command interpreter takes the screen back: its prompt
// DOS_PROMPT on the next line of the text screen, the cursor blinking after it.
//
// Not modelled: FCBs, writing files, directories, drives, environment, EXEC, Ctrl+C, the
// command interpreter's commands (the prompt reads no line).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pc/cpu.h"

struct Machine;

constexpr uint16_t DOS_CODE_SEG = 0x0118;       // DOS's own code
constexpr uint16_t PROGRAM_PSP = 0x0300;        // the program's PSP
constexpr uint16_t PROGRAM_CODE = 0x0310;       // the program's code segment
constexpr uint16_t PROGRAM_DATA = 0x0400;       // the program's data segment (16 KB)
constexpr uint16_t PROGRAM_DATA_PARAS = 0x0400; // its length in paragraphs
constexpr uint16_t MEMORY_TOP = 0xA000;         // end of conventional memory
constexpr int DOS_MAX_FILES = 20;
constexpr const char* DOS_PROMPT = "C:\\QUILLF>"; // the program's directory, as $P$G shows it

constexpr uint16_t DOS_ERR_NOT_FOUND = 2;
constexpr uint16_t DOS_ERR_BAD_HANDLE = 6;
constexpr uint16_t DOS_ERR_MCB_DESTROYED = 7;
constexpr uint16_t DOS_ERR_NO_MEMORY = 8;
constexpr uint16_t DOS_ERR_BAD_BLOCK = 9;

// A file of the data directory as the host hands it to DOS: its length, and its bytes
// on demand.
struct HostFile {
    uint64_t size = 0;
    // Reads up to n bytes from offset into out; the count read (fewer at the end of the
    // file or when the host cannot read).
    std::function<size_t(uint64_t offset, uint8_t* out, size_t n)> read;
};

// A HostFile over bytes already in memory.
HostFile host_file_of_bytes(std::vector<uint8_t> bytes);

struct DosFile {
    bool open;
    HostFile file; // the host's file, read as the program asks
    uint32_t pos;  // file pointer
};

struct Dos {
    DosFile files[DOS_MAX_FILES]; // by handle; 0 to 4 are the standard devices
    int year, month, day;         // the DOS date
    uint16_t arena;               // segment of the first memory control block
    uint32_t set_ticks;           // tick count when the time was last set
    uint32_t set_hundredths;      // the time of day then, in 1/100 s (keeps it exact)
    std::string console;          // everything written to the console, UTF-8
};

void dos_install(Machine& m);
// The command interpreter's return after the program: a line break unless the cursor
// is at the start of a line, then the prompt, through the BIOS teletype. It goes to the
// screen only; the console text (Dos::console, on_console) stays the program's.
void dos_show_prompt(Machine& m);
// The date and time the DOS clock shows now (without consuming the midnight flag).
void dos_clock(const Machine& m, int* year, int* month, int* day, int* hour, int* minute,
               int* second, int* hundredths);
// Code page 437 to UTF-8.
std::string cp437_to_utf8(const uint8_t* text, size_t n);
// True when a file name may be opened: no drive, path separator or "..".
bool dos_name_allowed(const std::string& name);
