// The interrupt-controller access of the toolkit: the line-mask query against the
// masks the controller holds, and the end of interrupt.
#include <gtest/gtest.h>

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

} // namespace
