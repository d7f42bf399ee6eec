#include "pc/key_script.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "pc/bios.h"
#include "pc/machine.h"

bool parse_seconds(const std::string& s, double max, double& out) {
    size_t digits = 0, dots = 0;
    for (char c : s) {
        if (c >= '0' && c <= '9')
            digits++;
        else if (c == '.' && dots == 0)
            dots++;
        else
            return false;
    }
    if (digits == 0) return false;
    out = std::strtod(s.c_str(), nullptr);
    return out <= max;
}

bool key_from_char(char c, KeyStroke& out) {
    if (c == '+') {
        out = {0x4E, false}; // keypad plus: the same on every layout
        return true;
    }
    if (c == '\r' || c == '\n') {
        out = {0x1C, false};
        return true;
    }
    for (int shift = 0; shift < 2; shift++) {
        for (uint8_t sc = 1; sc <= 0x39; sc++) {
            if (sc == 0x37) continue; // keypad star: prefer the main keys
            uint8_t flags = shift ? 0x02 : 0x00;
            if (bios_scancode_to_char(sc, flags) == static_cast<uint8_t>(c)) {
                out = {sc, shift != 0};
                return true;
            }
        }
    }
    return false;
}

bool key_from_name(const std::string& given, KeyStroke& out) {
    // A single character is the key that types it (a capital with shift); a longer name
    // is taken in any case ("ESC", "Enter").
    std::string name = given;
    if (name.size() > 1)
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "esc")
        out = {0x01, false};
    else if (name == "enter")
        out = {0x1C, false};
    else if (name == "space")
        out = {0x39, false};
    else if (name == "backspace")
        out = {0x0E, false};
    else if (name == "plus")
        out = {0x4E, false};
    else if (name == "minus")
        out = {0x4A, false};
    else if (name.size() == 1 && name[0] > 0x20 && name[0] < 0x7F)
        return key_from_char(name[0], out);
    else
        return false;
    return true;
}

bool parse_key_script(const std::string& text, std::vector<ScriptKey>& out, std::string& error) {
    std::istringstream in(text);
    std::string item;
    while (in >> item) {
        size_t colon = item.find(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 >= item.size()) {
            error = "key script item \"" + item + "\" is not T:KEY";
            return false;
        }
        std::string ts = item.substr(0, colon), name = item.substr(colon + 1);
        double t;
        if (!parse_seconds(ts, MAX_VIRTUAL_SECONDS, t)) {
            error = "key script item \"" + item + "\": \"" + ts +
                    "\" is not a time in seconds from 0 to 10000000, such as 2.5";
            return false;
        }
        KeyStroke k;
        if (!key_from_name(name, k)) {
            error = "key script item \"" + item + "\": unknown key \"" + name + "\"";
            return false;
        }
        out.push_back({static_cast<Time>(std::llround(t * 1e6)) * PS_PER_US, k});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const ScriptKey& a, const ScriptKey& b) { return a.at < b.at; });
    return true;
}

std::vector<uint8_t> key_press_bytes(const KeyStroke& k) {
    if (k.shift) return {0x2A, k.scancode};
    return {k.scancode};
}

std::vector<uint8_t> key_release_bytes(const KeyStroke& k) {
    if (k.shift) return {static_cast<uint8_t>(k.scancode | 0x80), 0xAA};
    return {static_cast<uint8_t>(k.scancode | 0x80)};
}

Time script_release_time(const std::vector<ScriptKey>& keys, size_t i) {
    Time release = keys[i].at + KEY_HOLD;
    if (i + 1 < keys.size()) {
        Time next = keys[i + 1].at;
        Time early =
            next > keys[i].at + KEY_GAP ? next - KEY_GAP : keys[i].at + (next - keys[i].at) / 2;
        release = std::min(release, early);
    }
    return release;
}

void schedule_key_script(Machine& m, const std::vector<ScriptKey>& keys) {
    for (size_t i = 0; i < keys.size(); i++) {
        for (uint8_t b : key_press_bytes(keys[i].key)) machine_schedule_key(m, keys[i].at, b);
        for (uint8_t b : key_release_bytes(keys[i].key))
            machine_schedule_key(m, script_release_time(keys, i), b);
    }
}

Time host_key_byte(HostKeys& k, Machine& m, uint8_t byte) {
    Time now = machine_now(m);
    if (byte == 0xE0) {
        k.e0 = true; // goes with the next byte
        return now;
    }
    bool ext = k.e0;
    k.e0 = false;
    size_t key = (byte & 0x7Fu) | (ext ? 0x80u : 0u);
    Time at = now;
    if (byte & 0x80) {
        if (k.held[key]) at = std::max(now, k.pressed_at[key] + KEY_HOLD);
        k.held[key] = false;
    } else if (!k.held[key]) {
        k.held[key] = true;
        k.pressed_at[key] = now;
    }
    if (at == now) {
        if (ext) machine_key_byte(m, 0xE0);
        machine_key_byte(m, byte);
    } else {
        if (ext) machine_schedule_key(m, at, 0xE0);
        machine_schedule_key(m, at, byte);
    }
    return at;
}
