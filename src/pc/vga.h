// The VGA adapter: its register file behind the colour I/O ports, the beam timing derived
// from the CRTC values in force, and the frames that the scan-line renderer (vga_render)
// builds line by line. The port table and the list of what is not modelled open vga.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/clock.h"
#include "pc/memory.h"

// A completed frame as the monitor shows it: 640x400 in mode 13h (each pixel two dots
// wide), 720x400 in text mode; pixels 0x00RRGGBB, row by row.
//
// row_changed tells a front end what to draw again: for each row, the number of the frame
// in which that row last took pixels other than those it had in the frame drawn before
// (a row the same as there keeps that frame's number). A front end showing frame S
// redraws the rows whose number is above S, and nothing when there are none; after a
// change of size it redraws them all.
struct VgaFrame {
    int width, height;
    uint64_t number; // frames completed since power-on when this one completed
    std::vector<uint32_t> pixels;
    std::vector<uint64_t> row_changed{}; // one per row, as above
};

// What a row of a frame was last drawn from, so that a line drawn from the same again
// is neither drawn nor compared: black, text (drawn every time), or bytes of the
// 256-colour mode through the DAC entries they use.
enum class VgaRowKind : uint8_t { UNKNOWN, BLACK, TEXT, BYTES };
struct VgaRowSource {
    VgaRowKind kind;
    uint8_t pel_mask;  // PEL Mask in force
    bool used_known;   // used holds the entries of the row's bytes (worked out when first
                       // needed: a DAC change after the row was drawn)
    uint64_t dac_seen; // Vga::dac_changes when drawn
    uint64_t used[4];  // the DAC entries its bytes use (through the PEL mask), a bit each
};
struct VgaRowSources {
    size_t stride = 0;              // bytes kept per row
    std::vector<VgaRowSource> rows; // one per row of the frame
    std::vector<uint8_t> bytes;     // the bytes each row was drawn from, rows x stride
};

constexpr int VGA_SEQ_COUNT = 5;   // sequencer 00h-04h
constexpr int VGA_CRTC_COUNT = 25; // CRTC 00h-18h
constexpr int VGA_GC_COUNT = 9;    // graphics controller 00h-08h
constexpr int VGA_ATTR_COUNT = 21; // attribute controller 00h-14h

// The beam timing that the registers in force give; recomputed on every register write.
struct VgaTiming {
    uint64_t dot_hz;        // dot clock: Misc Output bits 2-3 (25.175 or 28.322 MHz)
    Rate dot_rate;          // the same, for converting dots and picoseconds
    uint32_t char_dots;     // dots per character clock: 9, or 8 with sequencer 01h bit 0
    uint32_t line_dots;     // dots per scan line: (CRTC 00h + 5) character clocks
    uint32_t display_dots;  // displayed dots per line: (CRTC 01h + 1) character clocks
    uint32_t total_lines;   // scan lines per frame: CRTC 06h with 07h bits 0 and 5, + 2
    uint32_t display_lines; // displayed lines: CRTC 12h with 07h bits 1 and 6, + 1
    uint32_t retrace_start; // first line of vertical retrace: CRTC 10h with 07h bits 2 and 7
    uint32_t retrace_lines; // its length: to the next line whose low 4 bits match CRTC 11h
    uint32_t retrace_end;   // first line after the retrace (wrapped into the frame)
    uint32_t blank_start;   // first blanked line: CRTC 15h with 07h bit 3 and 09h bit 5
    uint32_t blank_end;     // blanking ends on a line whose low 8 bits equal CRTC 16h
    uint32_t line_compare;  // CRTC 18h with 07h bit 4 and 09h bit 6
    bool operator==(const VgaTiming&) const = default;
};

struct Vga {
    // --- registers -----------------------------------------------------------------
    uint8_t misc;                 // Miscellaneous Output (3C2h write, 3CCh read)
    uint8_t feature;              // Feature Control (3DAh write, 3CAh read)
    uint8_t seq_index;            // Sequencer Index (3C4h)
    uint8_t seq[VGA_SEQ_COUNT];   // Sequencer registers (3C5h)
    uint8_t crtc_index;           // CRTC Index (3D4h)
    uint8_t crtc[VGA_CRTC_COUNT]; // CRTC registers (3D5h)
    uint8_t gc_index;             // Graphics Controller Index (3CEh)
    uint8_t gc[VGA_GC_COUNT];     // Graphics Controller registers (3CFh)
    uint8_t attr_index;           // Attribute Address (3C0h): bits 0-4 index, bit 5 PAS
    bool attr_data_next;          // attribute flip-flop: the next 3C0h write is data
    uint8_t attr[VGA_ATTR_COUNT]; // Attribute Controller registers (3C0h write, 3C1h read)
    uint8_t pel_mask;             // PEL Mask (3C6h)
    uint8_t dac_write_index;      // DAC Address Write Mode (3C8h)
    uint8_t dac_read_index;       // DAC Address Read Mode (3C7h write)
    uint8_t dac_write_step;       // component of the write cycle: 0 red, 1 green, 2 blue
    uint8_t dac_read_step;        // component of the read cycle
    uint8_t dac_latch[3];         // components written so far in this write cycle
    uint8_t dac_state;            // DAC State (3C7h read): 00h writing, 03h reading
    uint8_t dac[256][3];          // DAC colour entries: red, green, blue, 6 bits each (3C9h)
    uint32_t dac_rgb[256];        // the same entries as 0x00RRGGBB, 8 bits per component
    uint64_t dac_changes;         // changes of a DAC entry's colour since power-on
    uint64_t dac_changed_at[256]; // dac_changes after each entry's last change
    uint64_t dac_since_seen;      // the entries changed after dac_changes was dac_since_seen,
    uint64_t dac_since_now;       //   as dac_since, asked when dac_changes was dac_since_now
    uint64_t dac_since[4];        //   (one bit an entry)
    // The entries through the PEL mask as pairs of equal dots, for the 256-colour lines;
    // made again when a line is drawn after dac_changes or the PEL mask moved from these.
    uint64_t dot_pairs[256];
    uint64_t dot_pairs_dac; // dac_changes when made (UINT64_MAX: not made)
    uint8_t dot_pairs_mask; // PEL mask when made

