// One run with its outputs: the machine's part (host/session/session.cpp) with the files,
// the sound chain and the signals around each step of the front end's.
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "host/options/data_dir.h"
#include "host/session/session.h"
#include "host/session/signals.h"

namespace {

Session& session_of(void* ctx) {
    return *static_cast<Session*>(ctx);
}

void say(const std::string& what) {
    session_say(what);
}

// The sound up to now to the files and the front end, when it is due.
void sound_when_due(Session& s, Machine& m) {
    if (machine_now(m) >= s.sound_due) session_sound(s, m);
}

// The sound goes only to the WAV file: the files take no video and the front end never
// takes any.
bool wav_alone(const Session& s) {
    const FrontEndCalls& fe = *s.fe.calls;
    return s.out.wav_on && !s.out.video.is_open() && !fe.hears && !fe.sound;
}

// The machine's changes of level up to now to the sound worker, which makes the sound and
// writes it (the first time: the machine's whole record, and the WAV writer). At the end,
// and as soon as a write has failed, the worker finishes and the writer comes back, for
// outputs_check to see the failure and outputs_close to complete the file.
void pump_to_worker(Session& s, Machine& m, bool end) {
    if (!s.sound_worker) {
        Audio record;
        machine_audio_hand_over_first(m, record);
        s.sound_worker =
            std::make_unique<SoundWorker>(std::move(record), machine_now(m), std::move(s.out.wav));
    } else if (!s.sound_worker->finished()) {
        machine_audio_hand_over(m, s.changes);
        s.sound_worker->push(s.changes);
    }
    if ((end || s.sound_worker->failed()) && !s.sound_worker->finished())
        s.out.wav = s.sound_worker->finish();
}

// Moves the machine's sound through the chain; at the end also what the chain still holds.
void pump_sound(Session& s, Machine& m, bool end) {
    if (s.sound_worker || (!s.audio && wav_alone(s))) {
        s.sound_due = machine_now(m) + s.fe.sound_every;
        pump_to_worker(s, m, end);
        return;
    }
    s.core.clear();
    machine_audio_take(m, s.core);
    s.sound_due = machine_now(m) + s.fe.sound_every;
    const FrontEndCalls& fe = *s.fe.calls;
    if (!outputs_want_sound(s.out) && !(fe.hears && fe.hears(s.fe.ctx))) {
        s.audio.reset(); // nobody listens: the sound so far is dropped
        return;
    }
    if (!s.audio) s.audio = std::make_unique<AudioOut>(AUDIO_RATE);
    s.host.clear();
    s.pcm.clear();
    s.audio->process(s.core.data(), s.core.size(), s.host);
    if (end) s.audio->flush(s.host);
    audio_to_int16(s.host, s.pcm);
    outputs_sound(s.out, s.pcm);
    if (fe.sound) fe.sound(s.fe.ctx, s.pcm);
}

// The first frame or slice the front end gets (at --start-at, else at power-on): the sound
// made while the machine ran through unseen is dropped, and the wall clock starts from
// here.
void begin_if_first(Session& s, Machine& m) {
    if (s.started) return;
    s.started = true;
    if (s.run.start_at == 0) return;
    s.core.clear();
    machine_audio_take(m, s.core);
    s.core.clear();
    s.wall_start =
        std::chrono::steady_clock::now() - std::chrono::nanoseconds(machine_now(m) / 1000);
}

// After each of the front end's steps: a signal or an output that failed ends the run.
void end_if_asked(const Session& s) {
    stop_run_if_signalled();
    outputs_check(s.out);
}

void on_frame(void* ctx, Machine& m) {
    Session& s = session_of(ctx);
    begin_if_first(s, m);
    sound_when_due(s, m);
    outputs_frame(s.out, m);
    if (s.fe.calls->frame) s.fe.calls->frame(s.fe.ctx, m);
    end_if_asked(s);
}

void on_slice(void* ctx, Machine& m) {
    Session& s = session_of(ctx);
    begin_if_first(s, m);
    sound_when_due(s, m);
    if (s.fe.calls->slice) s.fe.calls->slice(s.fe.ctx, m);
    end_if_asked(s);
}

void on_console(void* ctx, const std::string& text) {
    Session& s = session_of(ctx);
    if (s.fe.calls->console)
        s.fe.calls->console(s.fe.ctx, text);
    else
        session_write_console(text);
}

void on_prompt(void* ctx, Machine& m) {
    Session& s = session_of(ctx);
    if (s.fe.calls->prompt) s.fe.calls->prompt(s.fe.ctx, m);
}

bool wants_frame(void* ctx, uint64_t n) {
    return outputs_want_frame(session_of(ctx).out, n);
}

void on_io(void* ctx, Time t, bool write, uint16_t port, uint8_t value, uint64_t count) {
    outputs_io(session_of(ctx).out, t, write, port, value, count);
}

// The session's steps around the front end's, with and without the I/O trace.
const FrontEndCalls SESSION_CALLS = {on_frame, on_slice, on_console, on_prompt,
                                     nullptr,  nullptr,  wants_frame};
const FrontEndCalls SESSION_CALLS_TRACED = {on_frame, on_slice, on_console,  on_prompt,
                                            nullptr,  nullptr,  wants_frame, on_io};

// Why the show ended when it did not end by itself, then why DOS's prompt ended; a
// failed output says so itself when the outputs close.
void say_why_it_ended(const Session& s) {
    const RunResult& r = s.end.run;
    const PowerOff& p = s.end.prompt;
    if (!r.program_ended && r.status != OUTPUT_FAILED_STATUS) say(r.reason);
    if (p.status == OUTPUT_FAILED_STATUS || p.reason.empty()) return;
    if (!s.fe.says_at_once || p.status != 0) say(p.reason);
}

} // namespace

