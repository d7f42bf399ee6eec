// The VGA adapter at the colour I/O addresses.
//
//   port   r/w  register
//   3C0h   w    attribute controller: index and data alternately (flip-flop; index byte
//               bits 0-4 register, bit 5 palette address source: 0 disables the display)
//   3C0h   r    attribute index byte as last written
//   3C1h   r    attribute data of the indexed register
//   3C2h   w    Miscellaneous Output: bit 0 colour I/O, bit 1 RAM enable, bits 2-3 clock
//               select (00 25.175 MHz, 01 28.322 MHz), bits 6-7 sync polarities
//   3C2h   r    Input Status #0 (reads 00h)
//   3C4h   r/w  sequencer index       3C5h r/w sequencer data
//                 01h Clocking Mode: bit 0 8-dot characters, bit 5 screen off
//   3C6h   r/w  PEL mask (ANDed with every colour index on its way to the DAC)
//   3C7h   w    DAC read index: starts a read cycle (red, green, blue from 3C9h)
//   3C7h   r    DAC state: 00h after a write index, 03h after a read index
//   3C8h   r/w  DAC write index: starts a write cycle (red, green, blue to 3C9h)
//   3C9h   r/w  DAC data, 6 bits per component; the index advances after each blue
//   3CAh   r    Feature Control        3CCh r Miscellaneous Output
//   3CEh   r/w  graphics controller index     3CFh r/w graphics controller data
//   3D4h   r/w  CRTC index            3D5h r/w CRTC data
//                 00h Horizontal Total (+5)       01h Horizontal Display End (+1)
//                 06h Vertical Total (low 8)      07h Overflow: bit 0 VT8, 1 VDE8,
//                     2 VRS8, 3 VBS8, 4 LC8, 5 VT9, 6 VDE9, 7 VRS9
//                 08h Preset Row Scan: bits 0-4 first scan line, 5-6 byte panning
//                 09h Maximum Scan Line: bits 0-4 lines per row - 1, 5 VBS9, 6 LC9,
//                     7 double scan
//                 0Ah/0Bh cursor start (bit 5 off) / end   0Ch/0Dh start address
//                 0Eh/0Fh cursor location     10h Vertical Retrace Start (low 8)
//                 11h Vertical Retrace End: bits 0-3 end, bit 7 protects 00h-07h
//                 12h Vertical Display End (low 8)  13h Offset (row pitch / 2 units)
//                 14h Underline Location: bit 6 doubleword addressing
//                 15h Start Vertical Blanking (low 8)  16h End Vertical Blanking
//                 17h Mode Control: bit 6 byte addressing   18h Line Compare (low 8)
//   3DAh   r    Input Status #1: bit 3 vertical retrace, bit 0 display disabled
//               (outside the displayed dots of a displayed line); resets the attribute
//               flip-flop to its index state
//   3DAh   w    Feature Control
//
// The beam, counted from the first displayed dot of line 0 (the conventions that the
// status bits, the latches and the renderer follow; standard mode 13h values shown):
//
//   where (line, dot)                   3DAh bit 3  bit 0  what happens there
//   0 .. 399, dots 0 .. 639             0           0      the line is drawn at its dot 0
//   0 .. 399, dots 640 .. 799           0           1      horizontal non-display
//   400 .. 411                          0           1      vertical non-display
//   412 (retrace start), dot 0          1           1      start address latched, frame
//                                                          complete, Vga::frames counts it
//   413                                 1           1
//   414 (retrace end), dot 0            0           1      PEL panning latched
//   415 .. 448, then 0 of the next      0           1 / 0  line 0 begins the next frame
//
// A line is drawn with the registers, the DAC and the memory in force at its dot 0: a
// change made at or after that dot shows from the next line on. The board calls
// vga_catch_up before every port access, so every line that has begun is drawn before
// the access takes effect.
//
// Not modelled: the monochrome addresses (3B4h/3B5h/3BAh), planar and unchained memory
// (graphics are always read as one linear 256-colour window at A0000h; the graphics
// controller registers are stored only), loadable fonts (text uses the built-in code
// page 437 font), 40-column and CGA/EGA graphics modes, the dot clock divider
// (sequencer 01h bit 3), horizontal blanking and retrace positions (CRTC 02h-05h), the
// cursor skew, the border (overscan) colour, split changes within a line, sequencer
// reset, a vertical retrace start at or beyond the vertical total (taken as the last
// line), and light pen and video subsystem enable ports.
#include "pc/vga.h"

#include <algorithm>
#include <cstring>

#include "pc/vga_render.h"

