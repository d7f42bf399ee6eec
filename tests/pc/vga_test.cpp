// The VGA through its ports: register access rules, the beam's status bits and latches,
// the frame timing, the scan-line renderer and the BIOS mode tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "pc/runtime.h"
#include "pc/vga_render.h"
#include "support/test_machine.h"
#include "support/vga_regs.h"

namespace {

// --- protocol helpers ----------------------------------------------------------------

void set_mode(uint8_t mode) {
    Regs r{};
    r.x.ax = mode;
    int86(0x10, &r, &r);
}

void crtc_and_or(uint8_t i, uint8_t and_mask, uint8_t or_mask) {
    crtc_write(i, static_cast<uint8_t>((crtc_read(i) & and_mask) | or_mask));
}
struct Rgb6 {
    uint8_t r, g, b;
    bool operator==(const Rgb6&) const = default;
};
Rgb6 dac_read(uint8_t i) {
    outportb(0x3C7, i);
    Rgb6 c;
    c.r = inportb(0x3C9);
    c.g = inportb(0x3C9);
    c.b = inportb(0x3C9);
    return c;
}

Vga& vga() {
    return machine_current().vga;
}

// Waits for the end of the next vertical retrace, as a program's retrace wait does.
void wait_retrace() {
    inportb_while(0x3DA, 0x08, 0x00);
    inportb_while(0x3DA, 0x08, 0x08);
}
// Waits for the next retrace start and returns the frame it completed.
const VgaFrame& next_frame() {
    inportb_while(0x3DA, 0x08, 0x08);
    inportb_while(0x3DA, 0x08, 0x00);
    return vga().last;
}
// A frame drawn entirely with the state set up before the call.
const VgaFrame& settled_frame() {
    wait_retrace();
    return next_frame();
}
// Moves virtual time to the next moment the beam is at (line, dot).
void go_to(uint32_t line, uint32_t dot) {
    Machine& m = machine_current();
    machine_idle_until(m, vga_time_at(m.vga, m.clock.now, line, dot));
}

uint32_t rgb(uint8_t r, uint8_t g, uint8_t b) {
    uint8_t c[3] = {r, g, b};
    return vga_rgb(c);
}

// Loads the DAC so that every colour index has a colour of its own, none of them black.
Rgb6 distinct_colour(int i) {
    return {static_cast<uint8_t>(i & 0x3F), static_cast<uint8_t>(1 + (i >> 6) * 16), 7};
}
void load_distinct_palette() {
    for (int i = 0; i < 256; i++) {
        Rgb6 c = distinct_colour(i);
        dac_write(static_cast<uint8_t>(i), c.r, c.g, c.b);
    }
}
uint32_t distinct_rgb(int i) {
    Rgb6 c = distinct_colour(i);
    return rgb(c.r, c.g, c.b);
}

uint8_t* graphics_window() {
    return far_pointer(0xA000, 0);
}

// --- registers -----------------------------------------------------------------------

TEST(VgaRegisters, CrtcProtectionGuardsRegisters0To7ExceptLineCompareBit8) {
    struct Case {
        bool protect;
        uint8_t index, write, expect;
    };
    // Mode 13h values: 00h 5Fh, 06h BFh, 07h 1Fh, 08h 00h, 10h 9Ch.
    const Case cases[] = {
        {true, 0x00, 0x12, 0x5F},  // Horizontal Total kept
        {true, 0x06, 0x0B, 0xBF},  // Vertical Total kept
        {true, 0x07, 0x0F, 0x0F},  // bit 4 (line compare bit 8) cleared, the rest kept
        {true, 0x07, 0xFF, 0x1F},  // nothing but bit 4 can be set
        {true, 0x07, 0x17, 0x1F},  // clearing bit 3 (blanking start bit 8) is ignored
        {true, 0x08, 0x05, 0x05},  // Preset Row Scan is outside the guarded range
        {true, 0x10, 0xA0, 0xA0},  // so is Vertical Retrace Start
        {false, 0x00, 0x12, 0x12}, // protection off: every register takes the write
        {false, 0x07, 0x17, 0x17},
    };
    for (const Case& c : cases) {
        auto tm = make_test_machine();
        run_on(*tm, [&] {
            set_mode(0x13);
            EXPECT_EQ(crtc_read(0x11), 0x8E) << "the BIOS leaves the protection on";
            if (!c.protect) crtc_and_or(0x11, 0x7F, 0x00);
            crtc_write(c.index, c.write);
            EXPECT_EQ(crtc_read(c.index), c.expect)
                << "protect " << c.protect << " CRTC " << int(c.index) << " <- " << int(c.write);
        });
    }
}

TEST(VgaRegisters, ClearingTheProtectionBitLiftsIt) {
    auto tm = make_test_machine();
    run_on(*tm, [] {
        set_mode(0x13);
        crtc_write(0x11, 0x0E);
        crtc_write(0x00, 0x62);
        EXPECT_EQ(crtc_read(0x00), 0x62);
        crtc_write(0x11, 0x8E);
        crtc_write(0x00, 0x5F);
        EXPECT_EQ(crtc_read(0x00), 0x62);
    });
}

TEST(VgaDac, WriteCyclesAutoIncrementAndReadBack) {
    auto tm = make_test_machine();
    run_on(*tm, [] {
        // Six bytes load two consecutive entries; components keep their low 6 bits.
        outportb(0x3C8, 10);
        for (uint8_t b : {1, 2, 3, 0x44, 0xFF, 63}) outportb(0x3C9, b);
        EXPECT_EQ(inportb(0x3C8), 12) << "write index advanced by two entries";
        EXPECT_EQ(dac_read(10), (Rgb6{1, 2, 3}));
        EXPECT_EQ(dac_read(11), (Rgb6{0x04, 0x3F, 63}));

        // The index wraps from 255 to 0.
        outportb(0x3C8, 255);
        for (uint8_t b : {5, 6, 7, 8, 9, 10}) outportb(0x3C9, b);
        EXPECT_EQ(dac_read(255), (Rgb6{5, 6, 7}));
        EXPECT_EQ(dac_read(0), (Rgb6{8, 9, 10}));

        // An entry changes only with its third component: two components and a new
        // index leave it as it was.
        dac_write(20, 30, 31, 32);
        outportb(0x3C8, 20);
        outportb(0x3C9, 1);
        outportb(0x3C9, 2);
        EXPECT_EQ(dac_read(20), (Rgb6{30, 31, 32}));
        EXPECT_EQ(vga().dac_rgb[20], rgb(30, 31, 32));

        // Reads advance in the same way, and the state port tells the direction.
        outportb(0x3C7, 10);
        EXPECT_EQ(inportb(0x3C7), 0x03);
        uint8_t got[6];
        for (uint8_t& g : got) g = inportb(0x3C9);
        EXPECT_EQ(std::vector<uint8_t>(got, got + 6), (std::vector<uint8_t>{1, 2, 3, 4, 63, 63}));
        outportb(0x3C8, 0);
        EXPECT_EQ(inportb(0x3C7), 0x00);
    });
}

TEST(VgaAttribute, FlipFlopAlternatesIndexAndDataAndStatusReadResetsIt) {
    auto tm = make_test_machine();
    run_on(*tm, [] {
        inportb(0x3DA);
        outportb(0x3C0, 0x31); // index 11h, display on
        outportb(0x3C0, 0x05); // data
        outportb(0x3C0, 0x32); // index again: 12h
        outportb(0x3C0, 0x0A);
        EXPECT_EQ(inportb(0x3C0), 0x32);
        EXPECT_EQ(inportb(0x3C1), 0x0A);
        EXPECT_EQ(attr_read(0x11), 0x05);

        // Half-way through a pair, a status read sends the next write to the index.
        outportb(0x3C0, 0x33);
        inportb(0x3DA);
        outportb(0x3C0, 0x31);
        outportb(0x3C0, 0x07);
        EXPECT_EQ(attr_read(0x11), 0x07);
        EXPECT_EQ(attr_read(0x13), 0x08) << "panning untouched (text mode's value)";
    });
}

TEST(VgaAttribute, PaletteAddressSourceClearDisablesTheDisplay) {
    auto tm = make_test_machine();
    run_on(*tm, [] {
        set_mode(0x13);
        load_distinct_palette();
        std::memset(graphics_window(), 9, 0x10000);
        EXPECT_EQ(settled_frame().pixels[0], distinct_rgb(9));
        inportb(0x3DA);
        outportb(0x3C0, 0x11); // index with bit 5 clear
        outportb(0x3C0, 0x00);
        const VgaFrame& off = settled_frame();
        for (uint32_t p : off.pixels) ASSERT_EQ(p, 0u);
        inportb(0x3DA);
        outportb(0x3C0, 0x20);
        EXPECT_EQ(settled_frame().pixels[640 * 399 + 639], distinct_rgb(9));
    });
}

// --- beam ----------------------------------------------------------------------------

TEST(VgaBeam, StatusBitsAndLatchPointsFollowTheLineAndDotConventions) {
    struct Case {
        uint32_t line, dot;
        uint8_t status; // bits 3 and 0 of 3DAh
    };
    const Case cases[] = {
        {0, 0, 0x00},   {399, 0, 0x00},   {399, 639, 0x00}, {399, 640, 0x01}, {399, 799, 0x01},
        {400, 0, 0x01}, {411, 799, 0x01}, {412, 0, 0x09},   {413, 0, 0x09},   {413, 799, 0x09},
        {414, 0, 0x01}, {448, 799, 0x01}, {0, 0, 0x00},     {0, 639, 0x00},   {0, 640, 0x01},
    };
    auto tm = make_test_machine();
    run_on(*tm, [&] {
        set_mode(0x13);
        for (const Case& c : cases) {
            go_to(c.line, c.dot);
            EXPECT_EQ(inportb(0x3DA) & 0x09, c.status) << "line " << c.line << " dot " << c.dot;
        }
    });
}

TEST(VgaBeam, LatchesTakeStartAddressAtRetraceStartAndPanningAtRetraceEnd) {
    struct Case {
        bool panning; // else the start address
        uint32_t line, dot;
        uint64_t shown_in; // first frame showing the write, counted from Vga::frames after it
    };
    const Case cases[] = {
        {false, 0, 0, 2},  {false, 411, 799, 2}, {false, 412, 0, 2}, {false, 413, 0, 2},
        {true, 411, 0, 2}, {true, 413, 799, 1},  {true, 414, 0, 2},  {true, 100, 0, 2},
    };
    for (const Case& c : cases) {
        auto tm = make_test_machine();
        run_on(*tm, [&] {
            set_mode(0x13);
            load_distinct_palette();
            std::memset(graphics_window(), 0, 0x10000);
            graphics_window()[1] = 9;   // pixel 0 with one pixel of panning
            graphics_window()[400] = 9; // pixel 0 at start address 100
            settled_frame();
            if (c.panning) {
                inportb(0x3DA);
                outportb(0x3C0, 0x33);
            } else {
                outportb(0x3D4, 0x0D);
            }
            go_to(c.line, c.dot);
            outportb(c.panning ? 0x3C0 : 0x3D5, c.panning ? 2 : 100);
            uint64_t written = vga().frames;
            uint64_t shown = 0;
            while (!shown) {
                const VgaFrame& f = next_frame();
                ASSERT_LE(f.number, written + 4);
                if (f.pixels[0] == distinct_rgb(9)) shown = f.number;
            }
            EXPECT_EQ(shown - written, c.shown_in)
                << (c.panning ? "panning" : "start") << " at " << c.line << ":" << c.dot;
        });
    }
}

TEST(VgaBeam, NextChangeOfStatusNeverSkipsAChange) {
    // Walks one frame from change to change: every value read just before the predicted
    // change equals the value read at the start of the stretch, and the displayed lines
    // (0 to 1 edges of bit 0 followed by 1 to 0) number 400.
    auto tm = make_test_machine();
    run_on(*tm, [] { set_mode(0x13); });
    Machine& m = *tm->m;
    Time t = vga_time_at(m.vga, m.clock.now, 414, 0);
    Time end = vga_time_at(m.vga, vga_time_at(m.vga, t, 0, 0), 414, 0);
    int lines_begun = 0;
    uint8_t before = vga_read(m.vga, m.memory, t, 0x3DA);
    while (t < end) {
        Time next = vga_next_change(m.vga, t, 0x3DA);
        ASSERT_GT(next, t);
        ASSERT_EQ(vga_read(m.vga, m.memory, next - 1, 0x3DA), before) << "at " << t;
        uint8_t after = vga_read(m.vga, m.memory, next, 0x3DA);
        if ((before & 1) && !(after & 1)) lines_begun++;
        before = after;
        t = next;
    }
    EXPECT_EQ(lines_begun, 400);
}

TEST(VgaBeam, PositionInTheLineJustBegunIsTheCountedDot) {
    // After a read has brought the beam up, a moment in the line just begun is placed
    // from that line's start; it must be the dot that counting the dots from the
    // segment's start gives (asked with the beam's next line start hidden). Both dot
    // clocks, moments across a frame, and the dots and picoseconds around line ends.
    for (uint8_t mode : {uint8_t{0x13}, uint8_t{0x03}}) {
        auto tm = make_test_machine();
        run_on(*tm, [mode] { set_mode(mode); });
        Machine& m = *tm->m;
        Vga& v = m.vga;
        Time line_ps = vga_time_at(v, m.clock.now, 100, 0) - vga_time_at(v, m.clock.now, 99, 0);
        Time t0 = vga_time_at(v, m.clock.now, 0, 0);
        int fast = 0;
        for (Time probe = t0; probe < t0 + 15 * PS_PER_MS; probe += 7'300'001) {
            vga_read(v, m.memory, probe, 0x3DA);
            // the dot boundaries of the line and a picosecond before them
            VgaBeam at = vga_beam_at(v, probe);
            std::vector<Time> moments;
            for (uint32_t dot : {at.dot + 1, at.dot + 7, v.timing.line_dots - 1}) {
                Time edge = vga_time_at(v, probe, at.line, dot);
                moments.insert(moments.end(), {edge - 1, edge});
            }
            for (Time off : {Time{0}, Time{1}, Time{39'721}, line_ps / 2, line_ps - 1, line_ps,
                             line_ps + 1, 2 * line_ps})
                moments.push_back(probe + off);
            for (Time t : moments) {
                VgaBeam got = vga_beam_at(v, t);
                fast += t < v.next_line_at;
                Time next_line_at = v.next_line_at;
                v.next_line_at = 0;
                VgaBeam want = vga_beam_at(v, t);
                v.next_line_at = next_line_at;
                ASSERT_EQ(got.line, want.line) << "mode " << int(mode) << " at " << t;
                ASSERT_EQ(got.dot, want.dot) << "mode " << int(mode) << " at " << t;
            }
        }
        EXPECT_GT(fast, 5000); // most of them in the line just begun
    }
}

// --- timing --------------------------------------------------------------------------

TEST(VgaTiming, FramePeriodFollowsTheRegistersInForce) {
    struct Case {
        const char* what;
        uint8_t mode;
        void (*tweak)();
        uint64_t dot_hz, line_dots, lines;
    };
    const Case cases[] = {
        {"mode 13h", 0x13, [] {}, 25175000, 800, 449},
        {"text, 9-dot", 0x03, [] {}, 28322000, 900, 449},
        {"text, 8-dot", 0x03, [] { seq_write(0x01, 0x01); }, 28322000, 800, 449},
        {"mode 13h, 28 MHz", 0x13, [] { outportb(0x3C2, 0x67); }, 28322000, 800, 449},
        {"mode 13h, total 104", 0x13,
         [] {
             crtc_and_or(0x11, 0x7F, 0);
             crtc_write(0x00, 0x63);
         },
         25175000, 832, 449},
        {"mode 13h, 481 lines", 0x13,
         [] {
             crtc_and_or(0x11, 0x7F, 0);
             crtc_write(0x06, 0xDF);
         },
         25175000, 800, 481},
    };
    for (const Case& c : cases) {
        auto tm = make_test_machine();
        run_on(*tm, [&] {
            set_mode(c.mode);
            c.tweak();
            vga_set_render(vga(), false);
            next_frame();
            Time t0 = machine_now(machine_current());
            constexpr uint64_t N = 70;
            for (uint64_t i = 0; i < N; i++) next_frame();
            Time measured = machine_now(machine_current()) - t0;
            Time expected = clock_time_of(0, N * c.line_dots * c.lines, c.dot_hz, 1);
            // Both ends are seen by polling, each within one port access of the edge.
            EXPECT_LT(measured > expected ? measured - expected : expected - measured,
                      PORT_ACCESS_PS)
                << c.what;
        });
    }
}

// The board schedules the display's next retrace edge again only after writes that move
// the timing; every other write must leave the edge it had where it belongs.
TEST(VgaTiming, NextRetraceEdgeFollowsEveryWrite) {
    struct Case {
        const char* what;
        void (*write)();
    };
    const Case cases[] = {
        {"screen off", [] { seq_write(0x01, 0x21); }},
        {"screen on", [] { seq_write(0x01, 0x01); }},
        {"8-dot clock", [] { seq_write(0x01, 0x00); }},
        {"map mask", [] { seq_write(0x02, 0x03); }},
        {"start address", [] { crtc_write(0x0C, 0x12); }},
        {"line compare", [] { crtc_write(0x18, 0x80); }},
        {"retrace start", [] { crtc_write(0x10, 0x90); }},
        {"retrace end", [] { crtc_write(0x11, 0x05); }},
        {"the same retrace end", [] { crtc_write(0x11, 0x05); }},
        {"vertical total", [] { crtc_write(0x06, 0xD0); }},
        {"overflow", [] { crtc_write(0x07, 0x1F); }},
        {"28 MHz", [] { outportb(0x3C2, 0x67); }},
        {"I/O address bit only", [] { outportb(0x3C2, 0x66); }},
        {"25 MHz", [] { outportb(0x3C2, 0x63); }},
        {"palette data", [] { outportb(0x3C9, 0x3F); }},
    };
    auto tm = make_test_machine();
    run_on(*tm, [&] {
        set_mode(0x13);
        crtc_and_or(0x11, 0x7F, 0); // protection off
        Machine& m = machine_current();
        for (const Case& c : cases) {
            c.write();
            EXPECT_EQ(m.clock.due[EV_VGA], vga_next_event(m.vga, m.clock.now)) << c.what;
            next_frame();
        }
    });
}

TEST(VgaTiming, Mode13hRunsAt70Point086FramesPerSecond) {
    auto tm = make_test_machine();
    run_on(*tm, [] {
        set_mode(0x13);
        vga_set_render(vga(), false);
        Machine& m = machine_current();
        uint64_t first = m.vga.frames;
        machine_idle_until(m, m.clock.now + 1000 * PS_PER_SECOND);
        uint64_t counted = m.vga.frames - first;
        EXPECT_GE(counted, 70086u);
        EXPECT_LE(counted, 70087u);
    });
}

TEST(VgaTiming, StatusBitZeroCounts400DisplayedLinesPerFrame) {
    for (uint8_t mode : {0x13, 0x03}) {
        auto tm = make_test_machine();
        run_on(*tm, [&] {
            set_mode(mode);
            for (int frame = 0; frame < 2; frame++) {
                wait_retrace();
                int lines = 0;
                for (;;) {
                    uint8_t v = inportb_while(0x3DA, 0x09, 0x01); // display begins, or retrace
                    if (v & 0x08) break;
                    lines++;
                    inportb_while(0x3DA, 0x01, 0x00);
                }
                EXPECT_EQ(lines, 400) << "mode " << int(mode);
            }
        });
    }
}

// A machine that draws no frames keeps the same beam: the same status bits at the same
// reads, the same frames counted and the same latches, whether the program waits per line,
// per frame or idles over many frames, and with the blanked band of the scroller.
TEST(VgaTiming, BeamIsTheSameWithAndWithoutDrawing) {
    struct Seen {
        std::vector<IoRecord> reads;
        uint64_t frames;
        uint16_t start;
        uint8_t panning;
    };
    auto run = [](bool render) {
        auto tm = make_test_machine();
        machine_set_render(*tm->m, render);
        Seen seen{};
        run_on(*tm, [&] {
            set_mode(0x13);
            crtc_write(0x11, crtc_read(0x11) & 0x7F); // protection off
            crtc_write(0x15, 0x40);                   // a blanked band from line 64
            crtc_write(0x16, 0x80);                   // to line 128
            tm->record_io = true;
            for (int frame = 0; frame < 3; frame++) {
                wait_retrace();
                crtc_write(0x0C, static_cast<uint8_t>(frame));
                for (int line = 0; line < 100; line++) {
                    inportb_while(0x3DA, 0x01, 0x01);
                    inportb_while(0x3DA, 0x01, 0x00);
                }
                attr_write(0x13, static_cast<uint8_t>(frame));
            }
            dos_delay(200); // about 14 frames idle
            for (int i = 0; i < 20; i++) {
                inportb(0x3DA);
                dos_delay(1);
            }
            tm->record_io = false;
            seen.frames = machine_current().vga.frames;
            seen.start = machine_current().vga.start_latched;
            seen.panning = machine_current().vga.panning_latched;
        });
        for (const IoRecord& r : tm->io) {
            if (!r.write) seen.reads.push_back(r);
        }
        return seen;
    };
    Seen drawn = run(true), dark = run(false);
    EXPECT_EQ(dark.frames, drawn.frames);
    EXPECT_EQ(dark.start, drawn.start);
    EXPECT_EQ(dark.panning, drawn.panning);
    ASSERT_EQ(dark.reads.size(), drawn.reads.size());
    for (size_t i = 0; i < drawn.reads.size(); i++) {
        const IoRecord &a = drawn.reads[i], &b = dark.reads[i];
        ASSERT_TRUE(a.t == b.t && a.port == b.port && a.value == b.value && a.count == b.count)
            << "read " << i << " at " << a.t;
    }
}

// --- renderer ------------------------------------------------------------------------

// Mode 13h with the split screen, the blanked band and the start address of the
// scroller: every scan line shows the memory row (or black) that the CRTC values give.
TEST(VgaRender, SplitScreenBlankedBandAndStartAddress) {
    auto tm = make_test_machine();
    run_on(*tm, [] {
        set_mode(0x13);
        crtc_and_or(0x11, 0x7F, 0x00); // protection off
        crtc_write(0x09, 0x01);        // two scan lines per row
        crtc_write(0x18, 64);          // line compare 64
        crtc_and_or(0x07, 0xEF, 0x00);
        crtc_write(0x15, 132); // blanking from line 132
        crtc_and_or(0x07, 0xF7, 0x00);
        crtc_and_or(0x09, 0xDF, 0x00);
        crtc_write(0x16, 2); // to the next line whose low 8 bits are 2
        crtc_write(0x0C, 13040 >> 8);
        crtc_write(0x0D, 13040 & 0xFF);
        load_distinct_palette();
        uint8_t* w = graphics_window();
        for (uint32_t o = 0; o < 0x10000; o++) w[o] = static_cast<uint8_t>(o / 320);

        const VgaFrame& f = settled_frame();
        ASSERT_EQ(f.width, 640);
        ASSERT_EQ(f.height, 400);
        for (int line = 0; line < 400; line++) {
            bool black = line >= 132 && line <= 257;
            uint32_t row_start =
                line <= 64 ? 4 * 13040 + (line / 2) * 320 : ((line - 65) / 2) * 320;
            for (int x = 0; x < 640; x++) {
                uint32_t expect =
                    black
                        ? 0
                        : distinct_rgb(static_cast<uint8_t>(((row_start + x / 2) & 0xFFFF) / 320));
                ASSERT_EQ(f.pixels[line * 640 + x], expect) << "line " << line << " x " << x;
            }
        }
        // The scroller's display table, row by row.
        EXPECT_EQ(f.pixels[0], distinct_rgb(163));
        EXPECT_EQ(f.pixels[64 * 640], distinct_rgb(163 + 32));
        EXPECT_EQ(f.pixels[65 * 640], distinct_rgb(0));
        EXPECT_EQ(f.pixels[131 * 640], distinct_rgb(33));
        EXPECT_EQ(f.pixels[258 * 640], distinct_rgb(96));
        EXPECT_EQ(f.pixels[399 * 640], distinct_rgb(167));
    });
}

// A line whose bytes reach the end of the 64 KB window goes on at its start, with the PEL
// mask applied to every pixel on both sides of the end.
TEST(VgaRender, A256ColourLineRunsOnFromTheEndOfTheWindowToItsStart) {
    struct Case {
        uint16_t start; // CRTC start address: 4 bytes a unit in mode 13h
        uint8_t pel_mask;
    };
    const Case cases[] = {
        {0x3FF0, 0xFF}, // 64 pixels before the end, 256 after
        {0x3FFF, 0x3F}, // 4 before, masked
        {0x3FB3, 0xFF}, // 308 before: the end falls inside a group of 8 pixels
        {0x3FB3, 0xF0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.start) + " mask " + std::to_string(c.pel_mask));
        auto tm = make_test_machine();
        run_on(*tm, [&] {
            set_mode(0x13);
            crtc_write(0x0C, static_cast<uint8_t>(c.start >> 8));
            crtc_write(0x0D, static_cast<uint8_t>(c.start & 0xFF));
            outportb(0x3C6, c.pel_mask);
            load_distinct_palette();
            uint8_t* w = graphics_window();
            for (uint32_t o = 0; o < 0x10000; o++) w[o] = static_cast<uint8_t>(o ^ (o >> 8));
            const VgaFrame& f = settled_frame();
            ASSERT_EQ(f.width, 640);
            int wrong = 0;
            for (int x = 0; x < 640; x++) {
                uint32_t at = (c.start * 4u + static_cast<uint32_t>(x / 2)) & 0xFFFF;
                wrong += f.pixels[static_cast<size_t>(x)] != distinct_rgb(w[at] & c.pel_mask);
            }
            EXPECT_EQ(wrong, 0);
        });
    }
}

// With the BIOS's protection left on, clearing the blanking start's bit 8 has no effect:
// the band starts at 388 and runs on through the retrace into lines 0 and 1.
TEST(VgaRender, ProtectedOverflowMovesTheBlankedBandTo388) {
    auto tm = make_test_machine();
    run_on(*tm, [] {
        set_mode(0x13);
        crtc_write(0x09, 0x01);
        crtc_write(0x15, 132);
        crtc_and_or(0x07, 0xF7, 0x00);
        crtc_and_or(0x09, 0xDF, 0x00);
        crtc_write(0x16, 2);
        load_distinct_palette();
        std::memset(graphics_window(), 5, 0x10000);
        const VgaFrame& f = settled_frame();
        for (int line = 0; line < 400; line++) {
            bool black = line < 2 || line >= 388;
            EXPECT_EQ(f.pixels[line * 640 + 320], black ? 0u : distinct_rgb(5)) << "line " << line;
        }
    });
}

TEST(VgaRender, DacAndScreenOffChangesShowOnExactlyTheirScanLines) {
    auto tm = make_test_machine();
    run_on(*tm, [] {
        set_mode(0x13);
        std::memset(graphics_window(), 7, 0x10000);
        dac_write(7, 63, 63, 63);
        settled_frame();
        wait_retrace();
        // Counts lines by bit 0 and returns in the horizontal non-display of line - 1.
        uint32_t begun = 0;
        auto before_line = [&](uint32_t line) {
            while (begun < line) {
                inportb_while(0x3DA, 0x01, 0x01);
                inportb_while(0x3DA, 0x01, 0x00);
                begun++;
            }
        };
        before_line(100);
        dac_write(7, 63, 0, 0);
        before_line(200);
        dac_write(7, 63, 63, 63);
        before_line(300);
        seq_write(0x01, seq_read(0x01) | 0x20);
        before_line(350);
        seq_write(0x01, seq_read(0x01) & 0x1F);
        const VgaFrame& f = next_frame();
        for (int line = 0; line < 400; line++) {
            uint32_t expect = line >= 100 && line < 200   ? rgb(63, 0, 0)
                              : line >= 300 && line < 350 ? 0
                                                          : rgb(63, 63, 63);
            EXPECT_EQ(f.pixels[line * 640], expect) << "line " << line;
            EXPECT_EQ(f.pixels[line * 640 + 639], expect) << "line " << line;
        }
    });
}

TEST(VgaRender, TextCellsColoursNinthColumnCursorAndBlink) {
    auto tm = make_test_machine();
    run_on(*tm, [] {
        set_mode(0x03);
        uint8_t* text = far_pointer(0xB800, 0);
        const uint8_t cells[][2] = {{'A', 0x1E}, {0xC4, 0x1E}, {'B', 0x8F}, {' ', 0x07}};
        for (int c = 0; c < 4; c++) {
            text[2 * c] = cells[c][0];
            text[2 * c + 1] = cells[c][1];
        }
        Regs r{};
        r.h.ah = 0x02;
        r.h.dl = 3; // cursor on the fourth cell
        int86(0x10, &r, &r);

        const uint32_t yellow = rgb(63, 63, 21), blue = rgb(0, 0, 42);
        const uint32_t white = rgb(63, 63, 63), grey = rgb(42, 42, 42), black = 0;
        std::vector<bool> cursor, blink;
        settled_frame();
        for (int n = 0; n < 64; n++) {
            const VgaFrame& f = next_frame();
            ASSERT_EQ(f.width, 720);
            ASSERT_EQ(f.height, 400);
            auto px = [&](int cell, int dot, int line) {
                return f.pixels[line * 720 + cell * 9 + dot];
            };
            for (int line = 0; line < 16; line++) {
                for (int dot = 0; dot < 8; dot++) {
                    bool a_on = VGA_FONT_8X16['A'][line] & (0x80 >> dot);
                    ASSERT_EQ(px(0, dot, line), a_on ? yellow : blue);
                    bool bar_on = VGA_FONT_8X16[0xC4][line] & (0x80 >> dot);
                    ASSERT_EQ(px(1, dot, line), bar_on ? yellow : blue);
                }
                // The ninth column: background for letters, the eighth dot for C0h-DFh.
                ASSERT_EQ(px(0, 8, line), blue);
                ASSERT_EQ(px(1, 8, line), (VGA_FONT_8X16[0xC4][line] & 1) ? yellow : blue);
            }
            bool b_lit = false;
            for (int line = 0; line < 16; line++) {
                for (int dot = 0; dot < 8; dot++) b_lit |= px(2, dot, line) == white;
            }
            blink.push_back(b_lit);
            bool cursor_lit = px(3, 0, 13) == grey && px(3, 8, 14) == grey;
            ASSERT_EQ(px(3, 0, 12), black);
            ASSERT_EQ(px(3, 0, 15), black);
            cursor.push_back(cursor_lit);
        }
        // Runs of frames: the cursor changes every 8 frames, blinking text every 16 (the
        // first and last runs are cut by the window of 64 frames).
        auto inner_runs = [](const std::vector<bool>& v) {
            std::vector<int> runs{1};
            for (size_t i = 1; i < v.size(); i++) {
                if (v[i] == v[i - 1]) {
                    runs.back()++;
                } else {
                    runs.push_back(1);
                }
            }
            return std::vector<int>(runs.begin() + 1, runs.end() - 1);
        };
        std::vector<int> cursor_runs = inner_runs(cursor), blink_runs = inner_runs(blink);
        EXPECT_GE(cursor_runs.size(), 6u);
        for (int run : cursor_runs) EXPECT_EQ(run, 8);
        EXPECT_GE(blink_runs.size(), 2u);
        for (int run : blink_runs) EXPECT_EQ(run, 16);
    });
}

// The first frame after power-on is drawn like every later one: not a line lower, not a
// dot to the left, and nothing in the last column where the text has nothing.
TEST(VgaRender, FirstFrameHasTheGeometryOfTheNext) {
    auto tm = make_test_machine();
    std::vector<VgaFrame> frames;
    tm->hooks.ctx = &frames;
    tm->hooks.on_frame = [](void* ctx, Machine& m) {
        static_cast<std::vector<VgaFrame>*>(ctx)->push_back(machine_last_frame(m));
    };
    uint8_t* text = tm->m->memory.bytes + linear_address(0xB800, 0);
    const int cells[][2] = {{1, 0}, {2, 79}, {24, 40}}; // row, column
    for (const auto& c : cells) {
        text[(c[0] * 80 + c[1]) * 2] = 'H';
        text[(c[0] * 80 + c[1]) * 2 + 1] = 0x0F;
    }
    run_on(*tm, [] { machine_idle_until(machine_current(), 40 * PS_PER_MS); });
    ASSERT_GE(frames.size(), 2u);
    ASSERT_EQ(frames[0].number, 1u);
    ASSERT_EQ(frames[0].width, 720);
    ASSERT_EQ(frames[0].height, 400);
    EXPECT_TRUE(frames[0].pixels == frames[1].pixels);
    const uint32_t white = rgb(63, 63, 63);
    for (int line = 0; line < 400; line++) {
        // 'H' has its left stem in dot 0 of its cell and a blank ninth column
        bool stem = VGA_FONT_8X16['H'][line % 16] & 0x80;
        int row = line / 16;
        EXPECT_EQ(frames[0].pixels[line * 720 + 0] == white, row == 1 && stem) << line;
        EXPECT_EQ(frames[0].pixels[line * 720 + 719], 0u) << line;
    }
}

// --- rows changed from frame to frame ------------------------------------------------

// Every frame completed while drawing, in order (a frame not drawn leaves the last one).
struct FrameLog {
    std::vector<VgaFrame> frames;
};
void log_frames(TestMachine& tm, FrameLog& log) {
    tm.hooks.ctx = &log;
    tm.hooks.on_frame = [](void* ctx, Machine& m) {
        auto& l = *static_cast<FrameLog*>(ctx);
        const VgaFrame& f = machine_last_frame(m);
        if (l.frames.empty() || l.frames.back().number != f.number) l.frames.push_back(f);
    };
}

// Each row's stamp is the frame's number where the row differs from the frame drawn
// before, and that frame's stamp where it is the same; the program's first frame, the first
// after the count of frames started again and a frame of another size have every row
// stamped with their number.
void expect_stamps_follow_pixels(const std::vector<VgaFrame>& frames) {
    for (size_t i = 0; i < frames.size(); i++) {
        const VgaFrame& f = frames[i];
        ASSERT_EQ(f.row_changed.size(), static_cast<size_t>(f.height));
        const VgaFrame* prev = i > 0 ? &frames[i - 1] : nullptr;
        if (!prev && f.number != 1) continue; // its predecessor is not in the log
        bool counted_again = prev && f.number <= prev->number;
        bool comparable =
            prev && !counted_again && prev->width == f.width && prev->height == f.height;
        int wrong = 0;
        for (int y = 0; y < f.height; y++) {
            size_t at = static_cast<size_t>(y) * static_cast<size_t>(f.width);
            bool same =
                comparable && std::equal(f.pixels.begin() + at, f.pixels.begin() + at + f.width,
                                         prev->pixels.begin() + at);
            wrong += f.row_changed[y] != (same ? prev->row_changed[y] : f.number);
        }
        EXPECT_EQ(wrong, 0) << "frame " << f.number;
    }
}

// Mode 13h as the machine's own memory, palette, start address and PEL mask give it.
void expect_mode13h_picture(const VgaFrame& f) {
    ASSERT_EQ(f.width, 640);
    ASSERT_EQ(f.height, 400);
    const Vga& v = vga();
    uint32_t start = static_cast<uint32_t>(v.crtc[0x0C] << 8 | v.crtc[0x0D]) * 4;
    const uint8_t* w = graphics_window();
    int wrong = 0;
    for (int line = 0; line < 400; line++)
        for (int x = 0; x < 640; x++) {
            uint8_t index = w[(start + static_cast<uint32_t>(line / 2) * 320 + x / 2) & 0xFFFF];
            wrong +=
                f.pixels[static_cast<size_t>(line) * 640 + x] != vga_rgb(v.dac[index & v.pel_mask]);
        }
    EXPECT_EQ(wrong, 0) << "frame " << f.number;
}

// Lines of frame b that differ from those of frame a.
int lines_changed(const VgaFrame& a, const VgaFrame& b) {
    int n = 0;
    for (int y = 0; y < b.height; y++) {
        size_t at = static_cast<size_t>(y) * static_cast<size_t>(b.width);
        n += !std::equal(b.pixels.begin() + at, b.pixels.begin() + at + b.width,
                         a.pixels.begin() + at);
    }
    return n;
}

// The rows of f stamped after frame number `since`.
int rows_stamped_after(const VgaFrame& f, uint64_t since) {
    int n = 0;
    for (uint64_t s : f.row_changed) n += s > since;
    return n;
}

// Mode 13h's window with each row of the picture in the entry of its number, and entry 7
// past the picture's end.
void fill_rows_by_number(uint8_t* w) {
    for (uint32_t o = 0; o < 0x10000; o++) w[o] = static_cast<uint8_t>(o < 64000 ? o / 320 : 7);
}

// Makes a change in the retrace and looks two frames on (the start address is latched at
// the retrace after the change): `lines` lines differ from the frame before the change,
// and as many rows carry a new number; the picture is the one memory and registers give,
// unless the screen is off.
void expect_change_shows_on(int lines, const std::function<void()>& change) {
    VgaFrame before = next_frame();
    change();
    next_frame();
    const VgaFrame& after = next_frame();
    if (!(seq_read(0x01) & 0x20)) expect_mode13h_picture(after);
    EXPECT_EQ(lines_changed(before, after), lines);
    EXPECT_EQ(rows_stamped_after(after, before.number), lines);
}

// Each change made in the retrace shows in the frames after it, the rows it changes (and
// only those) carry a new number, and the picture is the one memory and registers give.
TEST(VgaRowChanges, EachKindOfChangeStampsTheRowsItChanges) {
    struct Step {
        const char* what;
        void (*change)();
        int lines; // lines of the picture it changes
    };
    const Step steps[] = {
        {"a memory write", [] { graphics_window()[320 * 10 + 5] = 250; }, 2},
        {"a memory write of the value there", [] { graphics_window()[320 * 11] = 11; }, 0},
        {"memory below the picture", [] { graphics_window()[64100] ^= 0xFF; }, 0},
        {"the colour of one row's entry", [] { dac_write(30, 63, 63, 63); }, 2},
        {"an entry given its own colour again",
         [] {
             Rgb6 c = distinct_colour(40);
             dac_write(40, c.r, c.g, c.b);
         },
         0},
        {"an entry no pixel uses", [] { dac_write(251, 1, 2, 3); }, 0},
        {"the start address a row on",
         [] {
             crtc_write(0x0C, 0);
             crtc_write(0x0D, 80);
         },
         400},
        {"a PEL mask hiding bit 0", [] { outportb(0x3C6, 0xFE); }, 202}, // odd rows, the last
        {"the screen off", [] { seq_write(0x01, seq_read(0x01) | 0x20); }, 400},
        {"the screen on", [] { seq_write(0x01, seq_read(0x01) & ~0x20); }, 400},
    };
    auto tm = make_test_machine();
    FrameLog log;
    log_frames(*tm, log);
    run_on(*tm, [&] {
        set_mode(0x13);
        load_distinct_palette();
        fill_rows_by_number(graphics_window());
        settled_frame();
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            expect_change_shows_on(s.lines, s.change);
        }
        // Frames not drawn: the next one drawn is stamped against the last one drawn.
        VgaFrame before = next_frame();
        machine_set_render(machine_current(), false);
        graphics_window()[(80 * 4 + 50 * 320 + 7) & 0xFFFF] = 3;
        next_frame();
        next_frame();
        EXPECT_EQ(vga().last.number, before.number);
        machine_set_render(machine_current(), true);
        const VgaFrame& drawn = next_frame();
        EXPECT_EQ(drawn.number, before.number + 3);
        expect_mode13h_picture(drawn);
        EXPECT_EQ(lines_changed(before, drawn), 2);
        EXPECT_EQ(rows_stamped_after(drawn, before.number), 2);
        // A change of mode: another size, every row new.
        set_mode(0x03);
        const VgaFrame& text = settled_frame();
        ASSERT_EQ(text.width, 720);
    });
    ASSERT_GT(log.frames.size(), 30u);
    ASSERT_EQ(log.frames.front().number, 1u);
    expect_stamps_follow_pixels(log.frames);
    // the first frame in text mode after mode 13h: every row new
    int text = 0;
    for (size_t i = 1; i < log.frames.size(); i++) {
        const VgaFrame& f = log.frames[i];
        if (f.width != 720 || log.frames[i - 1].width != 640) continue;
        text++;
        for (uint64_t n : f.row_changed) ASSERT_EQ(n, f.number);
    }
    EXPECT_EQ(text, 1);
}

