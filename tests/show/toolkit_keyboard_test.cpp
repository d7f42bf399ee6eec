// The show's keyboard and interrupt-controller access.
#include <gtest/gtest.h>

#include <vector>

#include "pc/runtime.h"
#include "support/test_machine.h"
#include "toolkit/keyboard.h"

namespace {

// set_irq_enabled changes one bit of one mask register and nothing else.
TEST(Pic, SetIrqEnabledTable) {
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

TEST(KeyboardBios, ShowHandlerSeesEveryByteAndStarvesTheBuffer) {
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