namespace {

constexpr uint64_t DOT_HZ_25 = 25175000; // clock select 00
constexpr uint64_t DOT_HZ_28 = 28322000; // clock select 01 (and the unused 10, 11)
constexpr Rate DOT_RATE_25 = make_rate(DOT_HZ_25, 1);
constexpr Rate DOT_RATE_28 = make_rate(DOT_HZ_28, 1);
constexpr int MAX_FRAME_WIDTH = 2048;
constexpr int MAX_FRAME_HEIGHT = 1024;

// Timing derived from the registers.
VgaTiming compute_timing(const Vga& v) {
    const uint8_t* c = v.crtc;
    VgaTiming t{};
    t.dot_hz = (v.misc & 0x0C) == 0 ? DOT_HZ_25 : DOT_HZ_28;
    t.dot_rate = t.dot_hz == DOT_HZ_25 ? DOT_RATE_25 : DOT_RATE_28;
    t.char_dots = (v.seq[1] & 0x01) ? 8 : 9;
    t.line_dots = (c[0x00] + 5u) * t.char_dots;
    t.display_dots = (c[0x01] + 1u) * t.char_dots;
    uint8_t of = c[0x07];
    t.total_lines = (c[0x06] | (of & 0x01) << 8 | (of & 0x20) << 4) + 2u;
    t.display_lines = (c[0x12] | (of & 0x02) << 7 | (of & 0x40) << 3) + 1u;
    uint32_t vrs = c[0x10] | (of & 0x04) << 6 | (of & 0x80) << 2;
    t.retrace_start = std::min(vrs, t.total_lines - 1);
    // The retrace lasts until the low 4 bits of the line counter equal the end value.
    uint32_t len = (c[0x11] - t.retrace_start) & 0x0F;
    t.retrace_lines = len ? len : 16;
    t.retrace_end = t.retrace_start + t.retrace_lines;
    if (t.retrace_end >= t.total_lines) t.retrace_end -= t.total_lines;
    if (t.retrace_end >= t.total_lines) t.retrace_end = 0;
    t.blank_start = c[0x15] | (of & 0x08) << 5 | (c[0x09] & 0x20) << 4;
    t.blank_end = c[0x16];
    t.line_compare = c[0x18] | (of & 0x10) << 4 | (c[0x09] & 0x40) << 3;
    return t;
}

bool same_beam_rate(const VgaTiming& a, const VgaTiming& b) {
    return a.dot_hz == b.dot_hz && a.line_dots == b.line_dots && a.total_lines == b.total_lines;
}

// The line counter after the one at c: it runs up to the vertical total, then starts again
// at 0 (a counter left beyond a lowered total also starts again at the next line).
uint32_t next_line(uint32_t c, uint32_t total) {
    return c + 1 >= total ? 0 : c + 1;
}

// The line counter k lines after the one at c.
uint32_t line_after(uint32_t c, uint64_t k, uint32_t total) {
    if (k == 0) return c;
    uint64_t to_wrap = c < total ? total - c : 1;
    if (k < to_wrap) return static_cast<uint32_t>(c + k);
    return static_cast<uint32_t>((k - to_wrap) % total);
}

// Lines from the one at c until the counter next equals target (at least 1).
uint64_t lines_until(uint32_t c, uint32_t target, uint32_t total) {
    if (target >= total) return UINT64_MAX;
    if (c >= total) return 1 + uint64_t{target};
    if (target > c) return target - c;
    return uint64_t{total} - c + target;
}

// Dots counted from the segment start to t (whole dots).
uint64_t dots_since_segment(const Vga& v, Time t) {
    return v.seg_dot + rate_count_at(v.timing.dot_rate, v.seg_start, t);
}

// Time of dot `dot` of the line that begins k lines after the segment's first line.
Time time_of(const Vga& v, uint64_t k, uint32_t dot) {
    uint64_t d = k * v.timing.line_dots + dot;
    if (d < v.seg_dot) return v.seg_start;
    return rate_time_of(v.timing.dot_rate, v.seg_start, d - v.seg_dot);
}

struct Position {
    uint64_t k;    // lines begun since the segment start
    uint32_t line; // line counter
    uint32_t dot;  // dot within the line
};

Position position_at(const Vga& v, Time t) {
    // Mostly t lies in the line most recently begun (the board catches up before asking).
    // That line begins a line's dots before the next, at seg_start + (q + r / dot_hz) ps,
    // and dot k of it at k x 10^12 / dot_hz ps on: the dot at t follows in 64 bits, as a
    // line's picoseconds times the dot clock stay below 10^15.
    if (t < v.next_line_at && v.line_index > 0) {
        uint64_t q = v.next_q - v.line_q;
        uint64_t r = v.next_r - v.line_r;
        if (v.next_r < v.line_r) { // borrow
            r += v.timing.dot_hz;
            q--;
        }
        Time into = t - v.seg_start;
        if (into > q || (into == q && r == 0)) {
            uint64_t dot = ((into - q) * v.timing.dot_hz - r) / PS_PER_SECOND;
            return Position{v.line_index, v.line, static_cast<uint32_t>(dot)};
        }
    }
    uint64_t d = dots_since_segment(v, t);
    Position p;
    p.k = d / v.timing.line_dots;
    p.dot = static_cast<uint32_t>(d % v.timing.line_dots);
    p.line = line_after(v.seg_line, p.k, v.timing.total_lines);
    return p;
}

bool in_retrace(const VgaTiming& t, uint32_t line) {
    uint32_t dist =
        line >= t.retrace_start ? line - t.retrace_start : line + t.total_lines - t.retrace_start;
    return dist < t.retrace_lines;
}

// The start of the line after the one just begun, one line's dots on from the last.
void schedule_next_line(Vga& v) {
    v.next_q += v.line_q;
    v.next_r += v.line_r;
    if (v.next_r >= v.timing.dot_hz) {
        v.next_r -= v.timing.dot_hz;
        v.next_q++;
    }
    v.next_line_at = v.seg_start + v.next_q + (v.next_r != 0);
}

// Starts a new segment of the beam at position p (dot boundary at time at).
void start_segment(Vga& v, Time at, uint32_t line, uint32_t dot) {
    v.seg_start = at;
    v.seg_line = line;
    v.seg_dot = std::min(dot, v.timing.line_dots - 1);
    v.line_index = 0;
    v.line = line;
    uint64_t hz = v.timing.dot_hz;
    uint64_t line_ps = uint64_t{v.timing.line_dots} * PS_PER_SECOND;
    v.line_q = line_ps / hz;
    v.line_r = line_ps % hz;
    uint64_t first_ps = uint64_t{v.timing.line_dots - v.seg_dot} * PS_PER_SECOND;
    v.next_q = first_ps / hz;
    v.next_r = first_ps % hz;
    v.next_line_at = v.seg_start + v.next_q + (v.next_r != 0);
}

void update_dac_colour(Vga& v, uint8_t i) {
    uint32_t rgb = vga_rgb(v.dac[i]);
    if (rgb == v.dac_rgb[i]) return;
    v.dac_rgb[i] = rgb;
    v.dac_changed_at[i] = ++v.dac_changes;
}

// The DAC entries whose colour changed after dac_changes was `seen` (lines drawn in one
// stretch without DAC writes ask with the same `seen`, so the answer is kept).
const uint64_t* dac_changed_since(Vga& v, uint64_t seen) {
    if (v.dac_since_seen != seen || v.dac_since_now != v.dac_changes) {
        std::fill(std::begin(v.dac_since), std::end(v.dac_since), uint64_t{0});
        for (int i = 0; i < 256; i++)
            if (v.dac_changed_at[i] > seen) v.dac_since[i >> 6] |= uint64_t{1} << (i & 63);
        v.dac_since_seen = seen;
        v.dac_since_now = v.dac_changes;
    }
    return v.dac_since;
}

// --- frame ---------------------------------------------------------------------------

// Rows of a frame being drawn carry ROW_PENDING until they are drawn, and ROW_NEW when they
// differ from the last frame's; ROW_NEW becomes the frame's number when it is completed.
constexpr uint64_t ROW_PENDING = UINT64_MAX;
constexpr uint64_t ROW_NEW = UINT64_MAX - 1;

// Sources for a frame of w x h whose rows were drawn from nothing known.
void clear_sources(VgaRowSources& s, int w, int h) {
    s.stride = static_cast<size_t>(w) / 2 + 1;
    s.rows.assign(static_cast<size_t>(h), VgaRowSource{});
    s.bytes.assign(static_cast<size_t>(h) * s.stride, 0);
}

void begin_frame(Vga& v) {
    v.row_address = static_cast<uint32_t>(v.start_latched + ((v.crtc[0x08] >> 5) & 0x03));
    v.row_scan = v.crtc[0x08] & 0x1F;
    v.double_scan_odd = false;
    v.below_split = false;
    v.drawing = v.render;
    if (!v.drawing) return;
    if (v.work_open) v.work_known = false; // rows drawn since the last completed frame
    v.work_open = true;
    int w = static_cast<int>(std::min<uint32_t>(v.timing.display_dots, MAX_FRAME_WIDTH));
    int h = static_cast<int>(std::min<uint32_t>(v.timing.display_lines, MAX_FRAME_HEIGHT));
    if (v.work.width != w || v.work.height != h) {
        v.work.width = w;
        v.work.height = h;
        v.work.pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
        v.work_known = false;
        clear_sources(v.work_src, w, h);
    }
    v.work.row_changed.assign(static_cast<size_t>(h), ROW_PENDING);
}

// The frame being drawn has the size of the last one, so that their rows compare.
bool same_size_as_last(const Vga& v) {
    return v.work.width == v.last.width && v.work.height == v.last.height;
}

// True when row y of work, not yet drawn in this frame, holds what the last frame shows.
bool work_row_as_last(const Vga& v, size_t y) {
    return v.work_known && same_size_as_last(v) && v.last.row_changed[y] <= v.work.number;
}

bool rows_equal(const uint32_t* a, const uint32_t* b, int w) {
    return std::memcmp(a, b, static_cast<size_t>(w) * sizeof(uint32_t)) == 0;
}

// The stamp of row y of the frame being drawn when it holds `row`: the last frame's when
// that frame's row y shows the same, else ROW_NEW.
uint64_t stamp_against_last(const Vga& v, uint32_t y, const uint32_t* row) {
    int w = v.work.width;
    const uint32_t* last = v.last.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    return same_size_as_last(v) && rows_equal(row, last, w) ? v.last.row_changed[y] : ROW_NEW;
}

// Stamps row y of the frame being drawn, which holds the line that begins now: with the
// last frame's number for that row when the last frame shows the same there, else as new.
// A row not yet drawn in this frame that holds what the last frame shows keeps its stamp
// without a comparison.
void stamp_row(Vga& v, uint32_t y, bool as_before) {
    uint64_t& stamp = v.work.row_changed[y];
    if (as_before && stamp == ROW_PENDING && work_row_as_last(v, y)) {
        stamp = v.last.row_changed[y];
        return;
    }
    stamp = stamp_against_last(
        v, y, v.work.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(v.work.width));
}

// Marks used[c] for each colour index c that the n bytes give through the PEL mask, eight
// bytes at a time.
void mark_entries(const uint8_t* bytes, int n, uint8_t pel_mask, uint8_t used[256]) {
    int i = 0;
    if (pel_mask == 0xFF) {
        for (; i + 8 <= n; i += 8) {
            uint64_t b;
            std::memcpy(&b, bytes + i, sizeof b);
            for (int k = 0; k < 8; k++) used[(b >> (8 * k)) & 0xFF] = 1;
        }
    }
    for (; i < n; i++) used[bytes[i] & pel_mask] = 1;
}

// The 256 marks of 0 or 1 as 256 bits. Eight marks at a time: the product gathers the
// mark of byte k into bit 56 + k.
void pack_entries(const uint8_t used[256], uint64_t bits[4]) {
    for (int q = 0; q < 4; q++) {
        uint64_t word = 0;
        for (int g = 0; g < 8; g++) {
            uint64_t marks;
            std::memcpy(&marks, used + 64 * q + 8 * g, sizeof marks);
            word |= ((marks * 0x0102040810204080ULL) >> 56) << (8 * g);
        }
        bits[q] = word;
    }
}

// True when no DAC entry that the row drawn from `was` uses (its n kept bytes) has changed
// colour since it was drawn. The entries it uses are worked out only here, once for the
// bytes it keeps: most rows are drawn again, or kept with no DAC change between, before
// anyone asks.
bool colours_as_drawn(Vga& v, VgaRowSource& was, const uint8_t* kept, int n) {
    if (was.dac_seen == v.dac_changes) return true;
    if (!was.used_known) {
        uint8_t used[256] = {};
        mark_entries(kept, n, was.pel_mask, used);
        pack_entries(used, was.used);
        was.used_known = true;
    }
    const uint64_t* changed = dac_changed_since(v, was.dac_seen);
    return ((changed[0] & was.used[0]) | (changed[1] & was.used[1]) | (changed[2] & was.used[2]) |
            (changed[3] & was.used[3])) == 0;
}

// The row of the frame being drawn just above row y when it was drawn (or kept) in this
// frame from the same n bytes, PEL mask and colours as the line that begins now, whose
// bytes are kept: the second line of a double-scanned row. Null when there is none.
const uint32_t* row_above_drawn_alike(const Vga& v, uint32_t y, const uint8_t* kept, int n) {
    if (y == 0 || v.work.row_changed[y - 1] == ROW_PENDING) return nullptr;
    const VgaRowSource& above = v.work_src.rows[y - 1];
    if (above.kind != VgaRowKind::BYTES || above.pel_mask != v.pel_mask ||
        above.dac_seen != v.dac_changes)
        return nullptr;
    if (std::memcmp(kept - v.work_src.stride, kept, static_cast<size_t>(n)) != 0) return nullptr;
    return v.work.pixels.data() + static_cast<size_t>(y - 1) * static_cast<size_t>(v.work.width);
}

// Draws the line that begins now into row y of the frame being drawn, unless the row was
// drawn from the same memory, colours and mode and so shows it already. The line is drawn
// straight into the row and then compared with the last frame's row.
void draw_row(Vga& v, const Memory& m, uint32_t y) {
    VgaRowSource& src = v.work_src.rows[y];
    uint8_t* kept = v.work_src.bytes.data() + static_cast<size_t>(y) * v.work_src.stride;
    uint32_t* row =
        v.work.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(v.work.width);
    bool dark = v.vblank || (v.seq[1] & 0x20) || !(v.attr_index & 0x20);
    VgaRowKind kind = dark              ? VgaRowKind::BLACK
                      : vga_graphics(v) ? VgaRowKind::BYTES
                                        : VgaRowKind::TEXT;
    if (kind == VgaRowKind::BLACK && src.kind == kind) {
        src.dac_seen = v.dac_changes;
        stamp_row(v, y, true);
        return;
    }
    int n = 0;
    if (kind == VgaRowKind::BYTES) {
        n = vga_line_byte_count(v);
        bool same_bytes =
            src.kind == kind && src.pel_mask == v.pel_mask && vga_line_bytes_are(v, m, kept, n);
        if (same_bytes && colours_as_drawn(v, src, kept, n)) {
            src.dac_seen = v.dac_changes; // the entries it uses are as they were
            stamp_row(v, y, true);
            return;
        }
        if (!same_bytes) {
            vga_line_bytes(v, m, kept);
            src.used_known = false;
        }
    } else {
        src.used_known = false;
    }
    src.kind = kind;
    src.pel_mask = v.pel_mask;
    src.dac_seen = v.dac_changes;
    if (kind == VgaRowKind::BLACK) {
        vga_draw_black(row, v.work.width);
    } else if (kind == VgaRowKind::TEXT) {
        vga_draw_line(v, m, row);
    } else if (const uint32_t* above = row_above_drawn_alike(v, y, kept, n)) {
        std::memcpy(row, above, static_cast<size_t>(v.work.width) * sizeof(uint32_t));
        const VgaRowSource& a = v.work_src.rows[y - 1];
        if (!src.used_known && a.used_known) {
            std::copy(std::begin(a.used), std::end(a.used), std::begin(src.used));
            src.used_known = true;
        }
    } else {
        vga_draw_bytes(v, kept, n, row);
    }
    stamp_row(v, y, false);
}

void complete_frame(Vga& v) {
    v.frames++;
    v.frame_pending = true;
    if (v.drawing) {
        // A frame count started again (the board counts from where the program starts)
        // leaves the last frame's numbers above this one's: every row is new then, and
        // work, which keeps the old numbers, no longer tells which of its rows are current.
        bool counted_again = v.frames <= v.last.number;
        int w = v.work.width;
        for (size_t y = 0; y < v.work.row_changed.size(); y++) {
            uint64_t& stamp = v.work.row_changed[y];
            if (stamp == ROW_PENDING) {
                // a row the beam did not reach in this frame shows what it held
                stamp = work_row_as_last(v, static_cast<uint32_t>(y))
                            ? v.last.row_changed[y]
                            : stamp_against_last(v, static_cast<uint32_t>(y),
                                                 v.work.pixels.data() + y * static_cast<size_t>(w));
            }
            if (stamp == ROW_NEW || counted_again) stamp = v.frames;
        }
        v.work.number = v.frames;
        std::swap(v.work, v.last);
        std::swap(v.work_src, v.last_src);
        v.drawing = false;
        v.work_known = !counted_again;
        v.work_open = false;
    }
}

// The row sequence after the line just drawn.
void advance_row(Vga& v, uint32_t line) {
    const VgaTiming& t = v.timing;
    if (line == t.line_compare) {
        // The split: the following lines show memory from address 0, first scan line.
        v.row_address = 0;
        v.row_scan = 0;
        v.double_scan_odd = false;
        v.below_split = true;
        return;
    }
    if (v.crtc[0x09] & 0x80) {
        v.double_scan_odd = !v.double_scan_odd;
        if (v.double_scan_odd) return;
    }
    if (v.row_scan >= (v.crtc[0x09] & 0x1Fu)) {
        v.row_scan = 0;
        v.row_address += 2u * v.crtc[0x13];
    } else {
        v.row_scan++;
    }
}

// The beam begins line `line`.
[[gnu::hot]] void begin_line(Vga& v, const Memory& m, uint32_t line) {
    const VgaTiming& t = v.timing;
    if (line == 0) begin_frame(v);
    // Blanking ends on a later line whose low 8 bits match, so test the end first.
    if (v.vblank && (line & 0xFF) == t.blank_end) v.vblank = false;
    if (line == t.blank_start) v.vblank = true;
    if (v.drawing && line < static_cast<uint32_t>(v.work.height)) draw_row(v, m, line);
    // Retrace edges. The start address is latched at the retrace start, as the
    // best-known VGA emulators agree (an EGA latches it elsewhere); the panning at its end.
    if (line == t.retrace_start) {
        v.start_latched = static_cast<uint16_t>(v.crtc[0x0C] << 8 | v.crtc[0x0D]);
        complete_frame(v);
    }
    if (line == t.retrace_end) v.panning_latched = v.attr[0x13];
    advance_row(v, line);
}

// --- registers -----------------------------------------------------------------------

// The timing after a write to a register it depends on (Misc Output, the sequencer's
// Clocking Mode, the CRTC); returns whether it changed.
bool update_timing(Vga& v, Time now) {
    VgaTiming t = compute_timing(v);
    if (t == v.timing) return false;
    if (!same_beam_rate(t, v.timing)) {
        // The line in progress goes on at the new rate from the dot the beam is on.
        Position p = position_at(v, now);
        Time at = time_of(v, p.k, p.dot);
        v.timing = t;
        start_segment(v, at, p.line, p.dot);
    } else {
        v.timing = t;
    }
    return true;
}

// Returns whether the register took a new value.
bool write_crtc(Vga& v, uint8_t value) {
    uint8_t i = v.crtc_index;
    if (i >= VGA_CRTC_COUNT) return false;
    uint8_t was = v.crtc[i];
    if ((v.crtc[0x11] & 0x80) && i <= 0x07) {
        // Protection on: of CRTC 00h-07h only Overflow bit 4 (line compare bit 8) takes a
        // write. So with the BIOS's protection left on, clearing Overflow bit 3 is lost and
        // a vertical blanking start of 84h lands on line 184h = 388 (the behaviour measured
        // on the emulators that follow the VGA here).
        if (i == 0x07) v.crtc[0x07] = static_cast<uint8_t>((v.crtc[0x07] & ~0x10) | (value & 0x10));
    } else {
        v.crtc[i] = value;
    }
    return v.crtc[i] != was;
}

void write_attr(Vga& v, uint8_t value) {
    if (!v.attr_data_next) {
        v.attr_index = value & 0x3F;
    } else {
        uint8_t i = v.attr_index & 0x1F;
        if (i < VGA_ATTR_COUNT) v.attr[i] = value;
    }
    v.attr_data_next = !v.attr_data_next;
}

} // namespace

