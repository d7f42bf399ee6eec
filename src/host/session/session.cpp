// The machine's part of a run, which every front end goes through, the web page too: its
// build compiles this file and none of the outputs (host/session/session_outputs.cpp).
#include "host/session/session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/texts.h"
#include "driver/show.h"
#include "pc/key_script.h"

namespace {

SessionRun& run_of(void* ctx) {
    return *static_cast<SessionRun*>(ctx);
}

bool render_wanted(const FrontEnd& fe, uint64_t n) {
    return fe.shows_frames || (fe.calls->wants_frame && fe.calls->wants_frame(fe.ctx, n));
}

// The next slice, or the time limit when the front end takes no slices; before --start-at,
// the start too, so that the front end begins there.
void arm_timer(const SessionRun& r, Machine& m) {
    Time next = r.limit;
    if (r.fe->slices) next = std::min(next, machine_now(m) + SESSION_SLICE);
    if (machine_now(m) < r.start_at) next = std::min(next, r.start_at); // the start, at once
    machine_set_host_timer(m, next);
}

Time virtual_seconds(double seconds) {
    return static_cast<Time>(seconds * 1e6) * PS_PER_US;
}

// How long before the start the frames are drawn again: more than a frame (14.3 ms), so
// that the first frame the front end gets is drawn whole.
constexpr Time START_RENDER_LEAD = 20 * PS_PER_MS;

void on_frame(void* ctx, Machine& m) {
    const SessionRun& r = run_of(ctx);
    const FrontEnd& fe = *r.fe;
    if (machine_now(m) < r.start_at) { // run through unseen
        machine_set_render(m, machine_now(m) + START_RENDER_LEAD >= r.start_at);
        return;
    }
    if (fe.calls->frame) fe.calls->frame(fe.ctx, m);
    if (!fe.shows_frames) machine_set_render(m, render_wanted(fe, machine_frame_count(m) + 1));
}

void on_host_timer(void* ctx, Machine& m) {
    SessionRun& r = run_of(ctx);
    if (r.fe->calls->slice && machine_now(m) >= r.start_at) r.fe->calls->slice(r.fe->ctx, m);
    if (machine_now(m) >= r.limit) {
        if (!r.fe->limit_names_seconds) throw PowerOff{0, "powered off at the time limit"};
        throw PowerOff{0, "powered off at the time limit of " +
                              session_seconds_text(static_cast<double>(r.limit) / PS_PER_SECOND)};
    }
    arm_timer(r, m);
}

void on_key_wait(void* ctx, Machine& m) {
    const SessionRun& r = run_of(ctx);
    if (r.fe->script_keys && !machine_keys_pending(m)) {
        throw PowerOff{SCRIPT_EXHAUSTED_STATUS,
                       session_key_wait_reason(session_key_wait(r.o->have_keys))};
    }
}

void on_console(void* ctx, const std::string& s) {
    const FrontEnd& fe = *run_of(ctx).fe;
    if (fe.calls->console)
        fe.calls->console(fe.ctx, s);
    else
        session_write_console(s);
}

void on_io(void* ctx, Time t, bool write, uint16_t port, uint8_t value, uint64_t count) {
    const FrontEnd& fe = *run_of(ctx).fe;
    fe.calls->io(fe.ctx, t, write, port, value, count);
}

} // namespace

void session_power_on(SessionRun& r, Machine& m, const MachineConfig& config, const Options& o,
                      const FrontEnd& fe) {
    r.o = &o;
    r.fe = &fe;
    double seconds = o.max_seconds >= 0 ? o.max_seconds : fe.default_seconds;
    r.limit = seconds >= 0 ? virtual_seconds(seconds) : TIME_NEVER;
    r.start_at = virtual_seconds(o.start_at);
    HostHooks hooks;
    hooks.ctx = &r;
    hooks.on_frame = on_frame;
    hooks.on_host_timer = on_host_timer;
    hooks.on_key_wait = on_key_wait;
    hooks.on_console = on_console;
    if (fe.calls->io) hooks.on_io = on_io;
    texts_use(o.texts);
    machine_power_on(m, config, hooks);
    if (r.replay) {
        r.start_at = r.replay_start;
        for (const KeyByte& b : r.replay_keys) machine_schedule_key(m, b.at, b.byte);
    } else {
        schedule_key_script(m, o.key_script);
    }
    machine_set_render(m, r.start_at == 0 && render_wanted(fe, 1));
    arm_timer(r, m);
}

SessionEnd session_run_show(SessionRun& r, Machine& m) {
    SessionEnd end;
    end.run = machine_run(m, show_main);
    if (!end.run.program_ended) return end;
    // the last screen and DOS's prompt, in the files and the sound too
    const FrontEnd& fe = *r.fe;
    if (fe.calls->prompt) fe.calls->prompt(fe.ctx, m);
    double linger = r.o->linger >= 0 ? r.o->linger : fe.linger;
    Time until = r.limit;
    if (linger >= 0) until = std::min(until, end.run.ended_at + virtual_seconds(linger));
    end.prompt = machine_run_dos(m, until);
    if (end.prompt.status != 0 && end.run.status == 0) end.run.status = end.prompt.status;
    return end;
}

namespace {

// The console's text on standard output left its last line open (no line end after it).
bool g_console_line_open = false;

// Both descriptors are one terminal.
bool same_terminal(int a, int b) {
    struct stat sa {
    }, sb{};
    return isatty(a) && isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && sa.st_rdev == sb.st_rdev;
}

} // namespace

void session_write_console(const std::string& utf8) {
    // standard output closed (a pipe whose reader left): the run goes on without the
    // console's text, said once on standard error
    static bool gone = false;
    if (gone || utf8.empty()) return;
    if (std::fwrite(utf8.data(), 1, utf8.size(), stdout) != utf8.size() ||
        std::fflush(stdout) != 0) {
        gone = true;
        g_console_line_open = false;
        session_say("standard output is closed: the console's text goes no further");
        return;
    }
    g_console_line_open = utf8.back() != '\n';
}

void session_say(const std::string& what) {
    if (g_console_line_open && same_terminal(STDOUT_FILENO, STDERR_FILENO)) {
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    g_console_line_open = false;
    std::fprintf(stderr, "quillfern: %s\n", what.c_str());
    std::fflush(stderr);
}

std::string session_seconds_text(double seconds) {
    char b[64];
    std::snprintf(b, sizeof b, "%.6f", seconds);
    std::string s = b;
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s + (s == "1" ? " virtual second" : " virtual seconds");
}

KeyWait session_key_wait(bool script_given) {
    if (script_given) return KeyWait::script_ran_out;
    struct stat in {
    }, null{};
    if (fcntl(STDIN_FILENO, F_GETFD) < 0 && errno == EBADF) return KeyWait::input_closed;
    if (fstat(STDIN_FILENO, &in) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(in.st_mode) &&
        in.st_rdev == null.st_rdev)
        return KeyWait::input_null;
    return KeyWait::input_not_terminal;
}

std::string session_key_wait_reason(KeyWait why) {
    switch (why) {
    case KeyWait::script_ran_out:
        return "the show waits for a key and the key script (--keys) has run out";
    case KeyWait::input_closed:
        return "the show waits for a key and none can come: no --keys, and standard input is "
               "closed";
    case KeyWait::input_null:
        return "the show waits for a key and none can come: no --keys, and standard input is "
               "/dev/null";
    case KeyWait::input_not_terminal:
        break;
    }
    return "the show waits for a key and none can come: no --keys, and standard input is not a "
           "terminal";
}
