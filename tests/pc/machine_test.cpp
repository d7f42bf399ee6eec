// The front ends' interface of the board: the run result of a fault, the in-memory data
// directory, the state a report reads and the text page a terminal draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "pc/runtime.h"
#include "support/test_machine.h"

// A jump to where no code is ends the run with the fault as its reason, and the machine
// is ready for the next program.
TEST(Machine, RunTurnsAFaultIntoAResult) {
    auto tm = make_test_machine();
    RunResult r = run_on(*tm, [] {
        dos_set_vector(0x60, FarPtr{0x1234, 0x5678});
        Regs regs{};
        int86(0x60, &regs, &regs);
    });
    EXPECT_FALSE(r.program_ended);
    EXPECT_EQ(r.status, MACHINE_FAULT_STATUS);
    EXPECT_NE(r.reason.find("machine fault"), std::string::npos) << r.reason;
    r = run_on(*tm, [] { dos_exit(3); });
    EXPECT_TRUE(r.program_ended);
    EXPECT_EQ(r.status, 3);
}

TEST(Machine, MemoryFilesMatchNamesWithoutCase) {
    const MemoryFiles files{{"quillf.000", {1, 2}}, {"QUILLF.001", {3}}};
    auto read = machine_memory_files(&files);
    struct Case {
        const char* name;
        bool found;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"quillf.000", true, {1, 2}}, {"QUILLF.000", true, {1, 2}}, {"quillf.001", true, {3}},
        {"Quillf.001", true, {3}},    {"quillf.002", false, {}},    {"quillf.00", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(read(c.name, out), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(out, c.bytes) << c.name;
        }
    }
}

// The state follows what the program did through the ports and DOS; a timer count written
// while channel 0 runs is reported only once the running half-cycle has ended, as it takes
// effect only then.
TEST(Machine, StateFollowsTheProgram) {
    auto tm = make_test_machine();
    const MachineState on = machine_state(*tm->m);
    EXPECT_EQ(on.pit_channel0_divisor, 65536u);
    EXPECT_EQ(on.frames, 0u);
    EXPECT_EQ(on.video_mode, 0x03);
    MachineState mid{};
    run_on(*tm, [&] {
        outportb(0x21, 0xFC);
        outportb(0xA1, 0xFF);
        dos_set_vector(0x72, FarPtr{0x1234, 0x0010});
        outportb(0x40, 0x00); // 1000h without a control word: after the running half
        outportb(0x40, 0x10);
        outportb(0x61, inportb(0x61) | 0x03);
        dos_write_text("hi\n");
        mid = machine_state(machine_current());
        dos_delay(120); // past the end of the cycle (55 ms)
    });
    const MachineState off = machine_state(*tm->m);
    EXPECT_EQ(mid.pit_channel0_divisor, 65536u);
    EXPECT_EQ(off.pit_channel0_divisor, 0x1000u);
    EXPECT_EQ(off.pic_master_mask, 0xFC);
    EXPECT_EQ(off.pic_slave_mask, 0xFF);
    EXPECT_EQ(off.vectors[0x72].seg, 0x1234);
    EXPECT_EQ(off.vectors[0x72].off, 0x0010);
    EXPECT_EQ(off.vectors[0x08].seg, on.vectors[0x08].seg);
    EXPECT_EQ(off.port_61h & 0x03, 0x03);
    EXPECT_EQ(off.console, "hi\n");
    EXPECT_GT(off.now, mid.now);
    EXPECT_EQ(off.now, machine_now(*tm->m));
    EXPECT_GT(off.frames, 0u);
    EXPECT_EQ(off.frames, machine_frame_count(*tm->m));
}

// --- polls ---------------------------------------------------------------------------

