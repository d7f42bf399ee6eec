#include "pc/key_script.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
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

bool parse_script_time(const std::string& s, double max, Time& out) {
    const size_t dot = s.find('.');
    const std::string whole = s.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : s.substr(dot + 1);
    if (whole.empty() || whole.size() > 9 || fraction.size() > 12 ||
        (dot != std::string::npos && fraction.empty()))
        return false;
    for (char c : whole + fraction)
        if (c < '0' || c > '9') return false;
    const uint64_t seconds = std::strtoull(whole.c_str(), nullptr, 10);
    uint64_t ps = 0;
    for (size_t i = 0; i < 12; i++) ps = ps * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    if (static_cast<double>(seconds) + static_cast<double>(ps) * 1e-12 > max) return false;
    out = static_cast<Time>(seconds) * PS_PER_SECOND + static_cast<Time>(ps);
    return true;
}

std::string script_time_text(Time t) {
    char b[48];
    std::snprintf(b, sizeof b, "%llu.%012llu", static_cast<unsigned long long>(t / PS_PER_SECOND),
                  static_cast<unsigned long long>(t % PS_PER_SECOND));
    std::string s = b;
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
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
    else if (name == "shift")
        out = {0x2A, false};
    else if (name == "ctrl")
        out = {0x1D, false};
    else if (name == "alt")
        out = {0x38, false};
    else if (name.size() == 3 || name.size() == 5) {
        // #HH or #E0HH, a make code (01h to 7Fh) in hex
        const bool extended = name.size() == 5;
        if (name[0] != '#' || (extended && name.compare(1, 2, "e0") != 0)) return false;
        const std::string hex = name.substr(name.size() - 2);
        if (!std::isxdigit(static_cast<unsigned char>(hex[0])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[1])))
            return false;
        const auto code = static_cast<uint8_t>(std::strtoul(hex.c_str(), nullptr, 16));
        if (code == 0 || code >= 0x80) return false;
        out = {code, false, extended};
    } else if (name.size() == 1 && name[0] > 0x20 && name[0] < 0x7F)
        return key_from_char(name[0], out);
    else
        return false;
    return true;
}

std::string key_name(const KeyStroke& k) {
    char b[8];
    if (k.extended) {
        std::snprintf(b, sizeof b, "#E0%02X", k.scancode);
        return b;
    }
    for (const char* name :
         {"esc", "enter", "space", "backspace", "plus", "minus", "shift", "ctrl", "alt"}) {
        KeyStroke n;
        if (key_from_name(name, n) && n.scancode == k.scancode) return name;
    }
    for (char c = 0x21; c < 0x7F; c++) {
        KeyStroke n;
        if (key_from_char(c, n) && !n.shift && n.scancode == k.scancode) return std::string(1, c);
    }
    std::snprintf(b, sizeof b, "#%02X", k.scancode);
    return b;
}

bool parse_key_script(const std::string& text, std::vector<ScriptKey>& out, std::string& error) {
    std::istringstream lines(text);
    std::string line, item;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        while (in >> item) {
            if (item[0] == '#') break; // a comment to the line's end
            size_t colon = item.find(':');
            if (colon == std::string::npos || colon == 0 || colon + 1 >= item.size()) {
                error = "key script item \"" + item + "\" is not T:KEY";
                return false;
            }
            std::string ts = item.substr(0, colon), name = item.substr(colon + 1);
            ScriptKey key{};
            if (!parse_script_time(ts, MAX_VIRTUAL_SECONDS, key.at)) {
                error = "key script item \"" + item + "\": \"" + ts +
                        "\" is not a time in seconds from 0 to 10000000, such as 2.5";
                return false;
            }
            // KEY/HOLD, KEY/down, KEY/up; a slash as the first character is the key "/"
            if (size_t slash = name.find('/', 1); slash != std::string::npos) {
                const std::string how = name.substr(slash + 1);
                name.erase(slash);
                if (how == "down") {
                    key.action = ScriptAction::down;
                } else if (how == "up") {
                    key.action = ScriptAction::up;
                } else if (parse_script_time(how, MAX_VIRTUAL_SECONDS, key.hold)) {
                    key.action = ScriptAction::hold;
                } else {
                    error = "key script item \"" + item +
                            "\": after the slash comes how long "
                            "the key is held in seconds (such as /0.25), down or up";
                    return false;
                }
            }
            if (!key_from_name(name, key.key)) {
                error = "key script item \"" + item + "\": unknown key \"" + name + "\"";
                return false;
            }
            out.push_back(key);
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const ScriptKey& a, const ScriptKey& b) { return a.at < b.at; });
    return true;
}

