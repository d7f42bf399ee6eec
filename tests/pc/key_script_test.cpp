// Key scripts and the host's characters as scancodes.
#include <gtest/gtest.h>

#include <algorithm>

#include "pc/key_script.h"
#include "pc/machine.h"
#include "support/test_machine.h"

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

// The named keys in any case; a single letter stays the key it types, a capital with shift.
TEST(HostKeys, KeyNamesInAnyCase) {
    const struct {
        const char* name;
        uint8_t scancode;
        bool shift;
    } cases[] = {{"esc", 0x01, false},   {"ESC", 0x01, false},   {"Esc", 0x01, false},
                 {"ENTER", 0x1C, false}, {"Space", 0x39, false}, {"BackSpace", 0x0E, false},
                 {"PLUS", 0x4E, false},  {"mInUs", 0x4A, false}, {"y", 0x15, false},
                 {"Y", 0x15, true},      {"+", 0x4E, false}};
    for (const auto& c : cases) {
        KeyStroke k{};
        ASSERT_TRUE(key_from_name(c.name, k)) << c.name;
        EXPECT_EQ(k.scancode, c.scancode) << c.name;
        EXPECT_EQ(k.shift, c.shift) << c.name;
    }
    KeyStroke k;
    for (const char* unknown : {"ESCAPE", "F1", "Return", "Ä"})
        EXPECT_FALSE(key_from_name(unknown, k)) << unknown;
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

// Presses and releases as a window or the page tells them: a release goes no sooner
// than 150 ms after its press; what is held longer goes as it comes.
TEST(HostKeys, ReleasesOfQuickTapsWaitForTheHold) {
    struct Step {
        int at_ms;
        uint8_t byte;
        int goes_ms; // when the byte reaches the keyboard
    };
    const Step steps[] = {
        {0, 0x01, 0},       {20, 0x81, 150},    // a tap of ESC, 20 ms
        {1000, 0x1E, 1000}, {1100, 0x1E, 1100}, // A held, a typematic repeat,
        {1400, 0x9E, 1400},                     // let go after 400 ms: at once
        {2000, 0xE0, 2000}, {2000, 0x48, 2000}, // a tap of the Up arrow (E0h 48h)
        {2030, 0xE0, 2030}, {2030, 0xC8, 2150}, // its release waits, prefix and all
        {3000, 0x01, 3000}, {3020, 0x81, 3150}, // two taps in a row: the second
        {3050, 0x01, 3050}, {3060, 0x81, 3200}, // press has its own hold
        {4000, 0x9C, 4000},                     // a release without its press: at once
    };
    auto tm = make_test_machine();
    HostKeys keys;
    std::vector<int> goes;
    run_on(*tm, [&] {
        Machine& m = machine_current();
        for (const Step& s : steps) {
            machine_idle_until(m, static_cast<Time>(s.at_ms) * PS_PER_MS);
            goes.push_back(static_cast<int>(host_key_byte(keys, m, s.byte) / PS_PER_MS));
        }
    });
    for (size_t i = 0; i < std::size(steps); i++) EXPECT_EQ(goes[i], steps[i].goes_ms) << i;
    // the delayed release of the arrow keeps its prefix just before it
    const auto& sched = tm->m->key_schedule;
    auto it = std::find_if(sched.begin(), sched.end(),
                           [](const ScheduledKey& k) { return k.byte == 0xC8; });
    ASSERT_NE(it, sched.begin());
    EXPECT_EQ((it - 1)->byte, 0xE0);
    EXPECT_EQ((it - 1)->at, 2150 * PS_PER_MS);
}

} // namespace