// The entry changes when its third component arrives.
[[gnu::hot]] void vga_end_dac_write(Vga& v) {
    uint8_t i = v.dac_write_index;
    for (int c = 0; c < 3; c++) v.dac[i][c] = v.dac_latch[c];
    update_dac_colour(v, i);
    v.dac_write_step = 0;
    v.dac_write_index++;
}

namespace {

uint8_t read_dac_data(Vga& v) {
    uint8_t value = v.dac[v.dac_read_index][v.dac_read_step];
    if (++v.dac_read_step == 3) {
        v.dac_read_step = 0;
        v.dac_read_index++;
    }
    return value;
}

uint8_t status_at(const VgaTiming& t, const Position& p) {
    bool retrace = in_retrace(t, p.line);
    bool display = p.line < t.display_lines && p.dot < t.display_dots;
    return static_cast<uint8_t>((retrace ? 0x08 : 0) | (display ? 0 : 0x01));
}

uint8_t read_status(Vga& v, Time now) {
    v.attr_data_next = false;
    return status_at(v.timing, position_at(v, now));
}

// The next change of the status bits of mask after the beam's position p.
[[gnu::hot]] Time next_status_change(const Vga& v, const Position& p, uint8_t mask) {
    const VgaTiming& tm = v.timing;
    Time change = TIME_NEVER;
    if (mask & 0x08) { // vertical retrace: its start and end lines
        uint64_t k = std::min(lines_until(p.line, tm.retrace_start, tm.total_lines),
                              lines_until(p.line, tm.retrace_end, tm.total_lines));
        change = time_of(v, p.k + k, 0);
    }
    if (mask & 0x01) { // display disabled
        Time c;
        if (p.line < tm.display_lines && p.dot < tm.display_dots &&
            tm.display_dots < tm.line_dots) {
            c = time_of(v, p.k, tm.display_dots);
        } else if (next_line(p.line, tm.total_lines) < tm.display_lines) {
            c = time_of(v, p.k + 1, 0);
        } else { // vertical non-display: set until line 0
            c = time_of(v, p.k + lines_until(p.line, 0, tm.total_lines), 0);
        }
        change = std::min(change, c);
    }
    return change;
}

} // namespace

