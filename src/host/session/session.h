// One run of the show, whichever front end shows it. The session powers the machine on
// from the options, wires its hooks to the front end and to the outputs, schedules the
// key script, keeps the host timer's slices and the time limit, runs the show and then
// DOS's prompt for the linger, applies the signals, hands the sound through the one sound
// chain, and at the end completes or removes every output, in order. A front end brings
// only what is its own (FrontEnd): presenting a frame, its keys, its pacing, its messages.
//
//   call               what                                           who
//   session_open       the signal handlers, every output opened       the window, the
//   session_run        power-on, the show, DOS's prompt               terminal and the
//   session_close      the last of the sound, the outputs completed   headless runner
//   session_power_on   the machine's part alone                       the web page
//   session_run_show
//
// The machine's part (session_power_on, session_run_show) is all the web page runs: it
// writes no files, has a sound path of its own (host/web/web_sound.h) and no signals, and
// its build holds none of the outputs; session_run is built on the same two calls.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/options/options.h"
#include "host/session/outputs.h"
#include "host/session/tty.h" // the seek keys' steps
#include "host/sound/audio_out.h"
#include "host/sound/sound_worker.h"
#include "pc/front_end.h"

// How often the host timer comes while a front end asks for slices.
constexpr Time SESSION_SLICE = 10 * PS_PER_MS;

// A front end's steps, each called with the front end's context; any may be null. A front
// end keeps them in one constant table, in this order.
struct FrontEndCalls {
    // A frame has been completed, and the files and the sound have it up to now: the front
    // end shows it, paces, reads its keys. It may end the run by throwing PowerOff.
    void (*frame)(void* ctx, Machine& m) = nullptr;
    // A slice of the host timer has passed (every SESSION_SLICE with FrontEnd::slices,
    // else only at the time limit): pacing and keys while no frame comes. It may end the
    // run.
    void (*slice)(void* ctx, Machine& m) = nullptr;
    // Text the program writes to the DOS console (UTF-8); null: to standard output.
    void (*console)(void* ctx, const std::string& utf8) = nullptr;
    // The program has ended: DOS's prompt follows, until the linger is over or a hook
    // powers the machine off.
    void (*prompt)(void* ctx, Machine& m) = nullptr;
    // The host's sound (HOST_AUDIO_RATE, 16 bits) as the files get it, for a sound device
    // or a recording of the front end's own.
    void (*sound)(void* ctx, const std::vector<int16_t>& pcm) = nullptr;
    // True while the front end takes the sound. Null: it never does, and when the files
    // take none either the machine makes none.
    bool (*hears)(void* ctx) = nullptr;
    // The session's own, which a front end leaves out: whether frame n must be rendered
    // although the front end shows none (the files take it), and the port accesses for
    // the I/O trace (HostHooks::on_io; null: the machine reports none).
    bool (*wants_frame)(void* ctx, uint64_t n) = nullptr;
    void (*io)(void* ctx, Time t, bool write, uint16_t port, uint8_t value,
               uint64_t count) = nullptr;
};

// A front end's part of a run: its steps and what the run is like for it.
struct FrontEnd {
    const FrontEndCalls* calls = nullptr;
    void* ctx = nullptr;
    bool slices = true;               // the host timer every SESSION_SLICE; else at the limit only
    bool script_keys = false;         // keys come only from the key script: a wait for a key
                                      // with none left ends the run (status 3)
    bool shows_frames = true;         // every frame is rendered; else only those the files take
    double default_seconds = -1;      // the time limit without --max-seconds; < 0: none
    bool limit_names_seconds = false; // the power-off reason at the limit names its seconds
    double linger = -1;               // seconds at DOS's prompt without --linger; < 0: until
                                      // a hook powers the machine off
    bool says_at_once = false;        // why the run ended is said as soon as it ends, and of DOS's
                                      // prompt only an end with a status; else session_close
                                      // says both after the front end has put its screen back
    Time sound_every = 0;             // the sound goes on at the frames and slices at least this
                                      // far apart in virtual time; 0: at each
};

// The exit status of a run whose key script ran out while the show waits for a key.
constexpr int SCRIPT_EXHAUSTED_STATUS = 3;
// Why a run ends when Ctrl+Q, the quit key of the window and the terminal, asks for it:
// as closing the window, every output completed and the status 0.
constexpr const char* QUIT_KEY_REASON = "Ctrl+Q ended the run";

// ---- The machine's part of a run ----

// What the hooks need through a run: the front end and the limits.
struct SessionRun {
    const Options* o = nullptr;
    const FrontEnd* fe = nullptr;
    Time limit = TIME_NEVER; // --max-seconds or the front end's default
    Time start_at = 0;       // --start-at: until then the front end sees nothing of the run
    // A seek's run again from power-on: these key bytes instead of the options' script,
    // and this start instead of --start-at.
    bool replay = false;
    std::vector<KeyByte> replay_keys;
    Time replay_start = 0;
};
// How a run ended: the program (its status that of DOS's prompt when the program ended
// well and the prompt did not) and, after a program that ended, DOS's prompt.
struct SessionEnd {
    RunResult run{};
    PowerOff prompt{0, ""};
};