std::vector<uint8_t> key_press_bytes(const KeyStroke& k) {
    if (k.extended) return {0xE0, k.scancode};
    if (k.shift) return {0x2A, k.scancode};
    return {k.scancode};
}

std::vector<uint8_t> key_release_bytes(const KeyStroke& k) {
    const auto brk = static_cast<uint8_t>(k.scancode | 0x80);
    if (k.extended) return {0xE0, brk};
    if (k.shift) return {brk, 0xAA};
    return {brk};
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

std::vector<KeyByte> key_script_bytes(const std::vector<ScriptKey>& keys) {
    std::vector<KeyByte> bytes;
    for (size_t i = 0; i < keys.size(); i++) {
        const ScriptKey& k = keys[i];
        if (k.action != ScriptAction::up)
            for (uint8_t b : key_press_bytes(k.key)) bytes.push_back({k.at, b});
        Time release = k.at;
        if (k.action == ScriptAction::tap)
            release = script_release_time(keys, i);
        else if (k.action == ScriptAction::hold)
            release = k.at + k.hold;
        else if (k.action == ScriptAction::down)
            continue;
        for (uint8_t b : key_release_bytes(k.key)) bytes.push_back({release, b});
    }
    std::stable_sort(bytes.begin(), bytes.end(),
                     [](const KeyByte& a, const KeyByte& b) { return a.at < b.at; });
    return bytes;
}

void schedule_key_script(Machine& m, const std::vector<ScriptKey>& keys) {
    for (const KeyByte& b : key_script_bytes(keys)) machine_schedule_key(m, b.at, b.byte);
}

std::string key_script_of_log(const std::vector<KeyByte>& log) {
    // the log's keys: a make or break code with its E0h prefix, at the time of the code
    struct Event {
        Time at;
        KeyStroke key;
        bool release;
    };
    std::vector<Event> events;
    std::map<Time, int> at_time; // events at each time
    bool e0 = false;
    for (const KeyByte& b : log) {
        if (b.byte == 0xE0) {
            e0 = true;
            continue;
        }
        events.push_back(
            {b.at, {static_cast<uint8_t>(b.byte & 0x7F), false, e0}, (b.byte & 0x80) != 0});
        at_time[b.at]++;
        e0 = false;
    }
    std::vector<ScriptKey> items;
    std::map<int, size_t> open; // held keys (code, 80h for E0h keys) to their press item
    for (const Event& e : events) {
        const int id = e.key.scancode | (e.key.extended ? 0x80 : 0);
        auto held = open.find(id);
        if (!e.release) {
            items.push_back({e.at, e.key, ScriptAction::down, 0});
            if (held == open.end()) open[id] = items.size() - 1; // else a typematic repeat
            continue;
        }
        // a release alone at its time folds into its press; at a time shared with
        // another key's byte it stays an item of its own, in its place among them
        if (held != open.end() && at_time[e.at] == 1) {
            ScriptKey& press = items[held->second];
            press.action = ScriptAction::hold;
            press.hold = e.at - press.at;
        } else {
            items.push_back({e.at, e.key, ScriptAction::up, 0});
        }
        if (held != open.end()) open.erase(held);
    }
    std::string text = "# a quillfern key script: T:KEY/HOLD pressed at T and held HOLD seconds, "
                       "T:KEY/down the make code alone, T:KEY/up the break code alone\n";
    for (const ScriptKey& k : items) {
        text += script_time_text(k.at) + ":" + key_name(k.key);
        if (k.action == ScriptAction::hold) text += "/" + script_time_text(k.hold);
        if (k.action == ScriptAction::down) text += "/down";
        if (k.action == ScriptAction::up) text += "/up";
        text += "\n";
    }
    return text;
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