void vga_reset(Vga& v, Time now) {
    v.misc = 0;
    v.feature = 0;
    v.seq_index = 0;
    std::fill(std::begin(v.seq), std::end(v.seq), uint8_t{0});
    v.crtc_index = 0;
    std::fill(std::begin(v.crtc), std::end(v.crtc), uint8_t{0});
    v.gc_index = 0;
    std::fill(std::begin(v.gc), std::end(v.gc), uint8_t{0});
    v.attr_index = 0;
    v.attr_data_next = false;
    std::fill(std::begin(v.attr), std::end(v.attr), uint8_t{0});
    v.pel_mask = 0xFF;
    v.dac_write_index = v.dac_read_index = 0;
    v.dac_write_step = v.dac_read_step = 0;
    std::fill(std::begin(v.dac_latch), std::end(v.dac_latch), uint8_t{0});
    v.dac_state = 0;
    for (int i = 0; i < 256; i++) {
        for (int c = 0; c < 3; c++) v.dac[i][c] = 0;
        v.dac_rgb[i] = 0;
        v.dac_changed_at[i] = 0;
    }
    v.dac_changes = 0;
    v.dac_since_seen = UINT64_MAX; // nothing asked yet
    v.dac_since_now = 0;
    v.dot_pairs_dac = UINT64_MAX;
    v.dot_pairs_mask = 0;
    v.start_latched = 0;
    v.panning_latched = 0;
    v.row_address = 0;
    v.row_scan = 0;
    v.double_scan_odd = false;
    v.below_split = false;
    v.vblank = false;
    v.drawing = false;
    v.frame_pending = false;
    v.frames = 0;
    v.render = true;
    v.work = VgaFrame{0, 0, 0, {}};
    v.last =
        VgaFrame{720, 400, 0, std::vector<uint32_t>(720 * 400, 0), std::vector<uint64_t>(400, 0)};
    v.work_known = false;
    v.work_open = false;
    clear_sources(v.work_src, 0, 0);
    clear_sources(v.last_src, 720, 400);
    v.timing = compute_timing(v);
    start_segment(v, now, 0, 0);
    begin_frame(v);
}