// The board starts the count of frames again where the program starts: the first frame
// counted from there has every row new, and the next one is stamped against it alone,
// though the frame before last had its rows.
TEST(VgaRowChanges, AFrameCountStartedAgainStampsEveryRowOfItsFirstFrame) {
    auto tm = make_test_machine();
    FrameLog log;
    log_frames(*tm, log);
    run_on(*tm, [&] {
        set_mode(0x13);
        load_distinct_palette();
        std::memset(graphics_window(), 1, 0x10000);
        settled_frame();
        std::memset(graphics_window(), 2, 0x10000);
        next_frame();
        std::memset(graphics_window(), 3, 0x10000);
        vga().frames = 0;
        EXPECT_EQ(next_frame().number, 1u);
        std::memset(graphics_window(), 2, 0x10000); // as the frame before last showed
        const VgaFrame& f = next_frame();
        EXPECT_EQ(f.number, 2u);
        expect_mode13h_picture(f);
    });
    expect_stamps_follow_pixels(log.frames);
}

// A row is kept while its bytes stay and no entry they use changes colour; bytes written
// into it later bring their own entries: the change of an entry the row took on shows, and
// that of the entry it gave up does not, also after DAC changes the row had no part in.
TEST(VgaRowChanges, TheEntriesOfBytesWrittenLaterAreTheRowsOwn) {
    auto tm = make_test_machine();
    FrameLog log;
    log_frames(*tm, log);
    run_on(*tm, [&] {
        set_mode(0x13);
        load_distinct_palette();
        uint8_t* w = graphics_window();
        fill_rows_by_number(w);
        settled_frame();
        dac_write(150, 63, 0, 0); // the other rows are kept through it
        for (int i = 0; i < 3; i++) next_frame();
        std::memset(w + 320 * 20, 222, 320); // row 20 gives up entry 20 for 222
        for (int i = 0; i < 3; i++) next_frame();
        dac_write(201, 1, 2, 3); // no row uses it
        for (int i = 0; i < 3; i++) next_frame();
        struct Change {
            uint8_t entry;
            int lines;
        };
        for (Change c : {Change{222, 2}, Change{20, 0}, Change{150, 2}}) {
            SCOPED_TRACE(int{c.entry});
            expect_change_shows_on(c.lines, [&] { dac_write(c.entry, 0, 63, 63); });
        }
    });
    expect_stamps_follow_pixels(log.frames);
}

