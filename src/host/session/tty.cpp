#include "host/session/tty.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "pc/key_script.h"

namespace {

termios g_saved, g_raw_mode;
volatile bool g_raw = false;
volatile sig_atomic_t g_continued = 0; // raw mode came back after a stop
char g_restore[128];                   // written to standard output when raw mode ends
size_t g_restore_len = 0;

void write_restore() {
    if (g_restore_len && write(STDOUT_FILENO, g_restore, g_restore_len) < 0) {
        // the terminal has gone: nothing to put back
    }
    g_restore_len = 0;
}

} // namespace

bool terminal_raw_begin() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved) != 0) return false;
    termios raw = g_saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | IXON));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return false;
    g_raw_mode = raw;
    g_raw = true;
    std::atexit(terminal_raw_end);
    return true;
}

void terminal_restore_now() {
    if (g_restore_len && write(STDOUT_FILENO, g_restore, g_restore_len) < 0) {
        // the terminal has gone: nothing to put back
    }
    if (g_raw) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

void terminal_raw_again() {
    if (g_raw && tcgetpgrp(STDIN_FILENO) == getpgrp())
        tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_mode);
    g_continued = 1;
}

bool terminal_continued() {
    if (!g_continued) return false;
    g_continued = 0;
    return true;
}

void terminal_set_restore(const std::string& text) {
    g_restore_len = std::min(text.size(), sizeof g_restore);
    std::memcpy(g_restore, text.data(), g_restore_len);
}

void terminal_raw_end() {
    write_restore();
    if (!g_raw) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    g_raw = false;
}

std::string terminal_read_available() {
    std::string s;
    if (!g_raw) return s;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        char buf[64];
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

bool terminal_type_keys(Machine& m, const std::string& typed, bool sequences_skipped) {
    for (size_t i = 0; i < typed.size(); i++) {
        char c = typed[i];
        KeyStroke k;
        if (c == 0x11) return true; // Ctrl+Q
        if (c == 0x1B) {
            if (sequences_skipped && i + 1 < typed.size() &&
                (typed[i + 1] == '[' || typed[i + 1] == 'O')) {
                size_t j = i + 2;
                if (typed[i + 1] == '[') {
                    while (j < typed.size() && !(typed[j] >= 0x40 && typed[j] <= 0x7E)) j++;
                }
                i = j;
                continue;
            }
            k = {0x01, false};
        } else if (c == 0x7F || c == 0x08) {
            k = {0x0E, false};
        } else if (!key_from_char(c, k)) {
            continue;
        }
        for (uint8_t b : key_press_bytes(k)) machine_key_byte(m, b);
        for (uint8_t b : key_release_bytes(k))
            machine_schedule_key(m, machine_now(m) + KEY_HOLD, b);
    }
    return false;
}