void vga_start_beam(Vga& v, const Memory& m, Time now) {
    start_segment(v, now, 0, 0);
    v.vblank = false;
    v.frame_pending = false;
    v.drawing = false;
    // the beam starts at line 0 with what the last retrace would have latched, and line 0
    // is begun like every later one, so the first frame has the geometry of the rest
    v.start_latched = static_cast<uint16_t>(v.crtc[0x0C] << 8 | v.crtc[0x0D]);
    v.panning_latched = v.attr[0x13];
    begin_line(v, m, 0);
}

void vga_set_render(Vga& v, bool on) {
    v.render = on;
}

namespace {

// Lines of a frame not being drawn in which nothing happens (no frame start, blanking
// edge or retrace edge) are begun all at once: the beam moves on over those that have
// begun by now and stops before the next line where something happens.
void pass_quiet_lines(Vga& v, Time now) {
    const VgaTiming& t = v.timing;
    uint64_t begun = dots_since_segment(v, now) / t.line_dots; // lines begun by now
    if (begun <= v.line_index + 1) return;
    uint32_t c = v.line;
    uint64_t next =
        std::min({lines_until(c, 0, t.total_lines), lines_until(c, t.blank_start, t.total_lines),
                  lines_until(c, t.retrace_start, t.total_lines),
                  lines_until(c, t.retrace_end, t.total_lines)});
    if (v.vblank) { // blanking ends on a line whose low 8 bits match
        for (uint32_t l = t.blank_end; l < t.total_lines; l += 256)
            next = std::min(next, lines_until(c, l, t.total_lines));
    }
    uint64_t j = std::min(next - 1, begun - v.line_index);
    if (j < 2) return;
    v.line_index += j;
    v.line = line_after(c, j, t.total_lines);
    // the next line's start, j lines' dots on
    v.next_q += j * v.line_q;
    v.next_r += j * v.line_r;
    v.next_q += v.next_r / t.dot_hz;
    v.next_r %= t.dot_hz;
    v.next_line_at = v.seg_start + v.next_q + (v.next_r != 0);
}

} // namespace