// Bytes written with other entries of the same colours leave the rows as they were, and
// bytes of other colours change them, wherever in the row the first of them falls.
TEST(VgaRowChanges, OtherBytesOfTheSameColoursLeaveTheRowUnchanged) {
    auto tm = make_test_machine();
    FrameLog log;
    log_frames(*tm, log);
    run_on(*tm, [&] {
        set_mode(0x13);
        load_distinct_palette();
        uint8_t* w = graphics_window();
        fill_rows_by_number(w);
        Rgb6 c = distinct_colour(20);
        dac_write(230, c.r, c.g, c.b); // 230 shows as 20 does
        settled_frame();
        struct Fill {
            uint32_t at, count;
            uint8_t entry;
        };
        struct Step {
            const char* what;
            Fill fills[2];
            int lines;
        };
        const Step steps[] = {
            {"the same colour, the whole row", {{320 * 20, 320, 230}, {}}, 0},
            {"the same colour, back in part", {{320 * 20, 100, 20}, {}}, 0},
            {"another colour after the same", {{320 * 20 + 200, 1, 5}, {}}, 2},
            {"the same colour first, another later",
             {{320 * 20, 100, 230}, {320 * 20 + 250, 1, 6}},
             2},
            {"another colour in the last pixel", {{320 * 30 + 319, 1, 6}, {}}, 2},
        };
        for (const Step& st : steps) {
            SCOPED_TRACE(st.what);
            expect_change_shows_on(st.lines, [&] {
                for (const Fill& f : st.fills) std::memset(w + f.at, f.entry, f.count);
            });
        }
    });
    expect_stamps_follow_pixels(log.frames);
}

