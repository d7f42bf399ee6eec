#include "key_script_harness.h"

#include <cmath>
#include <sstream>
#include <vector>

#include "pc/key_script.h"

namespace {

bool breaks_line(char c) {
    return c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The items of a script: whitespace-separated, each line's up to one starting with #
// (a comment to the line's end).
size_t items_in(const std::string& text) {
    std::istringstream lines(text);
    size_t n = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        for (std::string item; in >> item && item[0] != '#';) n++;
    }
    return n;
}

std::string keys_problem(const std::string& text, const std::vector<ScriptKey>& keys) {
    if (keys.size() != items_in(text))
        return std::to_string(keys.size()) + " keys from " + std::to_string(items_in(text)) +
               " items";
    const Time latest = static_cast<Time>(std::llround(MAX_VIRTUAL_SECONDS)) * PS_PER_SECOND;
    for (size_t i = 0; i < keys.size(); i++) {
        const ScriptKey& k = keys[i];
        const std::string which = "key " + std::to_string(i);
        if (i > 0 && k.at < keys[i - 1].at) return which + " comes before the one ahead of it";
        if (k.at > latest) return which + " is past the latest time a script may name";
        if (k.key.scancode == 0 || k.key.scancode >= 0x80)
            return which + " has no make code: " + std::to_string(k.key.scancode);
        const size_t bytes = key_press_bytes(k.key).size();
        if (bytes != (k.key.shift || k.key.extended ? 2u : 1u) ||
            key_release_bytes(k.key).size() != bytes)
            return which + " is pressed or let go with the wrong number of bytes";
        if (k.action == ScriptAction::hold && k.hold > latest)
            return which + " is held past the latest time a script may name";
        if (k.action != ScriptAction::tap) continue; // held, or one code alone, as written
        const Time release = script_release_time(keys, i);
        if (release < k.at) return which + " is let go before it is pressed";
        if (release > k.at + KEY_HOLD) return which + " is held longer than KEY_HOLD";
        if (i + 1 < keys.size() && keys[i + 1].at > k.at && release >= keys[i + 1].at)
            return which + " is still held when the next key is pressed";
    }
    return "";
}

} // namespace

ParserVerdict fuzz_key_script(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<ScriptKey> keys;
    std::string error;
    const bool accepted = parse_key_script(text, keys, error);
    if (accepted) {
        if (!error.empty()) return {"accepted with a message: " + error, true};
        return {keys_problem(text, keys), true};
    }
    if (error.empty()) return {"refused without a message", false};
    for (char c : error) {
        if (breaks_line(c)) return {"a message of more than one line: " + error, false};
    }
    return {"", false};
}
