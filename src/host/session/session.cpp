// The machine's part of a run, which every front end goes through, the web page too: its
// build compiles this file and none of the outputs (host/session/session_outputs.cpp).
#include "host/session/session.h"

#include <algorithm>
#include <cstdio>

#include "driver/show.h"
#include "pc/key_script.h"

namespace {

SessionRun& run_of(void* ctx) {
    return *static_cast<SessionRun*>(ctx);
}

bool render_wanted(const FrontEnd& fe, uint64_t n) {
    return fe.shows_frames || (fe.calls->wants_frame && fe.calls->wants_frame(fe.ctx, n));
}

// The next slice, or the time limit when the front end takes no slices.
void arm_timer(const SessionRun& r, Machine& m) {
    Time next = r.limit;
    if (r.fe->slices) next = std::min(next, machine_now(m) + SESSION_SLICE);
    machine_set_host_timer(m, next);
}

Time virtual_seconds(double seconds) {
    return static_cast<Time>(seconds * 1e6) * PS_PER_US;
}

void on_frame(void* ctx, Machine& m) {
    const FrontEnd& fe = *run_of(ctx).fe;
    if (fe.calls->frame) fe.calls->frame(fe.ctx, m);
    if (!fe.shows_frames) machine_set_render(m, render_wanted(fe, machine_frame_count(m) + 1));
}

void on_host_timer(void* ctx, Machine& m) {
    SessionRun& r = run_of(ctx);
    if (r.fe->calls->slice) r.fe->calls->slice(r.fe->ctx, m);
    if (machine_now(m) >= r.limit) {
        if (!r.fe->limit_names_seconds) throw PowerOff{0, "powered off at the time limit"};
        throw PowerOff{0, "powered off at the time limit of " +
                              std::to_string(static_cast<double>(r.limit) / PS_PER_SECOND) +
                              " virtual seconds"};
    }
    arm_timer(r, m);
}

void on_key_wait(void* ctx, Machine& m) {
    if (run_of(ctx).fe->script_keys && !machine_keys_pending(m)) {
        throw PowerOff{SCRIPT_EXHAUSTED_STATUS,
                       "the show waits for a key and the key script has none left"};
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
    HostHooks hooks;
    hooks.ctx = &r;
    hooks.on_frame = on_frame;
    hooks.on_host_timer = on_host_timer;
    hooks.on_key_wait = on_key_wait;
    hooks.on_console = on_console;
    if (fe.calls->io) hooks.on_io = on_io;
    machine_power_on(m, config, hooks);
    machine_set_render(m, render_wanted(fe, 1));
    schedule_key_script(m, o.key_script);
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

void session_write_console(const std::string& utf8) {
    // standard output closed (a pipe whose reader left): the run goes on without the
    // console's text, said once on standard error
    static bool gone = false;
    if (gone) return;
    if (std::fwrite(utf8.data(), 1, utf8.size(), stdout) != utf8.size() ||
        std::fflush(stdout) != 0) {
        gone = true;
        std::fprintf(stderr, "quillfern: standard output is closed: the console's text goes "
                             "no further\n");
    }
}