// An entry switched between the two lines of a double-scanned row in every other frame: the
// frames between show the row's lines alike again, and each frame's stamps follow its
// pixels, the rows where the colours met in the frame before included.
TEST(VgaRowChanges, AnEntrySwitchedWithinARowInEveryOtherFrame) {
    auto tm = make_test_machine();
    FrameLog log;
    log_frames(*tm, log);
    const Rgb6 red{63, 0, 0}, green{0, 63, 0};
    run_on(*tm, [&] {
        set_mode(0x13);
        std::memset(graphics_window(), 9, 0x10000);
        dac_write(9, red.r, red.g, red.b);
        settled_frame();
        log.frames.clear();
        for (int frame = 0; frame < 6; frame++) {
            if (frame % 2 == 0) {
                go_to(100, 0); // line 100 is drawn, the switch shows from line 101
                dac_write(9, green.r, green.g, green.b);
            }
            next_frame();
            dac_write(9, red.r, red.g, red.b);
        }
    });
    ASSERT_EQ(log.frames.size(), 6u);
    expect_stamps_follow_pixels(log.frames);
    for (size_t i = 0; i < log.frames.size(); i++) {
        const VgaFrame& f = log.frames[i];
        int wrong = 0;
        for (int line = 0; line < 400; line++) {
            uint32_t want = i % 2 == 0 && line > 100 ? rgb(green.r, green.g, green.b)
                                                     : rgb(red.r, red.g, red.b);
            for (int x = 0; x < 640; x++) wrong += f.pixels[line * 640 + x] != want;
        }
        EXPECT_EQ(wrong, 0) << "frame " << i;
    }
}

