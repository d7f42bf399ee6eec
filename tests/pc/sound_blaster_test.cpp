// The Sound Blaster's DSP through its ports: reset and answer, busy and read status,
// commands, DMA blocks and the interrupt at their exact end, stalls, the output level
// in the sound stream, a machine without the card.
#include <gtest/gtest.h>

#include <vector>

#include "pc/runtime.h"
#include "support/audio_expect.h"
#include "support/test_machine.h"

namespace {

constexpr uint16_t BASE = 0x220;

Machine& mc() {
    return machine_current();
}
Time now() {
    return machine_now(mc());
}
void idle_until(Time t) {
    machine_idle_until(mc(), t);
}

// Writes the reset pair and returns the time of the 0.
Time reset_pulse(uint16_t base = BASE) {
    outportb(static_cast<uint16_t>(base + 6), 1);
    dos_delay(1);
    Time t = now();
    outportb(static_cast<uint16_t>(base + 6), 0);
    return t;
}

// A DSP byte after the busy bit has read 0; returns the time of the write.
Time dsp(uint8_t v) {
    while (inportb(BASE + 0x0C) & 0x80) {
    }
    Time t = now();
    outportb(BASE + 0x0C, v);
    return t;
}

// DMA channel 1 at 9000h:0000h for `length` bytes, then the DSP's rate and block; returns
// the time of the block's last command byte.
Time start_block(uint32_t length, uint8_t time_constant, uint16_t dma_length = 0) {
    uint16_t last = static_cast<uint16_t>(length - 1);
    uint16_t dma_last = static_cast<uint16_t>((dma_length ? dma_length : length) - 1);
    outportb(0x0A, 0x05);
    outportb(0x0C, 0x00);
    outportb(0x0B, 0x49);
    outportb(0x02, 0x00);
    outportb(0x02, 0x00);
    outportb(0x83, 0x09);
    outportb(0x03, static_cast<uint8_t>(dma_last));
    outportb(0x03, static_cast<uint8_t>(dma_last >> 8));
    outportb(0x0A, 0x01);
    dsp(0x40);
    dsp(time_constant);
    dsp(0x14);
    dsp(static_cast<uint8_t>(last));
    return dsp(static_cast<uint8_t>(last >> 8));
}

// Interrupts seen by the handler below.
std::vector<Time> g_irq_times;
bool g_slave_line;

void block_handler() {
    g_irq_times.push_back(now());
    inportb(BASE + 0x0E);
    if (g_slave_line) outportb(0xA0, 0x20);
    outportb(0x20, 0x20);
}

TEST(SoundBlaster, ResetTable) {
    struct Case {
        const char* what;
        std::vector<uint8_t> writes; // to base + 6
        bool answers;
    } cases[] = {
        {"1 then 0", {1, 0}, true},
        {"1, 1, then 0", {1, 1, 0}, true},
        {"0 alone", {0}, false},
        {"1 alone: held in reset", {1}, false},
        {"3 then 0 (bit 0 counts)", {3, 0}, true},
    };
    for (const Case& c : cases) {
        auto tm = make_test_machine();
        std::vector<uint8_t> got;
        run_on(*tm, [&] {
            Time t = now();
            for (uint8_t v : c.writes) {
                t = now();
                outportb(BASE + 6, v);
            }
            idle_until(t + DSP_RESET_REPLY_PS - PS_PER_US);
            got.push_back(inportb(BASE + 0x0E)); // not yet
            idle_until(t + DSP_RESET_REPLY_PS);
            got.push_back(inportb(BASE + 0x0E));
            got.push_back(inportb(BASE + 0x0A));
            got.push_back(inportb(BASE + 0x0E)); // taken
            got.push_back(inportb(BASE + 0x0A)); // the last byte again
        });
        std::vector<uint8_t> want = c.answers ? std::vector<uint8_t>{0x7F, 0xFF, 0xAA, 0x7F, 0xAA}
                                              : std::vector<uint8_t>{0x7F, 0x7F, 0x00, 0x7F, 0x00};
        EXPECT_EQ(got, want) << c.what;
    }
}

// Fault injection: a DSP that lets n resets pass answers the (n + 1)-th.
TEST(SoundBlaster, DeafResetsTable) {
    for (unsigned deaf : {0u, 1u, 99u}) {
        auto tm = make_test_machine();
        machine_inject_faults(*tm->m, MachineFaults{deaf});
        unsigned answered = 0;
        run_on(*tm, [&] {
            for (unsigned attempt = 1; attempt <= 101 && !answered; attempt++) {
                reset_pulse();
                dos_delay(1);
                if (inportb(BASE + 0x0A) == 0xAA) answered = attempt;
            }
        });
        EXPECT_EQ(answered, deaf + 1) << deaf;
    }
}

// Bit 7 of base + 0Ch is 1 for DSP_WRITE_BUSY_PS after each byte, and only then.
TEST(SoundBlaster, WriteStatusBusyAfterEachByte) {
    auto tm = make_test_machine();
    std::vector<std::pair<Time, uint8_t>> reads;
    Time written = 0;
    run_on(*tm, [&] {
        inportb(BASE + 0x0C);
        written = now();
        outportb(BASE + 0x0C, 0xD3);
        for (int i = 0; i < 5; i++) {
            Time t = now();
            reads.push_back({t - written, inportb(BASE + 0x0C)});
        }
    });
    for (auto [dt, v] : reads) EXPECT_EQ(v & 0x80, dt < DSP_WRITE_BUSY_PS ? 0x80 : 0) << dt;
    EXPECT_EQ(reads.front().second, 0xFF);
    EXPECT_EQ(reads.back().second, 0x7F);
}

TEST(SoundBlaster, VersionAnswersTwoBytes) {
    auto tm = make_test_machine();
    std::vector<uint8_t> got;
    run_on(*tm, [&] {
        dsp(0xE1);
        dos_delay(1);
        for (int i = 0; i < 2; i++) {
            got.push_back(inportb(BASE + 0x0E));
            got.push_back(inportb(BASE + 0x0A));
        }
        got.push_back(inportb(BASE + 0x0E));
    });
    EXPECT_EQ(got, (std::vector<uint8_t>{0xFF, 0x01, 0xFF, 0x05, 0x7F}));
}

// Ports that the card does not answer read FFh: all of them without the card.
TEST(SoundBlaster, AbsentCardAndUnusedPortsReadFF) {
    for (bool present : {true, false}) {
        MachineConfig cfg = test_config();
        cfg.sb_present = present;
        auto tm = make_test_machine(cfg);
        std::vector<uint8_t> got;
        run_on(*tm, [&] {
            reset_pulse();
            dos_delay(1);
            for (uint16_t off = 0; off < 16; off++)
                got.push_back(inportb(static_cast<uint16_t>(BASE + off)));
        });
        for (uint16_t off = 0; off < 16; off++) {
            uint8_t want = 0xFF;
            if (present && off == 0x0A) want = 0xAA;
            if (present && (off == 0x0C || off == 0x0E)) want = 0x7F; // not busy, nothing waiting
            EXPECT_EQ(got[off], want) << "present " << present << " offset " << off;
        }
    }
}

// The interrupt comes exactly when the last byte's period ends, on the card's line and
// its vector: line 2 arrives through the cascade as IRQ 9, whose firmware handler sends
// the second controller its end of interrupt (one port access) before it calls vector 0Ah.
TEST(SoundBlaster, InterruptAtTheExactEndOfEachBlockTable) {
    struct Case {
        int line;
        uint8_t vector;
        uint32_t length;
        uint8_t time_constant;
        Time firmware; // the firmware's time before the handler runs
    } cases[] = {
        {7, 0x0F, 1, 0x9C, 0},
        {7, 0x0F, 3, 0x89, 0},
        {5, 0x0D, 2, 0x00, 0},
        {3, 0x0B, 1, 0xFF, 0},
        {2, 0x0A, 1, 0x9C, PORT_ACCESS_PS},
        {10, 0x72, 1, 0x9C, 0},
        {7, 0x0F, 65536, 0xD8, 0}, // the longest block, 40 us per sample
    };
    for (const Case& c : cases) {
        MachineConfig cfg = test_config();
        cfg.sb_irq = c.line;
        auto tm = make_test_machine(cfg);
        g_irq_times.clear();
        g_slave_line = c.line >= 8;
        Time start = 0;
        Time period = (256u - c.time_constant) * PS_PER_US;
        run_on(*tm, [&] {
            dos_set_vector(c.vector, code_address(block_handler, "block_handler"));
            unmask_irq(c.line);
            start = start_block(c.length, c.time_constant);
            idle_until(start + c.length * period + 50 * PS_PER_MS);
        });
        ASSERT_EQ(g_irq_times.size(), 1u) << "line " << c.line << " length " << c.length;
        EXPECT_EQ(g_irq_times[0], start + c.length * period + c.firmware)
            << "line " << c.line << " length " << c.length;
    }
}

// An interrupt still pending (here on the masked line 7) is cleared by a new transfer, by
// the acknowledging read and by a reset, and by nothing else.
TEST(SoundBlaster, PendingInterruptClearedTable) {
    struct Case {
        const char* what;
        std::function<void()> action;
        bool pending_after;
    } cases[] = {
        {"nothing", [] { dos_delay(1); }, true},
        {"a new transfer",
         [] {
             dsp(0x14);
             dsp(0x00);
             dsp(0x00);
         },
         false},
        {"the read of base + 0Eh", [] { inportb(BASE + 0x0E); }, false},
        {"a reset", [] { reset_pulse(); }, false},
        {"the read of base + 0Ah", [] { inportb(BASE + 0x0A); }, true},
        {"a rate",
         [] {
             dsp(0x40);
             dsp(0x9C);
         },
         true},
    };
    for (const Case& c : cases) {
        auto tm = make_test_machine();
        bool before = false;
        run_on(*tm, [&] {
            start_block(1, 0x9C);
            dos_delay(1);
            before = tm->m->pic.master.irr & 0x80;
            c.action();
        });
        EXPECT_TRUE(before) << c.what;
        EXPECT_EQ(bool(tm->m->pic.master.irr & 0x80), c.pending_after) << c.what;
    }
}

// A block whose bytes the DMA controller does not serve waits; it goes on from the
// moment the channel is open again (halts by D0h and D4h alike).
TEST(SoundBlaster, StalledAndHaltedBlocksTable) {
    struct Case {
        const char* what;
        uint16_t dma_length;                                // 0: the block's own
        std::vector<std::pair<uint16_t, uint8_t>> at_150us; // port writes 150 us in
        std::vector<std::pair<uint16_t, uint8_t>> at_1ms;   // and 1 ms in
        bool interrupt;
        uint32_t samples_after_1ms; // samples still to play from 1 ms on
    } cases[] = {
        {"nothing in the way", 0, {}, {}, true, 0},
        {"the DMA count is one byte short", 3, {}, {}, false, 0},
        {"masked at 150 us, unmasked at 1 ms", 0, {{0x0A, 0x05}}, {{0x0A, 0x01}}, true, 2},
        {"masked for good", 0, {{0x0A, 0x05}}, {}, false, 0},
        {"halted and continued", 0, {{BASE + 0x0C, 0xD0}}, {{BASE + 0x0C, 0xD4}}, true, 2},
        {"reset in the middle", 0, {{BASE + 6, 1}, {BASE + 6, 0}}, {}, false, 0},
    };
    for (const Case& c : cases) {
        auto tm = make_test_machine();
        g_irq_times.clear();
        g_slave_line = false;
        Time start = 0, resumed = 0;
        run_on(*tm, [&] {
            dos_set_vector(0x0F, code_address(block_handler, "block_handler"));
            unmask_irq(7);
            start = start_block(4, 0x9C, c.dma_length); // 100 us per sample
            idle_until(start + 150 * PS_PER_US);
            for (auto [port, v] : c.at_150us) outportb(port, v);
            idle_until(start + PS_PER_MS);
            resumed = now();
            for (auto [port, v] : c.at_1ms) outportb(port, v);
            dos_delay(10);
        });
        ASSERT_EQ(g_irq_times.size(), c.interrupt ? 1u : 0u) << c.what;
        if (!c.interrupt) continue;
        Time want = c.at_1ms.empty() ? start + 4 * 100 * PS_PER_US
                                     : resumed + c.samples_after_1ms * 100 * PS_PER_US;
        EXPECT_EQ(g_irq_times[0], want) << c.what;
    }
}

// Each DMA byte is the output level for one sample period, the last one held after the
// block; the speaker switch decides whether the stream hears it.
TEST(SoundBlaster, OutputLevelInTheStreamTable) {
    const std::vector<uint8_t> bytes = {0xFF, 0x00, 0x80, 0xC0, 0x11, 0x7F, 0xEE, 0x90};
    struct Case {
        const char* what;
        bool speaker_on;
        bool off_after_block;
    } cases[] = {
        {"speaker on", true, false},
        {"speaker off", false, false},
        {"speaker off after the block", true, true},
    };
    for (const Case& c : cases) {
        auto tm = make_test_machine();
        std::vector<float> got;
        uint64_t first = 0;
        Time start = 0, off = 0;
        run_on(*tm, [&] {
            for (size_t i = 0; i < bytes.size(); i++)
                far_byte(0x9000, static_cast<uint16_t>(i)) = bytes[i];
            if (c.speaker_on) dsp(0xD1);
            dos_delay(1);
            machine_audio_take(mc(), got);
            got.clear();
            first = mc().audio.first;
            start = start_block(static_cast<uint32_t>(bytes.size()), 0x9C); // 100 us
            dos_delay(1);
            if (c.off_after_block) off = dsp(0xD3);
            dos_delay(1);
            machine_audio_take(mc(), got);
        });
        std::vector<Step> steps;
        if (c.speaker_on) {
            for (size_t i = 0; i < bytes.size(); i++) {
                steps.push_back({start + i * 100 * PS_PER_US, static_cast<int>(bytes[i]) - 128});
            }
            if (c.off_after_block) steps.push_back({off, 0});
        }
        ASSERT_GT(got.size(), 100u) << c.what;
        for (size_t i = 0; i < got.size(); i++) {
            ASSERT_NEAR(got[i], expected_mean(steps, first + i), 1e-6) << c.what << " sample " << i;
        }
    }
}

// Direct output: the byte of 10h is the level from its write on.
TEST(SoundBlaster, DirectOutputSetsTheLevel) {
    auto tm = make_test_machine();
    std::vector<float> got;
    run_on(*tm, [&] {
        dsp(0xD1);
        dsp(0x10);
        dsp(0xC0);
        dos_delay(2);
        got.clear();
        machine_audio_take(mc(), got);
        got.clear();
        dos_delay(1);
        machine_audio_take(mc(), got);
    });
    ASSERT_FALSE(got.empty());
    for (float v : got) EXPECT_FLOAT_EQ(v, 0.5f);
}

} // namespace
