// Typing on the keyboard: key names and characters to scancode set 1, and the key script
// (keys pressed at virtual times and held as a person holds them) that the front ends and
// the tests play on the machine.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pc/clock.h"

struct KeyStroke {
    uint8_t scancode; // make code
    bool shift;       // pressed with left shift
};

// A script item: the key pressed at `at`.
struct ScriptKey {
    Time at;
    KeyStroke key;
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

// A printable character (a capital or a shifted sign is typed with shift) or one of esc enter
// space backspace plus minus in any case ("ESC", "Enter"); false if unknown.
bool key_from_name(const std::string& name, KeyStroke& out);
// A character typed on the host (ASCII); false when it has no key here.
bool key_from_char(char c, KeyStroke& out);
// Parses "T:KEY T:KEY ..."; on error returns false with a message.
bool parse_key_script(const std::string& text, std::vector<ScriptKey>& out, std::string& error);
// The bytes the keyboard sends for a press (make codes) and a release (break codes).
std::vector<uint8_t> key_press_bytes(const KeyStroke& k);
std::vector<uint8_t> key_release_bytes(const KeyStroke& k);
// When item i of a sorted script is released.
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