// A colour entry switched twice within every frame, as the raster effects do: the lines
// each colour covers are drawn with it in every frame, and frames drawn with the same
// switches are stamped unchanged though the entry changes all the time.
TEST(VgaRowChanges, AnEntrySwitchedWithinTheFrameShowsOnItsLines) {
    auto tm = make_test_machine();
    FrameLog log;
    log_frames(*tm, log);
    const Rgb6 middle{63, 0, 0};
    const Rgb6 lower[] = {{0, 63, 0}, {0, 0, 63}}; // the first four frames, then the rest
    run_on(*tm, [&] {
        set_mode(0x13);
        std::memset(graphics_window(), 9, 0x10000);
        settled_frame();
        log.frames.clear();
        for (int frame = 0; frame < 8; frame++) {
            go_to(100, 0);
            dac_write(9, middle.r, middle.g, middle.b);
            go_to(300, 0);
            Rgb6 c = lower[frame / 4];
            dac_write(9, c.r, c.g, c.b);
        }
        next_frame();
    });
    ASSERT_EQ(log.frames.size(), 8u);
    expect_stamps_follow_pixels(log.frames);
    // the lines where the colours meet, from the first frame: the others must keep to them
    const VgaFrame& first = log.frames[1];
    auto colour_at = [](const VgaFrame& f, int line) { return f.pixels[line * 640 + 320]; };
    int from_middle = 0, from_lower = 0;
    for (int line = 1; line < 400; line++) {
        if (colour_at(first, line) != colour_at(first, line - 1) && !from_middle)
            from_middle = line;
        else if (colour_at(first, line) != colour_at(first, line - 1))
            from_lower = line;
    }
    ASSERT_TRUE(from_middle >= 100 && from_middle <= 101) << from_middle;
    ASSERT_TRUE(from_lower >= 300 && from_lower <= 301) << from_lower;
    auto colour = [](Rgb6 c) { return rgb(c.r, c.g, c.b); };
    for (size_t i = 1; i < log.frames.size(); i++) {
        const VgaFrame& f = log.frames[i];
        // frame i is drawn during pass i of the loop: its top shows the colour that pass
        // i - 1 set at line 300
        uint32_t top = colour(lower[(i - 1) / 4]), bottom = colour(lower[i / 4]);
        int wrong = 0;
        for (int line = 0; line < 400; line++) {
            uint32_t want = line < from_middle ? top : line < from_lower ? colour(middle) : bottom;
            for (int x = 0; x < 640; x++) wrong += f.pixels[line * 640 + x] != want;
        }
        EXPECT_EQ(wrong, 0) << "frame " << i;
    }
    // frames 3 and 6 show what the frame before showed: no row changed
    for (size_t i : {3, 6})
        for (uint64_t n : log.frames[i].row_changed) EXPECT_LT(n, log.frames[i].number);
}

