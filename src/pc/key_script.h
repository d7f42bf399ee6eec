// Typing on the keyboard: key names and characters to scancode set 1, and the key script
// (keys pressed at virtual times and held as a person holds them) that the front ends and
// the tests play on the machine.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pc/clock.h"

struct KeyStroke {
    uint8_t scancode;      // make code
    bool shift;            // pressed with left shift
    bool extended = false; // sent after the E0h prefix (the arrows, the right Ctrl, ...)
};

// What a script item does with its key:
//   tap   "T:KEY"       pressed at T, let go as a person lets go of a quick tap (below)
//   hold  "T:KEY/H"     pressed at T, let go H seconds later
//   down  "T:KEY/down"  the make code alone: a typematic repeat, or a key never let go
//   up    "T:KEY/up"    the break code alone
enum class ScriptAction : uint8_t { tap, hold, down, up };

// A script item: the key pressed (or let go) at `at`.
struct ScriptKey {
    Time at;
    KeyStroke key;
    ScriptAction action = ScriptAction::tap;
    Time hold = 0; // for hold: how long
};

// A byte the keyboard took from the host, at the virtual time it took it.
struct KeyByte {
    Time at;
    uint8_t byte;
};

// How long a key of a script (or typed on a terminal, which tells no releases) is held:
// longer than one character of the first scene (8 frames, 114 ms), which looks for ESC
// only at character boundaries, so that a scripted ESC is always seen. A key is let go
// earlier when the script presses the next one, KEY_GAP before it.
constexpr Time KEY_HOLD = 150 * PS_PER_MS;
constexpr Time KEY_GAP = 10 * PS_PER_MS;

// The latest time a script may name, and the longest run a front end allows, in virtual
// seconds (about 115 days; the virtual clock holds 213).
constexpr double MAX_VIRTUAL_SECONDS = 1e7;

// A time in seconds as plain decimal digits with an optional fraction ("12", "0.25"),
// at most max: no sign, exponent, hex, infinity, NaN, spaces or trailing characters.
bool parse_seconds(const std::string& s, double max, double& out);

struct Machine;

// Virtual seconds written exactly to the picosecond ("12", "0.25", "1.000000000001"):
// plain decimal digits, at most 12 after the point, at most max seconds.
bool parse_script_time(const std::string& s, double max, Time& out);
// The same time as parse_script_time reads it back, with no trailing zeros.
std::string script_time_text(Time t);

// A printable character (a capital or a shifted sign is typed with shift), one of esc enter
// space backspace plus minus shift ctrl alt in any case ("ESC", "Enter"), or any key by its make
// code in hex, #HH or #E0HH for a key sent after E0h; false if unknown.
bool key_from_name(const std::string& name, KeyStroke& out);
// The name a script gives a key pressed alone (no shift): its character or name where it
// has one, else #HH or #E0HH.
std::string key_name(const KeyStroke& k);
// A character typed on the host (ASCII); false when it has no key here.
bool key_from_char(char c, KeyStroke& out);
// Parses "T:KEY T:KEY/H T:KEY/down T:KEY/up ..." (lines starting with # are comments);
// on error returns false with a message.
bool parse_key_script(const std::string& text, std::vector<ScriptKey>& out, std::string& error);
// The script that gives the keyboard exactly the bytes of log at exactly their times (the
// record of a run, --record-keys): a press and its release as one hold item where that
// keeps the bytes' order, else as down and up items; typematic repeats as down items.
std::string key_script_of_log(const std::vector<KeyByte>& log);
// The bytes a script gives the keyboard, in the order it gives them.
std::vector<KeyByte> key_script_bytes(const std::vector<ScriptKey>& keys);
// The bytes the keyboard sends for a press (make codes) and a release (break codes).
std::vector<uint8_t> key_press_bytes(const KeyStroke& k);
std::vector<uint8_t> key_release_bytes(const KeyStroke& k);
// When tap item i of a sorted script is released.
Time script_release_time(const std::vector<ScriptKey>& keys, size_t i);
// Schedules the presses and releases of a script on the machine's keyboard.
void schedule_key_script(Machine& m, const std::vector<ScriptKey>& keys);

// Keys of a host that tells presses and releases as they happen (the window, the web
// page), as scancode set 1 bytes (E0h prefixes included). A press goes to the keyboard
// at once; a release no sooner than KEY_HOLD after its press, so that a quick tap is
// still down when the first scene looks for it. A longer hold is passed on as it is,
// typematic repeats included.
struct HostKeys {
    bool e0 = false;           // the byte before was the E0h prefix
    bool held[256] = {};       // by make code, E0h keys at 80h + code
    Time pressed_at[256] = {}; // when the key went down (repeats do not count)
};
// Hands one byte to the machine's keyboard now or at the release's time; returns the
// virtual time at which it goes (for a log of the keys).
Time host_key_byte(HostKeys& k, Machine& m, uint8_t byte);
