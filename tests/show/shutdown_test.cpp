// The shutdown's clock resynchronisation and the farewell.
#include <gtest/gtest.h>

#include "driver/setup_dialogue.h"
#include "driver/shutdown.h"
#include "pc/runtime.h"
#include "support/test_machine.h"

namespace {

TEST(Shutdown, BcdToBinary) {
    struct Case {
        uint16_t bcd, value;
    } cases[] = {{0x00, 0}, {0x09, 9}, {0x10, 10}, {0x59, 59}, {0x99, 99}, {0x1A, 20}, {0xFF, 165}};
    for (const Case& c : cases) EXPECT_EQ(bcd_to_binary(c.bcd), c.value) << std::hex << c.bcd;
}

void silent_timer() {
    outportb(0x20, 0x20);
}

TEST(Shutdown, ResyncCopiesTheRealTimeClockIntoDos) {
    MachineConfig cfg = test_config();
    cfg.rtc = {1994, 12, 31, 23, 59, 50};
    auto tm = make_test_machine(cfg);
    run_on(*tm, [] {
        dos_set_vector(8, code_address(silent_timer, "silent")); // the DOS clock stands still
        dos_delay(9500);
        resync_clock();
    });
    int y, mo, d, h, mi, s, hs;
    dos_clock(*tm->m, &y, &mo, &d, &h, &mi, &s, &hs);
    EXPECT_EQ(y, 1994);
    EXPECT_EQ(mo, 12);
    EXPECT_EQ(d, 31);
    EXPECT_EQ(h, 23);
    EXPECT_EQ(mi, 59);
    EXPECT_EQ(s, 59);
    EXPECT_EQ(hs, 0);
}

TEST(Shutdown, FarewellAfterTextModeAndClockOnlyForTimerDevices) {
    struct Case {
        SoundDevice device;
        bool clock_set;
    } cases[] = {{SOUND_NONE, false}, {SOUND_DAC, true}, {SOUND_SPEAKER, true}};
    for (const Case& c : cases) {
        MachineConfig cfg = test_config();
        cfg.rtc = {1994, 12, 24, 18, 0, 0};
        auto tm = make_test_machine(cfg);
        run_on(*tm, [&] {
            sound_device = c.device;
            Regs r{};
            r.h.ah = 0x2D; // DOS clock set back an hour
            r.h.ch = 17;
            int86(0x21, &r, &r);
            shutdown_show();
        });
        int y, mo, d, h, mi, s, hs;
        dos_clock(*tm->m, &y, &mo, &d, &h, &mi, &s, &hs);
        EXPECT_EQ(h, c.clock_set ? 18 : 17) << c.device;
        EXPECT_EQ(tm->console, "\nOh what fun it is to ride in a one horse open sleigh!\n");
        EXPECT_EQ(mem_read8(tm->m->memory, linear_address(0x40, 0x49)), 0x02);
    }
}

} // namespace