[[gnu::hot]] void vga_begin_lines(Vga& v, const Memory& m, Time now) {
    while (v.next_line_at <= now) {
        if (!v.drawing) {
            pass_quiet_lines(v, now);
            if (v.next_line_at > now) break;
        }
        v.line_index++;
        v.line = next_line(v.line, v.timing.total_lines);
        begin_line(v, m, v.line);
        schedule_next_line(v);
    }
}

uint8_t vga_read(Vga& v, Memory& m, Time now, uint16_t port) {
    vga_catch_up(v, m, now);
    switch (port) {
    case 0x3C0:
        return v.attr_index;
    case 0x3C1: {
        uint8_t i = v.attr_index & 0x1F;
        return i < VGA_ATTR_COUNT ? v.attr[i] : 0x00;
    }
    case 0x3C2:
        return 0x00;
    case 0x3C4:
        return v.seq_index;
    case 0x3C5:
        return v.seq_index < VGA_SEQ_COUNT ? v.seq[v.seq_index] : 0xFF;
    case 0x3C6:
        return v.pel_mask;
    case 0x3C7:
        return v.dac_state;
    case 0x3C8:
        return v.dac_write_index;
    case 0x3C9:
        return read_dac_data(v);
    case 0x3CA:
        return v.feature;
    case 0x3CC:
        return v.misc;
    case 0x3CE:
        return v.gc_index;
    case 0x3CF:
        return v.gc_index < VGA_GC_COUNT ? v.gc[v.gc_index] : 0xFF;
    case 0x3D4:
        return v.crtc_index;
    case 0x3D5:
        return v.crtc_index < VGA_CRTC_COUNT ? v.crtc[v.crtc_index] : 0xFF;
    case 0x3DA:
        return read_status(v, now);
    default:
        return 0xFF;
    }
}

