// The interrupt controllers through their ports and through a running machine.
#include <gtest/gtest.h>

#include "pc/pic.h"
#include "pc/runtime.h"
#include "support/test_machine.h"

namespace {

Pic fresh(uint8_t master_mask = 0x00, uint8_t slave_mask = 0x00) {
    Pic p;
    pic_reset(p, master_mask, slave_mask);
    return p;
}

TEST(Pic, PriorityAndNonSpecificEoi) {
    Pic p = fresh();
    pic_raise(p, 3);
    pic_raise(p, 1);
    ASSERT_TRUE(pic_pending(p));
    EXPECT_EQ(pic_acknowledge(p), 0x09); // line 1 before line 3
    EXPECT_FALSE(pic_pending(p));        // line 1 in service blocks itself and line 3
    pic_raise(p, 1);
    EXPECT_FALSE(pic_pending(p));
    pic_raise(p, 0);
    ASSERT_TRUE(pic_pending(p)); // a higher priority line still gets through
    EXPECT_EQ(pic_acknowledge(p), 0x08);
    pic_write(p, 0x20, 0x20); // EOI ends line 0, the highest in service
    EXPECT_EQ(p.master.isr, 0x02);
    EXPECT_FALSE(pic_pending(p));
    pic_write(p, 0x20, 0x20);
    EXPECT_EQ(p.master.isr, 0x00);
    EXPECT_EQ(pic_acknowledge(p), 0x09); // the line 1 request waited
    EXPECT_FALSE(pic_pending(p));
    pic_write(p, 0x20, 0x20);
    EXPECT_EQ(pic_acknowledge(p), 0x0B);
}

TEST(Pic, MaskedLinesWaitUntilUnmasked) {
    Pic p = fresh(0x20);
    pic_raise(p, 5);
    EXPECT_FALSE(pic_pending(p));
    pic_write(p, 0x21, 0x00);
    EXPECT_EQ(pic_read(p, 0x21), 0x00);
    ASSERT_TRUE(pic_pending(p));
    EXPECT_EQ(pic_acknowledge(p), 0x0D);
}

TEST(Pic, SecondControllerArrivesThroughLineTwo) {
    Pic p = fresh();
    pic_raise(p, 10);
    ASSERT_TRUE(pic_pending(p));
    EXPECT_EQ(pic_acknowledge(p), 0x72);
    EXPECT_EQ(p.master.isr, 0x04);
    EXPECT_EQ(p.slave.isr, 0x04);
    pic_raise(p, 9);
    EXPECT_FALSE(pic_pending(p)); // line 2 in service on the first controller
    pic_write(p, 0xA0, 0x20);
    pic_write(p, 0x20, 0x20);
    EXPECT_EQ(pic_acknowledge(p), 0x71);
    // masking line 2 on the first controller shuts the whole second one out
    pic_write(p, 0xA0, 0x20);
    pic_write(p, 0x20, 0x20);
    pic_write(p, 0x21, 0x04);
    pic_raise(p, 11);
    EXPECT_FALSE(pic_pending(p));
}

TEST(Pic, ReadsIrrOrIsrAsChosenByOcw3) {
    Pic p = fresh();
    pic_raise(p, 4);
    pic_write(p, 0x20, 0x0A);
    EXPECT_EQ(pic_read(p, 0x20), 0x10);
    pic_acknowledge(p);
    pic_write(p, 0x20, 0x0B);
    EXPECT_EQ(pic_read(p, 0x20), 0x10);
    pic_write(p, 0x20, 0x64); // specific EOI for line 4
    EXPECT_EQ(pic_read(p, 0x20), 0x00);
}

TEST(Pic, InitialisationSetsTheVectorBase) {
    Pic p = fresh();
    pic_write(p, 0x20, 0x11); // edge, cascade, ICW4
    pic_write(p, 0x21, 0x50);
    pic_write(p, 0x21, 0x04);
    pic_write(p, 0x21, 0x01);
    EXPECT_EQ(pic_read(p, 0x21), 0x00);
    pic_raise(p, 6);
    EXPECT_EQ(pic_acknowledge(p), 0x56);
}

int g_ticks;
void counting_handler_with_eoi() {
    g_ticks++;
    outportb(0x20, 0x20);
}
void counting_handler_without_eoi() {
    g_ticks++;
}

// A timer handler that forgets its EOI gets one interrupt and blocks the keyboard too.
TEST(Pic, ForgottenEoiBlocksOwnAndLowerLines) {
    for (bool eoi : {true, false}) {
        auto tm = make_test_machine();
        g_ticks = 0;
        bool key_seen = false;
        run_on(*tm, [&] {
            dos_set_vector(
                8,
                code_address(eoi ? counting_handler_with_eoi : counting_handler_without_eoi, "t"));
            machine_schedule_key(*tm->m, machine_now(*tm->m) + 500 * PS_PER_MS, 0x1E);
            dos_delay(1000);
            key_seen = bios_key_waiting();
        });
        if (eoi) {
            EXPECT_NEAR(g_ticks, 18, 1);
            EXPECT_TRUE(key_seen);
        } else {
            EXPECT_EQ(g_ticks, 1);
            EXPECT_FALSE(key_seen);
        }
    }
}

// Both controllers in a state drawn from seed: masks, requests, and lines in service (a
// sparser pattern, as nested handlers leave them), the pending flag worked out.
Pic random_pic(uint64_t& seed) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    Pic p{};
    pic_reset(p, static_cast<uint8_t>(seed >> 8), static_cast<uint8_t>(seed >> 16));
    p.master.irr = static_cast<uint8_t>(seed >> 24);
    p.master.isr = static_cast<uint8_t>((seed >> 32) & (seed >> 40) & (seed >> 20));
    p.slave.irr = static_cast<uint8_t>(seed >> 48);
    p.slave.isr = static_cast<uint8_t>((seed >> 56) & (seed >> 44) & (seed >> 28));
    pic_update_pending(p);
    return p;
}

} // namespace

