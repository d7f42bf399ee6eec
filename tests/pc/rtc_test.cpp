// The real-time clock through its index and data ports: the update-in-progress flag.
#include <gtest/gtest.h>

#include "pc/rtc.h"

namespace {

uint8_t read_register(Rtc& r, Time now, uint8_t index) {
    rtc_write(r, now, 0x70, index);
    return rtc_read(r, now, 0x71);
}

TEST(Rtc, UpdateInProgressCoversTheWholeUpdateCycle) {
    // the clock reads 12:00:05 from virtual time 0; the update that makes it 12:00:06
    // begins at 1 s: UIP rises 244 us before it and falls 1984 us after
    struct Case {
        double at_us;
        bool uip;
        uint8_t seconds; // BCD
    } cases[] = {
        {0, true, 0x05},         // power-on lies at the start of an update cycle
        {1983.9, true, 0x05},    // the end of that cycle
        {1984, false, 0x05},     // the registers may be read again
        {999755.9, false, 0x05}, // just before UIP rises
        {999756, true, 0x05},    // 244 us before the update
        {1000000, true, 0x06},   // the update begins: the new second
        {1001983.9, true, 0x06}, // still updating
        {1001984, false, 0x06},  // done
        {1500000, false, 0x06},  // mid-second
    };
    for (const Case& c : cases) {
        Rtc r;
        rtc_reset(r, CivilTime{1994, 12, 24, 12, 0, 5});
        Time now = static_cast<Time>(c.at_us * 10) * (PS_PER_US / 10);
        uint8_t a = read_register(r, now, 0x0A);
        EXPECT_EQ((a & 0x80) != 0, c.uip) << c.at_us << " us";
        EXPECT_EQ(a & 0x7F, 0x26) << c.at_us << " us"; // 32.768 kHz time base, 1024 Hz rate
        EXPECT_EQ(read_register(r, now, 0x00), c.seconds) << c.at_us << " us";
    }
}

} // namespace
