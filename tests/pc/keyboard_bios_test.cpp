// Keys from the keyboard controller through the firmware's handler into the BIOS buffer.
#include <gtest/gtest.h>

#include <vector>

#include "pc/runtime.h"
#include "support/test_machine.h"

namespace {

uint16_t bios_read_key_word() {
    Regs r{};
    r.h.ah = 0x00;
    int86(0x16, &r, &r);
    return r.x.ax;
}

TEST(KeyboardBios, ScancodesBecomeKeyWords) {
    struct Case {
        std::vector<uint8_t> bytes; // press and release
        uint16_t word;              // scancode << 8 | character
    } cases[] = {
        {{0x1E, 0x9E}, 0x1E61},             // a
        {{0x2A, 0x1E, 0x9E, 0xAA}, 0x1E41}, // shift a
        {{0x01, 0x81}, 0x011B},             // ESC
        {{0x1C, 0x9C}, 0x1C0D},             // Enter
        {{0x0E, 0x8E}, 0x0E08},             // Backspace
        {{0x39, 0xB9}, 0x3920},             // space
        {{0x05, 0x85}, 0x0534},             // 4
        {{0x4E, 0xCE}, 0x4E2B},             // keypad +
        {{0x4A, 0xCA}, 0x4A2D},             // keypad -
        {{0x0C, 0x8C}, 0x0C2D},             // -
        {{0x2A, 0x0D, 0x8D, 0xAA}, 0x0D2B}, // shift = gives +
        {{0x4B, 0xCB}, 0x4B34},             // keypad 4 with Num Lock on
        {{0x3B, 0xBB}, 0x3B00},             // F1: no character
        {{0xE0, 0x1C, 0xE0, 0x9C}, 0x1C0D}, // keypad Enter
    };
    for (const Case& c : cases) {
        auto tm = make_test_machine();
        schedule_key_bytes(*tm, 10, c.bytes);
        uint16_t got = 0;
        run_on(*tm, [&] { got = bios_read_key_word(); });
        EXPECT_EQ(got, c.word) << std::hex << "first byte " << int(c.bytes[0]);
    }
}

TEST(KeyboardBios, ReadKeyWaitsAndKeyWaitingDoesNot) {
    auto tm = make_test_machine();
    schedule_key_bytes(*tm, 250, {0x10, 0x90}); // q
    bool waiting_before = true, waiting_after = true;
    uint8_t ch = 0;
    Time returned = 0;
    run_on(*tm, [&] {
        waiting_before = bios_key_waiting();
        ch = bios_read_key();
        returned = machine_now(machine_current());
        waiting_after = bios_key_waiting();
    });
    EXPECT_FALSE(waiting_before);
    EXPECT_EQ(ch, 'q');
    EXPECT_GE(returned, 250 * PS_PER_MS);
    EXPECT_LT(returned, 260 * PS_PER_MS);
    EXPECT_FALSE(waiting_after);
}

TEST(KeyboardBios, FullBufferDropsKeys) {
    auto tm = make_test_machine();
    for (int i = 0; i < 20; i++)
        schedule_key_bytes(
            *tm, 10 + 10 * i,
            {static_cast<uint8_t>(0x02 + i % 9), static_cast<uint8_t>(0x82 + i % 9)});
    std::vector<uint8_t> got;
    run_on(*tm, [&] {
        dos_delay(500);
        while (bios_key_waiting()) got.push_back(bios_read_key());
    });
    ASSERT_EQ(got.size(), 15u); // 16 slots, one always empty
    for (int i = 0; i < 15; i++) EXPECT_EQ(got[i], '1' + i % 9);
}

} // namespace