int session_open(Session& s, const Options& o) {
    s.o = &o;
    signals_install();
    return outputs_open(s.out, o);
}

void session_run(Session& s, const FrontEnd& fe) {
    s.fe = fe;
    s.own = fe;
    s.own.calls = s.out.trace.file ? &SESSION_CALLS_TRACED : &SESSION_CALLS;
    s.own.ctx = &s;
    MachineConfig config = s.o->machine;
    config.open_file = data_dir_opener(s.o->data_dir);
    for (bool first = true;; first = false) {
        MachinePtr old = std::move(s.m);
        s.m = machine_new();
        session_power_on(s.run, *s.m, config, *s.o, s.own);
        if (first) {
            outputs_start(s.out, *s.m);
            s.out.started_at = s.o->start_at;
        }
        if (!outputs_want_sound(s.out) && !fe.calls->hears) machine_audio_unheard(*s.m);
        s.wall_start = std::chrono::steady_clock::now();
        s.started = false;
        s.seeking = false;
        s.sound_due = 0;
        old.reset();
        s.end = session_run_show(s.run, *s.m);
        if (!s.seeking) break;
    }
    if (s.fe.says_at_once) say_why_it_ended(s);
}

void session_seek(Session& s, Machine& m, double target_seconds) {
    const Time target =
        target_seconds <= 0 ? 0 : static_cast<Time>(target_seconds * 1e6) * PS_PER_US;
    // this run's keys: those taken, those still to come
    std::vector<KeyByte> all = machine_key_log(m);
    for (const KeyByte& b : machine_keys_scheduled(m)) all.push_back(b);
    std::vector<KeyByte> keys;
    bool held[256] = {}, e0 = false;
    for (size_t i = 0; i < all.size(); i++) {
        const KeyByte& b = all[i];
        const bool prefix = b.byte == 0xE0;
        const size_t id = (b.byte & 0x7Fu) | (e0 ? 0x80u : 0u);
        if (b.at < target) {
            keys.push_back(b);
            if (!prefix) held[id] = !(b.byte & 0x80);
        } else if (!prefix && held[id] && (b.byte & 0x80)) {
            // the release of a key pressed before the target, so that it is not held for ever
            if (e0) keys.push_back({b.at, 0xE0});
            keys.push_back(b);
            held[id] = false;
        }
        e0 = prefix;
    }
    // the key script goes on after the target, as it would have
    for (const KeyByte& b : key_script_bytes(s.o->key_script))
        if (b.at >= target) keys.push_back(b);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const KeyByte& a, const KeyByte& b) { return a.at < b.at; });
    s.run.replay = true;
    s.run.replay_keys = std::move(keys);
    s.run.replay_start = target;
    s.seeking = true;
    throw PowerOff{0, "seek"};
}

void session_sound(Session& s, Machine& m) {
    pump_sound(s, m, false);
}

void session_wait_wall_clock(Session& s, Time t, bool keep_up) {
    auto due = s.wall_start + std::chrono::nanoseconds(t / 1000);
    auto now = std::chrono::steady_clock::now();
    if (due > now) {
        std::this_thread::sleep_until(due);
    } else if (keep_up && now - due > std::chrono::milliseconds(250)) {
        s.wall_start += now - due - std::chrono::milliseconds(250); // fell behind: do not race
    }
}

void session_display_lost(Session& s) {
    s.out.display_lost = true;
    say("the display went away: the outputs hold what was made");
    s.end.run = RunResult{false, DISPLAY_LOST_STATUS, "the display went away", machine_now(*s.m)};
    pump_sound(s, *s.m, true);
    int status = outputs_close(s.out, *s.m, s.end.run);
    std::fflush(nullptr);
    _exit(status); // no destructor may call into the display's library now
}

int session_close(Session& s) {
    pump_sound(s, *s.m, true);
    if (!s.fe.says_at_once) say_why_it_ended(s);
    return outputs_close(s.out, *s.m, s.end.run);
}