bool vga_write(Vga& v, Memory& m, Time now, uint16_t port, uint8_t value) {
    vga_catch_up(v, m, now);
    switch (port) {
    case 0x3C0:
        write_attr(v, value);
        break;
    case 0x3C2: {
        bool clock = (v.misc ^ value) & 0x0C; // the dot clock
        v.misc = value;
        return clock && update_timing(v, now);
    }
    case 0x3C4:
        v.seq_index = value;
        break;
    case 0x3C5: {
        if (v.seq_index >= VGA_SEQ_COUNT) break;
        bool width = v.seq_index == 0x01 && ((v.seq[1] ^ value) & 0x01); // the character clock
        v.seq[v.seq_index] = value;
        return width && update_timing(v, now);
    }
    case 0x3C6:
        v.pel_mask = value;
        break;
    case 0x3C7:
        v.dac_read_index = value;
        v.dac_read_step = 0;
        v.dac_state = 0x03;
        break;
    case 0x3C8:
        v.dac_write_index = value;
        v.dac_write_step = 0;
        v.dac_state = 0x00;
        break;
    case 0x3C9:
        vga_write_dac_data(v, value);
        break;
    case 0x3CE:
        v.gc_index = value;
        break;
    case 0x3CF:
        if (v.gc_index < VGA_GC_COUNT) v.gc[v.gc_index] = value;
        break;
    case 0x3D4:
        v.crtc_index = value;
        break;
    case 0x3D5:
        return write_crtc(v, value) && update_timing(v, now);
    case 0x3DA:
        v.feature = value;
        break;
    default:
        break;
    }
    return false;
}