namespace {

struct Read {
    Time t;
    uint8_t value;
    bool operator==(const Read&) const = default;
};

// The reads of port that the machine reported, one per access (folded runs unfolded).
std::vector<Read> reads_of(const TestMachine& tm, uint16_t port) {
    std::vector<Read> out;
    for (const IoRecord& r : tm.io) {
        if (r.write || r.port != port) continue;
        for (uint64_t i = 0; i < r.count; i++) out.push_back({r.t + i * PORT_ACCESS_PS, r.value});
    }
    return out;
}

struct PollCase {
    const char* what;
    uint16_t port;
    uint8_t mask, value;
    // Sets the machine up; returns the time of the poll's first read.
    std::function<Time(Machine&)> setup;
};

struct PollRun {
    uint8_t result;
    Time end;
    std::vector<Read> reads;
    uint64_t interrupts;
};

enum class Loop { plain, fast, fast_untraced };

// Runs the case's poll as a plain loop, as the fast loop, or as the fast loop with nobody
// hearing the port accesses (which may then pass over changes of the other bits); the
// host's timer powers the machine off after 50 ms, for a poll that waits for what never
// comes.
PollRun run_poll(const PollCase& c, Loop loop) {
    auto tm = make_test_machine();
    tm->hooks.on_host_timer = [](void*, Machine&) { throw PowerOff{0, "time limit"}; };
    machine_set_host_timer(*tm->m, 50 * PS_PER_MS);
    PollRun out{};
    run_on(*tm, [&] {
        Machine& m = machine_current();
        Time start = c.setup(m);
        machine_idle_until(m, start);
        tm->record_io = true;
        HostHooks hooks = m.hooks;
        if (loop == Loop::fast_untraced) m.hooks.on_io = nullptr;
        if (loop != Loop::plain) {
            out.result = machine_poll_while(m, c.port, c.mask, c.value);
            m.hooks = hooks;
        } else {
            do out.result = machine_in(m, c.port);
            while ((out.result & c.mask) == c.value);
        }
        tm->record_io = false;
    });
    out.end = tm->m->clock.now;
    out.interrupts = tm->m->cpu.interrupts_taken;
    out.reads = reads_of(*tm, c.port);
    return out;
}

void set_mode_13h() {
    Regs r{};
    r.x.ax = 0x13;
    int86(0x10, &r, &r);
}

// The beam at (line, dot) of the next frame, plus offset picoseconds.
std::function<Time(Machine&)> beam_at(uint32_t line, uint32_t dot, int64_t offset = 0) {
    return [=](Machine& m) {
        set_mode_13h();
        Time t = vga_time_at(m.vga, m.clock.now + 2 * PS_PER_MS, line, dot);
        return static_cast<Time>(static_cast<int64_t>(t) + offset);
    };
}

// As beam_at, with channel 0 firing every 50 ticks (42 us), so that the timer's handler
// runs in the middle of the poll.
std::function<Time(Machine&)> beam_with_timer(uint32_t line, uint32_t dot) {
    return [=](Machine& m) {
        outportb(0x43, 0x34);
        outportb(0x40, 50);
        outportb(0x40, 0);
        return beam_at(line, dot)(m);
    };
}

Time g_move_retrace_at = 0;

// The timer's handler that moves the vertical retrace's start up from line 412 to 312 at
// its first call from g_move_retrace_at on, while a poll waits for the retrace.
void retrace_moving_handler() {
    Machine& m = machine_current();
    if (g_move_retrace_at && machine_now(m) >= g_move_retrace_at) {
        g_move_retrace_at = 0;
        outportb(0x3D4, 0x10);
        outportb(0x3D5, 0x38); // with the overflow's bit 8: line 138h
    }
    outportb(0x20, 0x20);
}

std::function<Time(Machine&)> beam_with_retrace_moving(uint32_t line, uint32_t dot) {
    return [=](Machine& m) {
        Time start = beam_with_timer(line, dot)(m);
        g_move_retrace_at = start + 2 * PS_PER_MS; // the poll has started
        dos_set_vector(0x08, code_address(retrace_moving_handler, "retrace_moving_handler"));
        return start;
    };
}

} // namespace

// A poll reports the same reads at the same times, returns the same value at the same
// time and lets the same interrupts in as a plain loop of reads; this includes a change
// that falls inside the access time of a read, which the next read must see.
TEST(MachinePoll, FastLoopReportsWhatAPlainLoopReads) {
    const Time half = PORT_ACCESS_PS / 2;
    const int64_t h = static_cast<int64_t>(half);
    const PollCase cases[] = {
        {"display enabled: until blanked", 0x3DA, 0x01, 0x00, beam_at(100, 0)},
        {"blanked: until the next line shows", 0x3DA, 0x01, 0x01, beam_at(100, 700)},
        {"blanking begins inside the first read", 0x3DA, 0x01, 0x00, beam_at(100, 640, -h)},
        {"blanking begins inside a later read", 0x3DA, 0x01, 0x00, beam_at(100, 600, -h - 3)},
        {"a line shows inside the first read", 0x3DA, 0x01, 0x01, beam_at(101, 0, -h)},
        {"blanked through the bottom to line 0", 0x3DA, 0x01, 0x01, beam_at(405, 0)},
        {"retrace: until it starts", 0x3DA, 0x08, 0x00, beam_at(0, 0)},
        {"retrace: until it ends", 0x3DA, 0x08, 0x08, beam_at(412, 10)},
        {"retrace starts inside a read", 0x3DA, 0x08, 0x00, beam_at(412, 0, -h)},
        {"either bit", 0x3DA, 0x09, 0x00, beam_at(50, 100)},
        {"a bit that never changes", 0x3DA, 0x10, 0x00, [](Machine& m) { return m.clock.now; }},
        {"with the timer's interrupts", 0x3DA, 0x08, 0x00, beam_with_timer(0, 0)},
        {"with the timer's interrupts, per line", 0x3DA, 0x01, 0x01, beam_with_timer(399, 700)},
        {"the timer's handler moves the retrace", 0x3DA, 0x08, 0x00,
         beam_with_retrace_moving(0, 0)},
        {"DSP busy after a write", 0x22C, 0x80, 0x80,
         [](Machine& m) {
             outportb(0x22C, 0xD3);
             return m.clock.now;
         }},
        {"clock until its update cycle", 0x71, 0x80, 0x00,
         [](Machine& m) {
             outportb(0x70, 0x0A);
             Time second_end = m.clock.now - m.clock.now % PS_PER_SECOND + PS_PER_SECOND;
             return second_end - 244 * PS_PER_US - 2 * PS_PER_MS - half;
         }},
        {"keyboard until a byte arrives", 0x64, 0x01, 0x00,
         [](Machine& m) {
             disable(); // no handler takes the byte first
             machine_schedule_key(m, m.clock.now + 2 * PS_PER_MS + half, 0x1E);
             return m.clock.now;
         }},
    };
    for (const PollCase& c : cases) {
        PollRun plain = run_poll(c, Loop::plain);
        PollRun fast = run_poll(c, Loop::fast);
        PollRun untraced = run_poll(c, Loop::fast_untraced);
        EXPECT_EQ(untraced.result, plain.result) << c.what;
        EXPECT_EQ(untraced.end, plain.end) << c.what;
        EXPECT_EQ(untraced.interrupts, plain.interrupts) << c.what;
        EXPECT_EQ(fast.result, plain.result) << c.what;
        EXPECT_EQ(fast.end, plain.end) << c.what;
        EXPECT_EQ(fast.interrupts, plain.interrupts) << c.what;
        ASSERT_EQ(fast.reads.size(), plain.reads.size()) << c.what;
        for (size_t i = 0; i < plain.reads.size(); i++) {
            ASSERT_EQ(fast.reads[i], plain.reads[i]) << c.what << ", read " << i;
        }
    }
}

