// The machine profiles: what the program's own work costs on each processor and bus, and
// that the runtime charges it as the program runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pc/bus.h"
#include "pc/machine_profile.h"
#include "pc/runtime.h"
#include "support/test_machine.h"

namespace {

// The prices of the runtime's primitives, worked out by hand from the table's instruction
// clocks (each with its +m of 3 on the 286 and the 386 where it transfers control), the
// memory's wait states (the at286's one for each data cycle and each 2-byte code fetch of
// a sequence), 375 ns a 16-bit ISA transfer and 90 ns a VESA local bus transfer.
TEST(MachineProfile, PricesOfThePrimitives) {
    const MachineProfile& at6 = MACHINE_PROFILES[PROFILE_AT6];
    const MachineProfile& at286 = MACHINE_PROFILES[PROFILE_AT286];
    const MachineProfile& sx = MACHINE_PROFILES[PROFILE_386SX];
    const MachineProfile& i486 = MACHINE_PROFILES[PROFILE_486];
    const MachineProfile& instant = MACHINE_PROFILES[PROFILE_INSTANT];
    struct Case {
        const char* what;
        Time got, want; // picoseconds
    } cases[] = {
        // 80286 at 12 MHz (83333.3 ps a clock)
        {"286 pre-mix sample: XOR 2, 2 x MOV 2, 4 x (CMP 6, JE 7+3, ADD 3), 3 x LOOP 8+3, "
         "LOOP 4, LES 7, MOV 2, MOV 3, 2 x INC 7, MOV 5, CMP 7, JB 7+3 = 167; 78 bytes "
         "(39 fetches) and 13 data cycles: 52 wait states",
         profile_work(at286, WORK_PREMIX_SAMPLE, 1), 18250000},
        {"286 pre-mix channel: JE 3, LES 7, ADD 7, MOV 5, XOR 2, MUL 24, ADD 2, 2 x MOV 5, "
         "XLAT 5, INC 7, XOR 2, ADD 7, MOV 3, CMP 6, JAE 3 = 93 and 21 fetches + 13 data "
         "waits, less the idle JE's 10 + 1",
         profile_work(at286, WORK_PREMIX_CHANNEL, 1), 9666666},
        {"286 fill: call 4 x PUSH 3, CALL 13+3, 2 x PUSH 3, MOV 2, LES 7, 2 x MOV 5, 3 x 2, "
         "REP 4, Jcc 10, 2 x POP 5, RETF 15+3, ADD 3 = 104 and 35 waits; 160 words of 3 + 1",
         profile_fill(at286, 320, false), 64916666},
        {"286 fill into ISA video: 139 clocks + 160 x 375 ns (3 clocks < 375 ns)",
         profile_fill(at286, 320, true), 71583333},
        {"286 odd byte count: 321 bytes are 161 words", profile_fill(at286, 321, false), 65250000},
        {"286 copy: the words read with a wait state, 4 + 2", profile_copy(at286, 320, false),
         93916666},
        {"286 decode: LODSB 5 CMP 3 Jcc 3 STOSB 3 LOOP 11 = 25, 4 fetches + 2 data waits",
         profile_work(at286, WORK_DECODE_BYTE, 1000), 2583333333},
        {"286 glyph pixel: MOV 5 CMP 3 Jcc 3 MOV 3 INC 2 LOOP 11 = 27 and 7 waits, and the "
         "write waits 375 ns for the bus instead of its 3 clocks",
         profile_work(at286, WORK_GLYPH_PIXEL, 1), 2958333},
        {"286 port byte: MOV 5 INC 2 LOOP 11 = 18, 3 fetches + 1 data wait",
         profile_work(at286, WORK_PORT_BYTE, 1), 1833333},
        {"286 interrupt entry: INT 23+3, 9 PUSH 3, 2 MOV 2 = 57 and 21 waits",
         profile_irq_entry(at286), 6500000},
        {"286 interrupt return: 9 POP 5, IRET 17+3 = 65 and 17 waits", profile_irq_return(at286),
         6833333},
        // the 6 MHz AT (166666.7 ps a clock): the same clocks, its 8-bit VGA card takes a
        // word in two byte cycles of 1000 ns, and every port in 1000 ns
        {"at6 fill into 8-bit video: 139 clocks + 160 x 2000 ns", profile_fill(at6, 320, true),
         343166666},
        {"at6 OUT: 3 clocks + 1000 ns - 2 clocks", profile_port_access(at6, BUS_DISPLAY, true),
         1166667},
        // 80386SX at 16 MHz (62500 ps), no wait states
        {"386SX pre-mix sample: 3 x 2, 4 x (5 + 7+3 + 2), 3 x (11+3), 11, 7, 2, 2, 2 x 6, "
         "4, 5, 7+3 = 169",
         profile_work(sx, WORK_PREMIX_SAMPLE, 1), 10562500},
        {"386SX pre-mix channel: 3 7 6 4 2 15 2 4 4 5 6 2 6 2 6 3 = 77, less JE's 10",
         profile_work(sx, WORK_PREMIX_CHANNEL, 1), 4187500},
        {"386SX copy: call 5 x 2, 17+3, 4 x 2, 2, 2 x 7, 4, 2 x 2, 5, 10, 4 x 4, 18+3, 2 = 116; "
         "REP MOVSW 5 + 4n",
         profile_copy(sx, 320, false), 47250000},
        // 80486DX2 at 66 MHz (15151.5 ps), from its cache
        {"486 pre-mix sample: 1+1+1, 4 x (2 + 3 + 1), 3 x 7, 6, 6, 1, 1, 3, 3, 1, 2, 3 = 74",
         profile_work(i486, WORK_PREMIX_SAMPLE, 1), 1121212},
        {"486 pre-mix channel: 1 6 2 1 1 16 1 1 1 4 3 1 2 1 2 1 = 44, less JE's 3",
         profile_work(i486, WORK_PREMIX_CHANNEL, 1), 621212},
        {"486 interrupt entry: INT 30 + 9 PUSH 1 + MOV 1 + MOV 1 = 41", profile_irq_entry(i486),
         621212},
        {"486 interrupt return: 9 POP 4 + IRET 15 = 51", profile_irq_return(i486), 772727},
        // ports: the instruction, and its bus cycle in place of the processor's two clocks
        {"286 OUT to an 8-bit ISA port: 3 clocks + 750 ns - 2 clocks",
         profile_port_access(at286, BUS_ISA8, true), 833334},
        {"286 IN from the 16-bit ISA VGA: 5 clocks + 375 ns - 2 clocks",
         profile_port_access(at286, BUS_DISPLAY, false), 625000},
        {"486 OUT to the local bus VGA: 16 clocks + 90 ns - 2 clocks",
         profile_port_access(i486, BUS_DISPLAY, true), 302121},
        {"486 OUT to an 8-bit ISA port: 16 clocks + 750 ns - 2 clocks",
         profile_port_access(i486, BUS_ISA8, true), 962121},
        // instant: nothing costs anything but its port accesses, as before the profiles
        {"instant fill into video", profile_fill(instant, 64000, true), 0},
        {"instant pre-mix", profile_work(instant, WORK_PREMIX_CHANNEL, 65280), 0},
        {"instant glyph pixels", profile_work(instant, WORK_GLYPH_PIXEL, 1024), 0},
        {"instant interrupt", profile_irq_entry(instant) + profile_irq_return(instant), 0},
        {"instant port", profile_port_access(instant, BUS_DISPLAY, true), PORT_ACCESS_PS},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(MachineProfile, NamesAndTheDefault) {
    for (const char* name : {"at6", "at8", "at286", "386sx", "386dx", "486", "instant"}) {
        const MachineProfile* p = machine_profile_named(name);
        ASSERT_NE(p, nullptr) << name;
        EXPECT_EQ(std::string(p->name), name);
    }
    for (const char* name : {"", "286", "486dx2", "AT286", "instant "})
        EXPECT_EQ(machine_profile_named(name), nullptr) << "'" << name << "'";
    EXPECT_EQ(std::string(MACHINE_PROFILES[PROFILE_DEFAULT].name), "486");
    EXPECT_EQ(MachineConfig{}.profile, PROFILE_DEFAULT);
}

// The runtime charges the work as the program does it: a fill of video memory lands
// chunk by chunk at the display bus's pace, so the beam sees the part written by then;
// interrupts that come during the work add their own time to it.
TEST(MachineProfile, RuntimeChargesWorkAndVideoWritesArriveOverTime) {
    MachineConfig cfg = test_config();
    cfg.profile = PROFILE_AT286;
    auto tm = make_test_machine(cfg);
    Time fill_took = 0, fill_expect = 0, work_took = 0, read_took = 0, plain_took = 0;
    uint8_t half_way[2] = {0, 0};
    run_on(*tm, [&] {
        disable();
        Machine& m = machine_current();
        uint8_t* video = far_pointer(0xA000, 0);
        Time t0 = machine_now(m);
        // a host timer half-way through the fill looks at video memory
        struct Look {
            uint8_t* video;
            uint8_t* out;
        } look{video, half_way};
        tm->hooks.ctx = &look;
        tm->hooks.on_host_timer = [](void* ctx, Machine&) {
            auto* l = static_cast<Look*>(ctx);
            l->out[0] = l->video[0];
            l->out[1] = l->video[63999];
        };
        fill_expect = profile_fill(MACHINE_PROFILES[PROFILE_AT286], 64000, true);
        machine_set_host_timer(m, t0 + fill_expect / 2);
        far_memset(video, 0x55, 64000);
        fill_took = machine_now(m) - t0;
        Time t1 = machine_now(m);
        charge_work(WORK_PREMIX_CHANNEL, 1000);
        work_took = machine_now(m) - t1;
        // a copy out of video memory into ordinary memory waits for the bus too
        t1 = machine_now(m);
        far_memcpy(far_pointer(0x5000, 0), video, 320);
        read_took = machine_now(m) - t1;
        t1 = machine_now(m);
        far_memcpy(far_pointer(0x5000, 0), far_pointer(0x6000, 0), 320);
        plain_took = machine_now(m) - t1;
    });
    EXPECT_EQ(fill_took, fill_expect); // 4 clocks and 32000 x 375 ns: 12 ms
    EXPECT_EQ(half_way[0], 0x55);      // the start is written,
    EXPECT_EQ(half_way[1], 0x00);      // the end not yet
    EXPECT_EQ(work_took, profile_work(MACHINE_PROFILES[PROFILE_AT286], WORK_PREMIX_CHANNEL, 1000));
    EXPECT_EQ(read_took, profile_copy(MACHINE_PROFILES[PROFILE_AT286], 320, true));
    EXPECT_EQ(plain_took, profile_copy(MACHINE_PROFILES[PROFILE_AT286], 320, false));

    // with the timer interrupt running at 8.4 kHz, the same work takes longer by the
    // interrupts' entries, returns and port accesses
    auto busy = make_test_machine(cfg);
    Time with_irqs = 0, fill_with_irqs = 0;
    unsigned taken = 0, fill_taken = 0;
    static unsigned ticks;
    ticks = 0;
    run_on(*busy, [&] {
        Machine& m = machine_current();
        dos_set_vector(8, code_address(
                              [] {
                                  ticks++;
                                  outportb(0x20, 0x20);
                              },
                              "tick"));
        disable();
        outportb(0x43, 0x36);
        outportb(0x40, 142);
        outportb(0x40, 0);
        enable();
        Time t0 = machine_now(m);
        charge_work(WORK_PREMIX_CHANNEL, 100000); // 0.97 s on the 286
        with_irqs = machine_now(m) - t0;
        taken = ticks;
        // and so does a fill of video memory, which lands chunk by chunk
        ticks = 0;
        t0 = machine_now(m);
        far_memset(far_pointer(0xA000, 0), 0x55, 64000); // 12 ms
        fill_with_irqs = machine_now(m) - t0;
        fill_taken = ticks;
    });
    const MachineProfile& p = MACHINE_PROFILES[PROFILE_AT286];
    Time work = profile_work(p, WORK_PREMIX_CHANNEL, 100000);
    Time per_irq =
        profile_irq_entry(p) + profile_irq_return(p) + profile_port_access(p, BUS_ISA8, true);
    ASSERT_GT(taken, 4000u);
    EXPECT_NEAR(static_cast<double>(with_irqs), static_cast<double>(work + taken * per_irq),
                static_cast<double>(per_irq));
    Time fill = profile_fill(p, 64000, true);
    ASSERT_GT(fill_taken, 90u);
    EXPECT_NEAR(static_cast<double>(fill_with_irqs),
                static_cast<double>(fill + fill_taken * per_irq), static_cast<double>(per_irq));
}

// Work that meets the beam shows where the beam meets it. On the at286, from scan line
// 200 of a mode 13h frame (row 100): a charged loop and then a write of the whole screen
// leaves the lines drawn during the loop as they were; a fill of video memory at the ISA
// bus's pace, begun at row 0, reaches row 100 only after the beam has drawn rows 100 to
// 199, so the whole frame is as it was. The next frame shows all of it.
TEST(MachineProfile, VideoWritesMeetTheBeamWhereTheyHappen) {
    struct Case {
        const char* what;
        void (*work)(uint8_t* video);
        int first_new_line; // the first scan line of the frame that shows the new bytes
    } cases[] = {
        {"a charged loop, then a direct write",
         [](uint8_t* video) {
             charge_work(WORK_PREMIX_CHANNEL, 569); // 5.5 ms: the beam moves 173 lines
             std::memset(video, 1, 64000);
         },
         374},
        {"a fill through the runtime", [](uint8_t* video) { far_memset(video, 1, 64000); }, 400},
    };
    for (const Case& c : cases) {
        MachineConfig cfg = test_config();
        cfg.profile = PROFILE_AT286;
        auto tm = make_test_machine(cfg);
        std::vector<VgaFrame> frames;
        tm->hooks.ctx = &frames;
        tm->hooks.on_frame = [](void* ctx, Machine& m) {
            static_cast<std::vector<VgaFrame>*>(ctx)->push_back(machine_last_frame(m));
        };
        size_t first = 0;
        run_on(*tm, [&] {
            disable();
            Regs r{};
            r.x.ax = 0x13;
            int86(0x10, &r, &r);
            Machine& m = machine_current();
            uint8_t* video = far_pointer(0xA000, 0);
            std::memset(video, 0, 65536);
            inportb_while(0x3DA, 0x08, 0x00); // a retrace, then its end
            inportb_while(0x3DA, 0x08, 0x08);
            machine_idle_until(m, vga_time_at(m.vga, m.clock.now, 200, 0));
            first = frames.size(); // the frame being drawn completes as frames[first]
            c.work(video);
            machine_idle_until(m, m.clock.now + 40 * PS_PER_MS);
        });
        ASSERT_GE(frames.size(), first + 2) << c.what;
        const std::vector<uint32_t>& during = frames[first].pixels;
        const std::vector<uint32_t>& next = frames[first + 1].pixels;
        ASSERT_EQ(during.size(), 640u * 400u) << c.what;
        const uint32_t old = 0; // colour 0 is black after the mode set, colour 1 is not
        int wrong = -1;         // the first line that shows what it should not
        for (int line = 0; line < 400 && wrong < 0; line++)
            if ((during[line * 640 + 320] != old) != (line >= c.first_new_line)) wrong = line;
        EXPECT_EQ(wrong, -1) << c.what;
        for (int line = 0; line < 400; line += 57) EXPECT_NE(next[line * 640 + 320], old) << c.what;
    }
}

} // namespace