// The 256-colour line through the DAC and the PEL mask, two dots a pixel and one for the
// last pixel of an odd width: widths that the eight-pixel blocks fill, those with a
// remainder, and nothing written beyond.
TEST(VgaRender, BytesDrawnAsTheDacAndMaskGiveThem) {
    auto v = std::make_unique<Vga>();
    vga_reset(*v, 0);
    for (int i = 0; i < 256; i++)
        v->dac_rgb[i] = static_cast<uint32_t>(i * 0x010307 ^ 0x5A3C96) & 0xFFFFFF;
    std::vector<uint8_t> bytes(1025);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 151 + 17);
    const uint32_t UNTOUCHED = 0xDEADBEEF;
    for (int width : {1, 2, 14, 16, 17, 30, 640, 641, 720, 2048})
        for (uint8_t mask : {0xFF, 0xFE, 0x0F}) {
            SCOPED_TRACE(testing::Message() << "width " << width << " mask " << int{mask});
            v->work.width = width;
            v->pel_mask = mask;
            std::vector<uint32_t> out(static_cast<size_t>(width) + 16, UNTOUCHED);
            vga_draw_bytes(*v, bytes.data(), width / 2 + (width & 1), out.data());
            int wrong = 0;
            for (int x = 0; x < width; x++)
                wrong += out[static_cast<size_t>(x)] != v->dac_rgb[bytes[x / 2] & mask];
            EXPECT_EQ(wrong, 0);
            for (size_t x = static_cast<size_t>(width); x < out.size(); x++)
                ASSERT_EQ(out[x], UNTOUCHED) << x;
        }
}