// Powers m on with config (the options' machine and its data files), the hooks into fe;
// schedules the options' key script, turns the renderer on for the front end or the first
// frame it wants, and sets the host timer. The host's only power-on.
void session_power_on(SessionRun& r, Machine& m, const MachineConfig& config, const Options& o,
                      const FrontEnd& fe);
// Runs the show until it ends, a hook powers the machine off or the time limit comes;
// after a show that ended, DOS's prompt (fe.prompt first) until the linger is over or a
// hook powers off. Blocks for the whole run.
SessionEnd session_run_show(SessionRun& r, Machine& m);
// The console's text on standard output, at once: what a front end without its own
// does with it. It notes whether the text left its last line open.
void session_write_console(const std::string& utf8);
// One line of the program's own on standard error, "quillfern: " and what: always on a
// line of its own, as when the console's text left a line open on standard output and
// both go to one terminal, a line end is written to standard output first. Every front
// end's messages go through it.
void session_say(const std::string& what);

// Virtual seconds as a person writes them: "5 virtual seconds", "4.25 virtual seconds",
// "1 virtual second" (to the microsecond, no trailing zeros).
std::string session_seconds_text(double seconds);

// Where a front end that takes keys only from the key script stands when the show waits
// for a key and none is left, and what the run then says.
enum class KeyWait {
    script_ran_out,     // --keys was given and every key of it was typed
    input_closed,       // no --keys; standard input is closed
    input_null,         // no --keys; standard input is /dev/null
    input_not_terminal, // no --keys; standard input is a file or a pipe
};
// Which of them applies now: script_given is whether --keys was given.
KeyWait session_key_wait(bool script_given);
std::string session_key_wait_reason(KeyWait why);

// ---- One run with its outputs ----

struct Session {
    const Options* o = nullptr;
    FrontEnd fe;  // the front end's part
    FrontEnd own; // what the machine's part calls: the session's steps around fe's
    SessionRun run;
    MachinePtr m;
    Outputs out; // --frames, --wav, --video, --trace-io, --report
    SessionEnd end;
    // The wall clock of a paced run: virtual time t is due at wall_start + t. Set as the
    // show starts; a front end that holds the machine still (Pause) moves it on.
    std::chrono::steady_clock::time_point wall_start;
    // The sound chain, while anything takes the sound, and what passes through it.
    std::unique_ptr<AudioOut> audio;
    std::vector<float> core, host;
    std::vector<int16_t> pcm;
    // Instead, when the files take the sound without a video and the front end takes none
    // (headless --wav alone): the worker thread that makes it and writes the WAV file (it
    // has out.wav until the end), and the batch of changes handed over to it.
    std::unique_ptr<SoundWorker> sound_worker;
    AudioChanges changes;
    Time sound_due = 0;   // when the sound goes on next (FrontEnd::sound_every)
    bool started = false; // the front end has had its first frame or slice (--start-at)
    bool seeking = false; // session_seek ended the machine's run: it runs again from power-on
};

// Installs the signal handlers (before a front end makes the terminal raw, which they put
// back) and opens every output asked for. Returns -1, or after a line on standard error,
// with nothing left behind, the status the front end then ends with (OUTPUT_FAILED_STATUS,
// or 128 + the signal that ended a wait for a FIFO's reader).
int session_open(Session& s, const Options& o);
// Runs the show with fe's part, as session_run_show, with the files and the sound chain
// fed at every frame and slice, the run ended on a signal or an output that fails, and
// (with fe.says_at_once) why it ended said.
void session_run(Session& s, const FrontEnd& fe);
// Hands the machine's sound up to now through the sound chain to the files and the front
// end (a front end that starts or stops a recording of its own calls it first).
void session_sound(Session& s, Machine& m);
// From a front end's step: the run jumps to virtual time target (clamped at power-on). The
// machine runs again from power-on, as fast as it can and unseen, with the keys this run
// has had before target (every key pressed live is kept with its virtual time, and the
// key script goes on), so that what follows is exactly what a run that had been at that
// moment shows; the front end then goes on from there. It throws, to end the machine's
// run; a front end resets what it holds of the machine's keys when its frame comes again.
[[noreturn]] void session_seek(Session& s, Machine& m, double target_seconds);
// Sleeps until virtual time t is due on the wall clock. With keep_up, a run that has
// fallen more than 250 ms behind moves the clock on rather than racing to catch up (a
// front end that plays as it goes); without, it catches up (--realtime).
void session_wait_wall_clock(Session& s, Time t, bool keep_up);
// At the end of the run: the last of the sound (what the chain still holds), why the run
// ended (unless said at once), every output completed or removed and the report; returns
// the exit status: the run's, or OUTPUT_FAILED_STATUS when an output failed.
int session_close(Session& s);
// The display went away under the window: completes every output with what was made (the
// report with "display_lost": true), says so in one line and ends the process with
// DISPLAY_LOST_STATUS. For a handler that may not return to where the loss was found.
[[noreturn]] void session_display_lost(Session& s);