bool vga_event(Vga& v, const Memory& m, Time now) {
    vga_catch_up(v, m, now);
    bool frame = v.frame_pending;
    v.frame_pending = false;
    return frame;
}

Time vga_next_event(const Vga& v, Time now) {
    Position p = position_at(v, now);
    const VgaTiming& t = v.timing;
    uint64_t k = std::min(lines_until(p.line, t.retrace_start, t.total_lines),
                          lines_until(p.line, t.retrace_end, t.total_lines));
    return time_of(v, p.k + k, 0);
}

Time vga_next_change(const Vga& v, Time t, uint16_t port, uint8_t mask) {
    if (port == 0x3C9) return t;          // each read moves the DAC's read cycle on
    if (port != 0x3DA) return TIME_NEVER; // the other registers change only when written
    return next_status_change(v, position_at(v, t), mask);
}

[[gnu::hot]] uint8_t vga_read_status(Vga& v, const Memory& m, Time now, uint8_t mask, uint8_t value,
                                     Time& change) {
    vga_catch_up(v, m, now);
    v.attr_data_next = false;
    Position p = position_at(v, now);
    uint8_t status = status_at(v.timing, p);
    if ((status & mask) == value) change = next_status_change(v, p, mask);
    return status;
}

VgaBeam vga_beam_at(const Vga& v, Time t) {
    Position p = position_at(v, t);
    return VgaBeam{p.line, p.dot};
}

Time vga_time_at(const Vga& v, Time t, uint32_t line, uint32_t dot) {
    Position p = position_at(v, t);
    if (line >= v.timing.total_lines) return TIME_NEVER;
    dot = std::min(dot, v.timing.line_dots - 1);
    if (p.line == line && p.dot <= dot) return std::max(t, time_of(v, p.k, dot));
    return time_of(v, p.k + lines_until(p.line, line, v.timing.total_lines), dot);
}
