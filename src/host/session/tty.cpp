#include "host/session/tty.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "pc/key_script.h"

namespace {

constexpr size_t WRITE_PIECE = 4096; // what a stop may wait for
// How long a stop waits for the piece being written (a terminal that takes nothing must
// not keep the program from stopping).
constexpr auto WRITE_WAIT = std::chrono::milliseconds(200);

termios g_saved, g_raw_mode;
std::atomic<bool> g_raw{false};   // raw mode is ours (it may be off while stopped)
std::atomic<int> g_continued{0};  // the terminal came back: draw anew
std::atomic<unsigned> g_stops{0}; // stops so far
unsigned g_stops_seen = 0;        // by the front end's drawing
bool g_was_foreground = true;     // at the front end's last look
std::timed_mutex g_writing;       // the front end's piece, or a stop
bool g_suspend_held = false;      // by the stopping thread, from suspend to resume
char g_restore[128];              // written to standard output when raw mode ends
std::atomic<size_t> g_restore_len{0};

// The terminal the modes are set on: standard input when raw, else standard output.
int tty_fd() {
    return g_raw ? STDIN_FILENO : STDOUT_FILENO;
}

bool foreground(int fd) {
    pid_t fg = tcgetpgrp(fd);
    return fg < 0 || fg == getpgrp(); // not a terminal: nothing to share
}

void write_all(const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return; // the terminal has gone: nothing to put back
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void raw_again() {
    if (g_raw && foreground(STDIN_FILENO)) tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_mode);
    g_continued = 1;
}

} // namespace

bool terminal_raw_begin() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved) != 0) return false;
    // in the background: stopped as the terminal driver would stop a write to it, until
    // `fg` (a process group that no shell looks after is not stopped: no raw mode then)
    for (int tries = 0; !foreground(STDIN_FILENO); tries++) {
        if (tries == 3) return false;
        struct sigaction dfl = {};
        struct sigaction was = {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(SIGTTOU, &dfl, &was);
        kill(0, SIGTTOU);
        sigaction(SIGTTOU, &was, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tcgetattr(STDIN_FILENO, &g_saved); // the shell's, from the moment of the `fg`
    }
    termios raw = g_saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | IXON));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return false;
    g_raw_mode = raw;
    g_raw = true;
    g_was_foreground = true;
    std::atexit(terminal_raw_end);
    return true;
}

void terminal_restore_now() {
    write_all(g_restore, g_restore_len);
    if (g_raw && foreground(STDIN_FILENO)) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

void terminal_suspend() {
    g_suspend_held = g_writing.try_lock_for(WRITE_WAIT);
    g_stops++;
    write_all(g_restore, g_restore_len);
    // in the background the shell has set the terminal its own way already
    if (g_raw && foreground(STDIN_FILENO)) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

void terminal_resume() {
    raw_again();
    if (g_suspend_held) g_writing.unlock();
    g_suspend_held = false;
}

void terminal_continue() {
    std::lock_guard<std::timed_mutex> hold(g_writing);
    raw_again();
}

bool terminal_in_foreground() {
    bool now = foreground(tty_fd());
    if (now && !g_was_foreground) {
        std::lock_guard<std::timed_mutex> hold(g_writing);
        raw_again();
    }
    g_was_foreground = now;
    return now;
}

bool terminal_continued() {
    unsigned stops = g_stops;
    if (!g_continued.exchange(0) && stops == g_stops_seen) return false;
    g_stops_seen = stops;
    return true;
}

void terminal_write(const std::string& text) {
    unsigned stops = g_stops_seen;
    for (size_t done = 0; done < text.size(); done += WRITE_PIECE) {
        std::lock_guard<std::timed_mutex> hold(g_writing);
        if (g_stops != stops || !foreground(STDOUT_FILENO)) return;
        write_all(text.data() + done, std::min(WRITE_PIECE, text.size() - done));
    }
}

void terminal_set_restore(const std::string& text) {
    std::lock_guard<std::timed_mutex> hold(g_writing);
    size_t n = std::min(text.size(), sizeof g_restore);
    std::memcpy(g_restore, text.data(), n);
    g_restore_len = n;
}

void terminal_raw_end() {
    std::lock_guard<std::timed_mutex> hold(g_writing);
    if (foreground(tty_fd())) write_all(g_restore, g_restore_len);
    g_restore_len = 0;
    if (!g_raw) return;
    if (foreground(STDIN_FILENO)) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    g_raw = false;
}

std::string terminal_read_available() {
    std::string s;
    if (!g_raw || !terminal_in_foreground()) return s;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        char buf[64];
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

bool terminal_type_keys(Machine& m, const std::string& typed, bool sequences_skipped,
                        double* seek) {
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
                const std::string sequence = typed.substr(i + 1, j - i);
                i = j;
                if (!seek) continue;
                const struct {
                    const char* sequence;
                    double seconds;
                } SEEKS[] = {{"[D", -SEEK_STEP_SECONDS},  {"[C", SEEK_STEP_SECONDS},
                             {"[5~", -SEEK_PAGE_SECONDS}, {"[6~", SEEK_PAGE_SECONDS},
                             {"[H", SEEK_HOME},           {"OH", SEEK_HOME},
                             {"[1~", SEEK_HOME}};
                for (const auto& k : SEEKS)
                    if (sequence == k.sequence) {
                        *seek = k.seconds;
                        return false;
                    }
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