// The equipment word counts the parallel ports of the BIOS table, claims a coprocessor
// only where the processor has one (the 486DX2), and no pointing device, serial port or
// floppy drive; 80x25 colour at start. Int 11h gives it, and int 12h the memory's 640 KB.
TEST(Machine, EquipmentWordFollowsTheParallelPortTableAndTheProcessor) {
    struct Case {
        uint16_t lpt[4];
        MachineProfileId profile;
        uint16_t word;
    } cases[] = {
        {{0, 0, 0, 0}, PROFILE_AT286, 0x0020},
        {{0x378, 0, 0, 0}, PROFILE_386SX, 0x4020},
        {{0x378, 0x278, 0, 0}, PROFILE_386DX, 0x8020},
        {{0x378, 0x278, 0, 0}, PROFILE_486, 0x8022},
        {{0x3BC, 0x378, 0x278, 0}, PROFILE_AT286, 0xC020},
        {{0x3BC, 0x378, 0x278, 0x1234}, PROFILE_AT286, 0xC020}, // the word has room for three
    };
    for (const Case& c : cases) {
        MachineConfig cfg = test_config();
        cfg.profile = c.profile;
        std::copy(std::begin(c.lpt), std::end(c.lpt), cfg.lpt);
        auto tm = make_test_machine(cfg);
        uint16_t word = 0, int11 = 0, int12 = 0;
        run_on(*tm, [&] {
            const uint8_t* p = far_pointer(0x0040, 0x10);
            word = static_cast<uint16_t>(p[0] | p[1] << 8);
            Regs r{};
            int86(0x11, &r, &r);
            int11 = r.x.ax;
            r = Regs{};
            int86(0x12, &r, &r);
            int12 = r.x.ax;
        });
        EXPECT_EQ(word, c.word) << std::hex << c.lpt[0] << " " << c.lpt[1];
        EXPECT_EQ(int11, c.word) << "int 11h";
        EXPECT_EQ(int12, 640) << "int 12h";
    }
}

// The text page as the CRTC shows it: from its start address (a page scrolled by the
// start address shows the later rows), with its cursor, which may be switched off.
TEST(Machine, TextScreenIsWhatTheCrtcShows) {
    struct Case {
        uint16_t start;       // CRTC start address, in cells
        uint8_t cursor_start; // CRTC 0Ah: bit 5 switches the cursor off
        char first;           // the character in the top-left cell
        int cursor_row;       // the cursor's row on the page
        bool shown;
    };
    const Case cases[] = {
        {0, 0x0D, 'a', 1, true},
        {80, 0x0D, 'b', 0, true}, // one row on: the second row at the top
        {0, 0x2D, 'a', 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        auto tm = make_test_machine();
        run_on(*tm, [&] {
            dos_write_text("a\nbc"); // the cursor after "bc": row 1, column 2
            outportb(0x3D4, 0x0C);
            outportb(0x3D5, static_cast<uint8_t>(c.start >> 8));
            outportb(0x3D4, 0x0D);
            outportb(0x3D5, static_cast<uint8_t>(c.start));
            outportb(0x3D4, 0x0A);
            outportb(0x3D5, c.cursor_start);
        });
        TextScreen t = machine_text_screen(*tm->m);
        EXPECT_EQ(t.cols, 80);
        EXPECT_EQ(t.rows, 25);
        ASSERT_EQ(t.cells.size(), 80u * 25 * 2);
        EXPECT_EQ(t.cells[0], c.first);
        EXPECT_EQ(t.cells[1], 0x07); // the BIOS's grey on black
        EXPECT_EQ(t.cursor_col, 2);
        EXPECT_EQ(t.cursor_row, c.cursor_row);
        EXPECT_EQ(t.cursor_shown, c.shown);
    }
}