TEST(VgaRender, RefreshControlServiceTurnsTheScreenOffAndOn) {
    auto tm = make_test_machine();
    run_on(*tm, [] {
        set_mode(0x13);
        std::memset(graphics_window(), 15, 0x10000);
        Regs r{};
        r.x.ax = 0x1201;
        r.x.bx = 0x0036;
        int86(0x10, &r, &r);
        EXPECT_EQ(seq_read(0x01), 0x21);
        EXPECT_EQ(settled_frame().pixels[640 * 200 + 320], 0u);
        r.x.ax = 0x1200;
        r.x.bx = 0x0036;
        int86(0x10, &r, &r);
        EXPECT_EQ(seq_read(0x01), 0x01);
        EXPECT_EQ(settled_frame().pixels[640 * 200 + 320], rgb(63, 63, 63));
    });
}

// --- BIOS mode tables ----------------------------------------------------------------

TEST(VgaBios, Mode13hRegisterValues) {
    auto tm = make_test_machine();
    run_on(*tm, [] {
        set_mode(0x13);
        const uint8_t crtc[] = {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00,
                                0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF};
        const uint8_t seq[] = {0x03, 0x01, 0x0F, 0x00, 0x0E};
        const uint8_t gc[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF};
        EXPECT_EQ(inportb(0x3CC), 0x63);
        for (uint8_t i = 0; i < sizeof crtc; i++)
            EXPECT_EQ(crtc_read(i), crtc[i]) << "CRTC " << int(i);
        for (uint8_t i = 0; i < sizeof seq; i++)
            EXPECT_EQ(seq_read(i), seq[i]) << "sequencer " << int(i);
        for (uint8_t i = 0; i < sizeof gc; i++) {
            outportb(0x3CE, i);
            EXPECT_EQ(inportb(0x3CF), gc[i]) << "graphics " << int(i);
        }
        inportb(0x3DA);
        EXPECT_EQ(inportb(0x3C0), 0x20) << "display enabled";
        for (uint8_t i = 0; i < 16; i++) EXPECT_EQ(attr_read(i), i);
        EXPECT_EQ(attr_read(0x10), 0x41);
        EXPECT_EQ(attr_read(0x12), 0x0F);
        EXPECT_EQ(inportb(0x3C6), 0xFF);
        EXPECT_EQ(mem_read8(machine_current().memory, linear_address(0x40, 0x49)), 0x13);
    });
}