TEST(Pic, TimerRequestIsWeighedAsEveryOtherLine) {
    // the timer's line takes a short way in: the same answer as working the whole
    // controller pair out
    uint64_t seed = 7;
    for (int i = 0; i < 20000; i++) {
        Pic p = random_pic(seed);
        Pic want = p;
        want.master.irr |= 1;
        pic_update_pending(want);
        pic_raise(p, 0);
        ASSERT_EQ(p.master.irr, want.master.irr);
        ASSERT_EQ(p.pending, want.pending) << "step " << i;
    }
}

TEST(Pic, AcknowledgedLineLeavesWhatIsPendingAsTheFullWorkingOut) {
    // the acknowledge of a line takes a short way to what is pending after it: the same as
    // working both controllers out
    uint64_t seed = 11;
    int acknowledged = 0;
    for (int i = 0; i < 20000; i++) {
        Pic p = random_pic(seed);
        if (!p.pending) continue;
        int line = pic_chip_candidate(p.master, pic_cascade_bit(p));
        uint8_t vector = pic_acknowledge(p);
        if (line != 2) {
            ASSERT_EQ(vector, p.master.vector_base + line) << "step " << i;
        }
        acknowledged++;
        Pic full = p;
        pic_update_pending(full);
        ASSERT_EQ(p.pending, full.pending) << "step " << i;
    }
    EXPECT_GT(acknowledged, 5000);
}

TEST(Pic, EoiLeavesWhatIsPendingAsTheFullWorkingOut) {
    // half of the states with no request at all, which an EOI answers at once
    uint64_t seed = 13;
    for (int i = 0; i < 20000; i++) {
        Pic p = random_pic(seed);
        if (i & 1) {
            p.master.irr = p.slave.irr = 0;
            pic_update_pending(p);
        }
        pic_write(p, 0x20, 0x20);
        Pic full = p;
        pic_update_pending(full);
        ASSERT_EQ(p.pending, full.pending) << "step " << i;
    }
}
