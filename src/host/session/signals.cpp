#include "host/session/signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <semaphore.h>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "host/files/output_file.h"
#include "host/session/tty.h"
#include "pc/front_end.h"

namespace {

volatile sig_atomic_t g_pending = 0;
volatile sig_atomic_t g_count = 0;

const int ENDING[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Every handler runs with the terminal's job-control signals held off, so none stops the
// process half-way through one.
void set_handler(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGTSTP);
    sigaddset(&sa.sa_mask, SIGCONT);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

void on_end(int sig) {
    g_count = g_count + 1;
    if (g_pending) { // asked twice: end now, leaving no temporary file behind
        output_remove_temps_now();
        terminal_restore_now();
        set_handler(sig, SIG_DFL);
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, sig);
        sigprocmask(SIG_UNBLOCK, &s, nullptr);
        raise(sig);
        return;
    }
    g_pending = sig;
}

// Ctrl+Z and SIGCONT are handled by a thread of their own, woken by the handlers: it
// waits for the front end's piece of drawing, puts the terminal back, stops the process,
// and after `fg` makes the terminal raw again. It takes no other signal.
sem_t g_wake;
volatile sig_atomic_t g_stop_asked = 0;
volatile sig_atomic_t g_continue_asked = 0;
volatile sig_atomic_t g_watching = 0; // the thread runs

void on_stop(int);

void stop_now() {
    set_handler(SIGTSTP, SIG_DFL);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTSTP);
    raise(SIGTSTP); // pending, as this thread holds it off: a SIGCONT from now on drops it
    if (g_continue_asked) {
        // the shell's `fg` came before the stop (it saw the job stop when its first
        // process, an sh or a make, did): stopping now would be for good
        timespec now{};
        sigtimedwait(&s, nullptr, &now);
    } else {
        pthread_sigmask(SIG_UNBLOCK, &s, nullptr); // the stop: until SIGCONT
        pthread_sigmask(SIG_BLOCK, &s, nullptr);
    }
    set_handler(SIGTSTP, on_stop);
}

void watch_stops() {
    for (;;) {
        while (sem_wait(&g_wake) != 0) {
        }
        if (g_stop_asked) {
            g_stop_asked = 0;
            terminal_suspend();
            stop_now();
            g_continue_asked = 0; // this stop's own SIGCONT
            terminal_resume();
        }
        if (g_continue_asked) {
            g_continue_asked = 0;
            terminal_continue();
        }
    }
}

void on_stop(int) {
    int saved = errno;
    if (g_watching) {
        g_continue_asked = 0; // a SIGCONT from now on takes this stop back
        g_stop_asked = 1;
        sem_post(&g_wake);
    } else { // no thread: the stop at once, the terminal as it is
        set_handler(SIGTSTP, SIG_DFL);
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGTSTP);
        sigprocmask(SIG_UNBLOCK, &s, nullptr);
        raise(SIGTSTP);
        set_handler(SIGTSTP, on_stop);
    }
    errno = saved;
}

void on_continue(int) {
    int saved = errno;
    if (g_watching) {
        g_continue_asked = 1;
        sem_post(&g_wake);
    }
    errno = saved;
}

void start_watching() {
    if (sem_init(&g_wake, 0, 0) != 0) return;
    // the thread takes no signal but the stop it raises itself
    sigset_t all, was;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &was);
    try {
        std::thread(watch_stops).detach();
        g_watching = 1;
    } catch (const std::system_error&) {
        // no thread: a stop then leaves the terminal as it is
    }
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
}

} // namespace

void signals_install() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    start_watching();
    for (int sig : ENDING) set_handler(sig, on_end);
    set_handler(SIGTSTP, on_stop);
    set_handler(SIGCONT, on_continue);
    // the terminal is touched only in the foreground (host/session/tty.h): a stray touch
    // from the background must not stop this process alone, where the shell does not see it
    set_handler(SIGTTOU, SIG_IGN);
    set_handler(SIGTTIN, SIG_IGN);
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