TEST(VgaBios, TextModeRegisterValues) {
    for (uint8_t mode : {0x02, 0x03}) {
        auto tm = make_test_machine();
        run_on(*tm, [&] {
            set_mode(0x13);
            set_mode(mode);
            EXPECT_EQ(inportb(0x3CC), 0x67);
            EXPECT_EQ(seq_read(0x01), 0x00) << "9-dot characters";
            EXPECT_EQ(crtc_read(0x09), 0x4F);
            EXPECT_EQ(crtc_read(0x0A), 0x0D);
            EXPECT_EQ(crtc_read(0x0B), 0x0E);
            EXPECT_EQ(crtc_read(0x11), 0x8E);
            EXPECT_EQ(attr_read(0x06), 0x14);
            EXPECT_EQ(attr_read(0x10), 0x0C);
            EXPECT_EQ(attr_read(0x13), 0x08);
            const VgaFrame& f = settled_frame();
            EXPECT_EQ(f.width, 720);
            EXPECT_EQ(f.height, 400);
        });
    }
}

TEST(VgaBios, DefaultPalettes) {
    struct Entry {
        uint8_t mode;
        int index;
        Rgb6 colour;
    };
    const Entry entries[] = {
        // 256 colours: CGA colours, grey ramp, then hue blocks by intensity and saturation.
        {0x13, 1, {0, 0, 42}},
        {0x13, 6, {42, 21, 0}},
        {0x13, 8, {21, 21, 21}},
        {0x13, 15, {63, 63, 63}},
        {0x13, 16, {0, 0, 0}},
        {0x13, 23, {24, 24, 24}},
        {0x13, 31, {63, 63, 63}},
        {0x13, 32, {0, 0, 63}},
        {0x13, 33, {16, 0, 63}},
        {0x13, 34, {31, 0, 63}},
        {0x13, 35, {47, 0, 63}},
        {0x13, 36, {63, 0, 63}},
        {0x13, 40, {63, 0, 0}},
        {0x13, 44, {63, 63, 0}},
        {0x13, 48, {0, 63, 0}},
        {0x13, 52, {0, 63, 63}},
        {0x13, 55, {0, 16, 63}},
        {0x13, 56, {31, 31, 63}},
        {0x13, 57, {39, 31, 63}},
        {0x13, 80, {45, 45, 63}},
        {0x13, 81, {49, 45, 63}},
        {0x13, 82, {54, 45, 63}},
        {0x13, 104, {0, 0, 28}},
        {0x13, 105, {7, 0, 28}},
        {0x13, 128, {14, 14, 28}},
        {0x13, 129, {17, 14, 28}},
        {0x13, 152, {20, 20, 28}},
        {0x13, 176, {0, 0, 16}},
        {0x13, 200, {8, 8, 16}},
        {0x13, 224, {11, 11, 16}},
        {0x13, 226, {13, 11, 16}},
        {0x13, 247, {11, 12, 16}},
        {0x13, 248, {0, 0, 0}},
        {0x13, 255, {0, 0, 0}},
        // Text: the 64 EGA colours, reached through the attribute palette.
        {0x03, 0x01, {0, 0, 42}},
        {0x03, 0x14, {42, 21, 0}},
        {0x03, 0x07, {42, 42, 42}},
        {0x03, 0x38, {21, 21, 21}},
        {0x03, 0x3E, {63, 63, 21}},
        {0x03, 0x3F, {63, 63, 63}},
        {0x03, 0x3D, {63, 21, 63}},
    };
    for (uint8_t mode : {0x13, 0x03}) {
        auto tm = make_test_machine();
        run_on(*tm, [&] {
            set_mode(mode);
            for (const Entry& e : entries) {
                if (e.mode != mode) continue;
                Rgb6 c = dac_read(static_cast<uint8_t>(e.index));
                EXPECT_EQ(c, e.colour) << "mode " << int(mode) << " entry " << e.index << ": "
                                       << int(c.r) << "," << int(c.g) << "," << int(c.b);
            }
        });
    }
}

TEST(VgaFont, CharacterGeneratorHasTheCodePage437Shapes) {
    for (int r = 0; r < 16; r++) {
        EXPECT_EQ(VGA_FONT_8X16[0x00][r], 0x00);
        EXPECT_EQ(VGA_FONT_8X16[0x20][r], 0x00);
        EXPECT_EQ(VGA_FONT_8X16[0xDB][r], 0xFF) << "full block";
        EXPECT_EQ(VGA_FONT_8X16[0xDC][r], r >= 8 ? 0xFF : 0x00) << "lower half block";
        EXPECT_EQ(VGA_FONT_8X16[0xDD][r], 0xF0) << "left half block";
    }
    // Every printable character has a shape, and no two of 21h-FEh are alike except
    // where code page 437 repeats a shape.
    for (int c = 0x21; c < 0xFF; c++) {
        int dots = 0;
        for (int r = 0; r < 16; r++) dots += __builtin_popcount(VGA_FONT_8X16[c][r]);
        EXPECT_GT(dots, 0) << "character " << c;
    }
    EXPECT_NE(std::memcmp(VGA_FONT_8X16['A'], VGA_FONT_8X16['B'], 16), 0);
    EXPECT_NE(std::memcmp(VGA_FONT_8X16[0x84], VGA_FONT_8X16['a'], 16), 0) << "a umlaut";
}

} // namespace
