#include "host/session/signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

#include "host/files/output_file.h"
#include "host/session/tty.h"
#include "pc/front_end.h"

namespace {

volatile sig_atomic_t g_pending = 0;
volatile sig_atomic_t g_count = 0;

const int ENDING[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void set_handler(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

void on_end(int sig) {
    g_count = g_count + 1;
    if (g_pending) { // asked twice: end now, leaving no temporary file behind
        output_remove_temps_now();
        terminal_restore_now();
        set_handler(sig, SIG_DFL);
        raise(sig);
        return;
    }
    g_pending = sig;
}

// The terminal as it was, then the stop itself: the default action with the signal
// unblocked; on return (after SIGCONT) the handler is put back.
void on_stop(int) {
    int saved = errno;
    terminal_restore_now();
    set_handler(SIGTSTP, SIG_DFL);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
    raise(SIGTSTP);
    set_handler(SIGTSTP, on_stop);
    terminal_raw_again();
    errno = saved;
}

void on_continue(int) {
    int saved = errno;
    terminal_raw_again();
    errno = saved;
}

} // namespace

void signals_install() {
    for (int sig : ENDING) set_handler(sig, on_end);
    set_handler(SIGTSTP, on_stop);
    set_handler(SIGCONT, on_continue);
    set_handler(SIGXFSZ, SIG_IGN);
    set_handler(SIGPIPE, SIG_IGN);
    output_set_wait_stop(signal_count);
}

int signal_count() {
    return g_count;
}

int signal_pending() {
    return g_pending;
}

const char* signal_name(int sig) {
    switch (sig) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGQUIT:
        return "SIGQUIT";
    default:
        return "a signal";
    }
}

void stop_run_if_signalled() {
    if (int sig = signal_pending())
        throw PowerOff{128 + sig, std::string("interrupted by ") + signal_name(sig)};
}
