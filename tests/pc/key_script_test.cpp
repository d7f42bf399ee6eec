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

// Holds, lone make and break codes, keys by their codes, times to the picosecond and
// comments, as the record of a run writes them.
TEST(HostKeys, RecordItems) {
    std::vector<ScriptKey> keys;
    std::string err;
    ASSERT_TRUE(parse_key_script("# a record\n12.5:esc/0.23 13:#1D/down # ctrl\n"
                                 "14.000000000001:#e04b/up 15://0.5 16:shift",
                                 keys, err))
        << err;
    ASSERT_EQ(keys.size(), 5u);
    EXPECT_EQ(keys[0].action, ScriptAction::hold);
    EXPECT_EQ(keys[0].hold, 230 * PS_PER_MS);
    EXPECT_EQ(keys[1].action, ScriptAction::down);
    EXPECT_EQ(keys[1].key.scancode, 0x1D);
    EXPECT_EQ(keys[2].at, 14 * PS_PER_SECOND + 1);
    EXPECT_TRUE(keys[2].key.extended);
    EXPECT_EQ(keys[2].action, ScriptAction::up);
    EXPECT_EQ(key_release_bytes(keys[2].key), (std::vector<uint8_t>{0xE0, 0xCB}));
    EXPECT_EQ(keys[3].key.scancode, 0x35); // the slash, held half a second
    EXPECT_EQ(keys[3].hold, PS_PER_SECOND / 2);
    EXPECT_EQ(keys[4].key.scancode, 0x2A);
    EXPECT_EQ(key_script_bytes(keys).back().at, 16 * PS_PER_SECOND + KEY_HOLD);
}

// A log of bytes becomes a script that gives the same bytes at the same times in the same
// order: taps, a hold with typematic repeats, an E0h key, two keys whose bytes meet at
// one time (a release and the next press), a key never let go.
TEST(HostKeys, ARecordReplaysTheLogExactly) {
    const Time s = PS_PER_SECOND;
    const std::vector<KeyByte> log = {
        {1 * s + 7, 0x02},
        {1 * s + 150 * PS_PER_MS + 9, 0x82}, // 1, tapped
        {2 * s, 0x2D},
        {2 * s + 500 * PS_PER_MS, 0x2D}, // x held, repeating
        {2 * s + 540 * PS_PER_MS, 0x2D},
        {3 * s, 0xAD},
        {4 * s, 0xE0},
        {4 * s, 0x4B}, // left arrow
        {5 * s, 0xE0},
        {5 * s, 0xCB},
        {6 * s, 0x1E},
        {7 * s, 0x30}, // a, then b at a's
        {7 * s, 0x9E},
        {8 * s, 0xB0}, // release
        {9 * s, 0x1D}, // ctrl, held
    };
    const std::string script = key_script_of_log(log);
    std::vector<ScriptKey> keys;
    std::string err;
    ASSERT_TRUE(parse_key_script(script, keys, err)) << err << "\n" << script;
    const std::vector<KeyByte> replayed = key_script_bytes(keys);
    ASSERT_EQ(replayed.size(), log.size()) << script;
    for (size_t i = 0; i < log.size(); i++) {
        EXPECT_EQ(replayed[i].at, log[i].at) << i << "\n" << script;
        EXPECT_EQ(replayed[i].byte, log[i].byte) << i << "\n" << script;
    }
    for (const char* item : {"\n1.000000000007:1/0.150000000002\n", "\n2.5:x/down\n",
                             "\n4:#E04B/1\n", "\n7:a/up\n", "\n9:ctrl/down\n"})
        EXPECT_NE(script.find(item), std::string::npos) << item << "\n" << script;
}

TEST(HostKeys, BadScriptsSayWhy) {
    for (const char* bad : {"esc", "x:esc", "1:", "1:f1", ":a", "-1:a", "1:ab", "1:a/", "1:a/x",
                            "1:#80", "1:#00", "1:#E1AA", "1.0000000000001:a"}) {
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
