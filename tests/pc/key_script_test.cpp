// Key scripts and the host's characters as scancodes.
#include <gtest/gtest.h>

#include "pc/key_script.h"

namespace {

TEST(HostKeys, ScriptItems) {
    std::vector<ScriptKey> keys;
    std::string err;
    ASSERT_TRUE(parse_key_script(
        "0.1:esc  1.5:y\n2:Y 3::  4:plus 5:minus 6:enter 7:space 8:backspace 9:5", keys, err))
        << err;
    struct Want {
        Time at;
        uint8_t scancode;
        bool shift;
    } want[] = {{100 * PS_PER_MS, 0x01, false},   {1500 * PS_PER_MS, 0x15, false},
                {2 * PS_PER_SECOND, 0x15, true},  {3 * PS_PER_SECOND, 0x27, true},
                {4 * PS_PER_SECOND, 0x4E, false}, {5 * PS_PER_SECOND, 0x4A, false},
                {6 * PS_PER_SECOND, 0x1C, false}, {7 * PS_PER_SECOND, 0x39, false},
                {8 * PS_PER_SECOND, 0x0E, false}, {9 * PS_PER_SECOND, 0x06, false}};
    ASSERT_EQ(keys.size(), std::size(want));
    for (size_t i = 0; i < keys.size(); i++) {
        EXPECT_EQ(keys[i].at, want[i].at) << i;
        EXPECT_EQ(keys[i].key.scancode, want[i].scancode) << i;
        EXPECT_EQ(keys[i].key.shift, want[i].shift) << i;
    }
}

TEST(HostKeys, BadScriptsSayWhy) {
    for (const char* bad : {"esc", "x:esc", "1:", "1:f1", ":a", "-1:a", "1:ab"}) {
        std::vector<ScriptKey> keys;
        std::string err;
        EXPECT_FALSE(parse_key_script(bad, keys, err)) << bad;
        EXPECT_FALSE(err.empty()) << bad;
    }
}

TEST(HostKeys, ShiftedKeysReleaseInOrder) {
    KeyStroke k;
    ASSERT_TRUE(key_from_name("A", k));
    EXPECT_EQ(key_press_bytes(k), (std::vector<uint8_t>{0x2A, 0x1E}));
    EXPECT_EQ(key_release_bytes(k), (std::vector<uint8_t>{0x9E, 0xAA}));
}

} // namespace

namespace {

TEST(HostKeys, ScriptKeysAreHeldLongerThanACharacterOfTheScroller) {
    std::vector<ScriptKey> keys;
    std::string err;
    ASSERT_TRUE(parse_key_script("2:b 0.1:a 0.15:c 20:esc", keys, err)) << err;
    ASSERT_EQ(keys[0].key.scancode, 0x1E); // sorted by time
    // a is let go 10 ms before c; c, b and esc are held 150 ms
    Time want[] = {140 * PS_PER_MS, 300 * PS_PER_MS, 2150 * PS_PER_MS, 20150 * PS_PER_MS};
    for (size_t i = 0; i < 4; i++) EXPECT_EQ(script_release_time(keys, i), want[i]) << i;
}

} // namespace
