// Keys from the host: names and characters to scancode set 1, and the key script.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pc/clock.h"

struct KeyStroke {
    uint8_t scancode; // make code
    bool shift;       // pressed with left shift
};

// A script item: the key pressed at `at` and released KEY_HOLD later.
struct ScriptKey {
    Time at;
    KeyStroke key;
};

constexpr Time KEY_HOLD = 50 * PS_PER_MS;

// A printable character or one of esc enter space backspace plus minus; false if unknown.
bool key_from_name(const std::string& name, KeyStroke& out);
// A character typed on the host (ASCII); false when it has no key here.
bool key_from_char(char c, KeyStroke& out);
// Parses "T:KEY T:KEY ..."; on error returns false with a message.
bool parse_key_script(const std::string& text, std::vector<ScriptKey>& out, std::string& error);
// The bytes the keyboard sends for a press (make codes) and a release (break codes).
std::vector<uint8_t> key_press_bytes(const KeyStroke& k);
std::vector<uint8_t> key_release_bytes(const KeyStroke& k);