    // --- latches -------------------------------------------------------------------
    uint16_t start_latched;  // Start Address (CRTC 0Ch/0Dh) as latched at retrace start
    uint8_t panning_latched; // Horizontal PEL Panning (attribute 13h) latched at retrace end

    // --- beam ----------------------------------------------------------------------
    // The beam runs in segments of constant timing. A segment starts at seg_start with the
    // beam at dot seg_dot of a line whose counter is seg_line; a register write that changes
    // the timing ends the segment there and starts the next one.
    VgaTiming timing;    // timing in force
    Time seg_start;      // start of the segment (on a dot boundary)
    uint32_t seg_dot;    // dot within the line at seg_start
    uint32_t seg_line;   // line counter at seg_start
    uint64_t line_index; // lines begun since seg_start (0: the line at seg_start)
    uint32_t line;       // line counter of the line most recently begun
    Time next_line_at;   // when the next line begins
    uint64_t next_q;     // the next line's start: seg_start + ceil(dots x 10^12 / dot_hz)
    uint64_t next_r;     //   as quotient and remainder of dots x 10^12 by dot_hz,
    uint64_t line_q;     //   stepped by those of a line's dots (line_q, line_r)
    uint64_t line_r;

    // --- scan-out of the frame -----------------------------------------------------
    uint32_t row_address; // CRTC address counter at the start of the current row
    uint32_t row_scan;    // scan line within the row (Maximum Scan Line counter)
    bool double_scan_odd; // second of two lines of a double-scanned line
    bool below_split;     // below the line compare split in this frame
    bool vblank;          // vertical blanking flip-flop
    bool drawing;         // this frame is being drawn (render was on at line 0)
    bool frame_pending;   // a frame was completed and not yet reported
    uint64_t frames;      // frames completed since power-on (one per retrace start)
    bool render;          // draw scan lines at all (front ends turn it off for frames not wanted)
    VgaFrame work;        // the frame being drawn
    VgaFrame last;        // the last completed frame
    // The rows of work not yet drawn in this frame hold the frame work.number (false after
    // work took a new size, or when a frame began again before it was completed).
    bool work_known;
    bool work_open;         // a frame is being drawn into work
    VgaRowSources work_src; // what the rows of work were drawn from
    VgaRowSources last_src; // and those of last
};

// Power-on state: registers cleared, DAC black, the beam at the top of frame 0.
void vga_reset(Vga& v, Time now);
// Restarts the beam at the first dot of line 0 at now, keeping the registers and the
// frame count (the board calls it when power-on work of the firmware is not counted).
void vga_start_beam(Vga& v, const Memory& m, Time now);
uint8_t vga_read(Vga& v, Memory& m, Time now, uint16_t port);
// A write at now; returns true when it changed the beam's timing (Miscellaneous Output's
// dot clock, the sequencer's character clock, the CRTC's timing registers), which moves
// the display's next event.
bool vga_write(Vga& v, Memory& m, Time now, uint16_t port, uint8_t value);
// A write to the DAC's data port (3C9h), as vga_write would do it once the beam has been
// brought up to now, or at any time while no frame is drawn: the palette is read only when
// a line is drawn. Inline, as a fade writes it three times for every colour.
inline void vga_write_dac_data(Vga& v, uint8_t value);
// The entry the write cycle has filled takes its three components.
void vga_end_dac_write(Vga& v);
// Begins (and draws) the scan lines that the beam has reached up to now.
void vga_begin_lines(Vga& v, const Memory& m, Time now);
inline void vga_catch_up(Vga& v, const Memory& m, Time now) {
    if (v.next_line_at <= now) vga_begin_lines(v, m, now);
}
// The earliest time after t at which a read of port may give another value in the bits of
// mask than a read at t gives, as long as nothing is written: TIME_NEVER for registers that
// change only when written, t itself for a port whose reads change it (DAC data).
Time vga_next_change(const Vga& v, Time t, uint16_t port, uint8_t mask = 0xFF);
// A read of the status port (3DAh) at now; when the bits of mask read as value, also
// vga_next_change for them into `change` (a poll's next read that can end it).
uint8_t vga_read_status(Vga& v, const Memory& m, Time now, uint8_t mask, uint8_t value,
                        Time& change);
// Time of the next retrace edge after now.
Time vga_next_event(const Vga& v, Time now);
// Handles the retrace edge due at now; returns true when a frame was completed.
bool vga_event(Vga& v, const Memory& m, Time now);

// Turns rendering on or off (off: timing and registers only; the last frame stays).
void vga_set_render(Vga& v, bool on);

// Where the beam is at t with the timing in force: line counter and dot within the line.
struct VgaBeam {
    uint32_t line;
    uint32_t dot;
};
VgaBeam vga_beam_at(const Vga& v, Time t);
// The earliest time at or after t at which the beam reaches dot `dot` of line `line`, with
// the timing in force (TIME_NEVER when the line is beyond the vertical total).
Time vga_time_at(const Vga& v, Time t, uint32_t line, uint32_t dot);

inline void vga_write_dac_data(Vga& v, uint8_t value) {
    v.dac_latch[v.dac_write_step] = value & 0x3F;
    if (++v.dac_write_step == 3) vga_end_dac_write(v);
}
