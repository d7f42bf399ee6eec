// The keyboard and interrupt-controller access of the toolkit: the line-mask query and
// set_irq_enabled against the masks the controller holds, the end of interrupt, and the
// show's keyboard handler.
#include <gtest/gtest.h>

#include <vector>

#include "pc/runtime.h"
#include "support/test_machine.h"
#include "toolkit/keyboard.h"

namespace {

// The master's mask is B8h at power-on here: lines 3, 4, 5 and 7 masked.
TEST(ToolkitInterrupts, IrqMaskedReadsTheMastersMaskOnce) {
    auto tm = make_test_machine();
    std::vector<uint16_t> masked, after_open, after_close;
    uint8_t power_on_mask = 0;
    run_on(*tm, [&] {
        power_on_mask = inportb(0x21);
        for (uint16_t line = 0; line < 8; line++) masked.push_back(irq_masked(line));
        for (uint16_t line : {2, 3, 5, 7}) {
            set_irq_enabled(line, 1);
            after_open.push_back(irq_masked(line));
            set_irq_enabled(line, 0);
            after_close.push_back(irq_masked(line));
        }
        tm->record_io = true;
        irq_masked(5);
        tm->record_io = false;
    });
    for (uint16_t line = 0; line < 8; line++) {
        EXPECT_EQ(masked[line], (power_on_mask >> line) & 1) << "line " << line;
    }
    EXPECT_EQ(after_open, (std::vector<uint16_t>{0, 0, 0, 0}));
    EXPECT_EQ(after_close, (std::vector<uint16_t>{1, 1, 1, 1}));
    ASSERT_EQ(tm->io.size(), 1u);
    EXPECT_FALSE(tm->io[0].write);
    EXPECT_EQ(tm->io[0].port, 0x21);
}

TEST(ToolkitInterrupts, EndOfInterruptIsTwentyToTheMaster) {
    auto tm = make_test_machine();
    run_on(*tm, [&] {
        tm->record_io = true;
        end_of_interrupt();
        tm->record_io = false;
    });
    EXPECT_EQ(writes_of(*tm), (std::vector<std::pair<uint16_t, uint8_t>>{{0x20, 0x20}}));
    EXPECT_EQ(tm->io.size(), 1u);
}

// set_irq_enabled changes one bit of one mask register and nothing else.
TEST(ToolkitInterrupts, SetIrqEnabledTable) {
    struct Case {
        uint16_t line, enable;
        uint8_t master, slave; // masks after, from B8h and 9Dh
    } cases[] = {
        {5, 1, 0x98, 0x9D},  {5, 0, 0xB8, 0x9D},  {0, 0, 0xB9, 0x9D},
        {10, 0, 0xB8, 0x9D}, {10, 1, 0xB8, 0x99}, {13, 0, 0xB8, 0xBD},
        {9, 0, 0xB8, 0x9F},  {16, 1, 0xB8, 0x9D}, {255, 0, 0xB8, 0x9D},
    };
    for (const Case& c : cases) {
        auto tm = make_test_machine();
        run_on(*tm, [&] { set_irq_enabled(c.line, c.enable); });
        EXPECT_EQ(tm->m->pic.master.imr, c.master) << "line " << c.line << " enable " << c.enable;
        EXPECT_EQ(tm->m->pic.slave.imr, c.slave) << "line " << c.line << " enable " << c.enable;
    }
}

TEST(ToolkitKeyboard, ShowHandlerSeesEveryByteAndStarvesTheBuffer) {
    auto tm = make_test_machine();
    schedule_key_bytes(*tm, 10, {0x01});
    schedule_key_bytes(*tm, 60, {0x81});
    std::vector<uint8_t> seen;
    uint32_t pulses_before = 0;
    run_on(*tm, [&] {
        FarPtr old = dos_get_vector(9);
        dos_set_vector(9, code_address(keyboard_handler, "keyboard_handler"));
        pulses_before = machine_current().system_port.ack_pulses;
        dos_delay(30);
        seen.push_back(static_cast<uint8_t>(scan_latch));
        dos_delay(50);
        seen.push_back(static_cast<uint8_t>(scan_latch));
        dos_set_vector(9, old);
        seen.push_back(static_cast<uint8_t>(key_waiting()));
    });
    EXPECT_EQ(seen, (std::vector<uint8_t>{0x01, 0x81, 0x00}));
    EXPECT_EQ(tm->m->system_port.ack_pulses - pulses_before, 2u);
}

} // namespace
