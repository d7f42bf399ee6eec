#include "host/headless/headless.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <unistd.h>

#include "driver/show.h"
#include "host/options/data_dir.h"
#include "host/session/outputs.h"
#include "host/session/signals.h"
#include "host/session/tty.h"
#include "host/sound/audio_out.h"
#include "host/sound/sound_worker.h"
#include "pc/key_script.h"

namespace {

constexpr double HEADLESS_DEFAULT_SECONDS = 3600;
constexpr double HEADLESS_DEFAULT_LINGER = 2; // virtual seconds at the DOS prompt
constexpr Time SLICE = 10 * PS_PER_MS;        // how often a paced run looks at the wall clock
// How often the files take the sound. A WAV file alone takes it on the sound worker's
// threads, to which each batch is handed over: a batch is half a second of the devices'
// changes (a few tens of KB), so that the machine's thread seldom stops for a hand-over.
constexpr Time AUDIO_BATCH = 500 * PS_PER_MS;

struct Headless {
    const Options* o;
    Time limit;
    bool script;   // keys come from --keys (or from nowhere)
    bool terminal; // keys come from the terminal
    bool paced;    // one virtual second per wall-clock second
    std::chrono::steady_clock::time_point wall_start;
    Outputs out;
    std::unique_ptr<AudioOut> audio;     // with --wav or --video
    std::unique_ptr<SoundWorker> worker; // makes the WAV file's sound when there is no video
    bool handed_over = false;            // the machine's sound went to the worker
    AudioChanges changes;                // the next batch for the worker, in the room of one
    Time audio_due = 0;                  // when the files take the sound next
    bool progress; // a progress line on standard error (a terminal) while a video is written
    bool progress_shown;
    std::chrono::steady_clock::time_point progress_at;
    std::vector<float> core, host; // scratch
    std::vector<int16_t> pcm;
};

// Moves the machine's sound up to now through the host pipeline into the files; at the
// end also what the pipeline still holds.
void pump_audio(Headless& h, Machine& m, bool end) {
    if (h.handed_over) {
        if (!h.worker) return; // its file failed: no more sound
        machine_audio_hand_over(m, h.changes);
        h.worker->push(h.changes);
        if (end || h.worker->failed()) {
            h.worker->finish(); // the file's error is the machine's thread's again
            h.worker.reset();
            h.out.wav_elsewhere = false;
        }
        return;
    }
    if (!h.audio) return;
    h.core.clear();
    h.host.clear();
    h.pcm.clear();
    machine_audio_take(m, h.core);
    h.audio->process(h.core.data(), h.core.size(), h.host);
    if (end) h.audio->flush(h.host);
    audio_to_int16(h.host, h.pcm);
    outputs_sound(h.out, h.pcm);
}

// The sound in batches of AUDIO_BATCH (with `every` at each call): the sound path then
// runs far less often than the frames come and leaves the machine's working set in the
// caches in between.
void pump_audio_when_due(Headless& h, Machine& m, bool every) {
    if (!every && machine_now(m) < h.audio_due) return;
    pump_audio(h, m, false);
    h.audio_due = machine_now(m) + AUDIO_BATCH;
}

void clear_progress(Headless& h) {
    if (!h.progress_shown) return;
    std::fputs("\r\033[K", stderr);
    h.progress_shown = false;
}

// One line, at most four times a second: virtual time, frames, speed against real time.
void show_progress(Headless& h, const Machine& m, bool last) {
    auto now = std::chrono::steady_clock::now();
    if (!last && now - h.progress_at < std::chrono::milliseconds(250)) return;
    h.progress_at = now;
    double virt = static_cast<double>(machine_now(m)) / PS_PER_SECOND;
    double wall = std::chrono::duration<double>(now - h.wall_start).count();
    std::fprintf(stderr, "\r\033[Kvideo: %.1f s virtual, %llu frames, %.2fx real time", virt,
                 static_cast<unsigned long long>(h.out.video.frames_written()),
                 wall > 0 ? virt / wall : 0.0);
    if (last) std::fputc('\n', stderr);
    std::fflush(stderr);
    h.progress_shown = !last;
}

void arm_timer(Headless& h, Machine& m) {
    Time next = h.limit;
    if (h.paced || h.terminal) next = std::min(next, machine_now(m) + SLICE);
    machine_set_host_timer(m, next);
}

void on_host_timer(void* ctx, Machine& m) {
    auto& h = *static_cast<Headless*>(ctx);
    pump_audio_when_due(h, m, !h.handed_over);
    stop_run_if_signalled();
    outputs_check(h.out);
    if (machine_now(m) >= h.limit) {
        throw PowerOff{0, "powered off at the time limit of " +
                              std::to_string(static_cast<double>(h.limit) / PS_PER_SECOND) +
                              " virtual seconds"};
    }
    if (h.paced) {
        auto due = h.wall_start + std::chrono::nanoseconds(machine_now(m) / 1000);
        std::this_thread::sleep_until(due);
    }
    if (h.terminal) {
        for (char c : terminal_read_available()) {
            KeyStroke k;
            if (c == 0x1B)
                k = {0x01, false};
            else if (c == 0x7F || c == 0x08)
                k = {0x0E, false};
            else if (!key_from_char(c, k))
                continue;
            for (uint8_t b : key_press_bytes(k)) machine_key_byte(m, b);
            for (uint8_t b : key_release_bytes(k))
                machine_schedule_key(m, machine_now(m) + KEY_HOLD, b);
        }
    }
    arm_timer(h, m);
}

void on_key_wait(void* ctx, Machine& m) {
    auto& h = *static_cast<Headless*>(ctx);
    if (h.script && !machine_keys_pending(m)) {
        throw PowerOff{3, "the show waits for a key and the key script has none left"};
    }
}

void on_frame(void* ctx, Machine& m) {
    auto& h = *static_cast<Headless*>(ctx);
    pump_audio_when_due(h, m, h.out.video.is_open()); // a video takes it with every frame
    outputs_frame(h.out, m);
    if (h.progress) show_progress(h, m, false);
    machine_set_render(m, outputs_want_frame(h.out, machine_frame_count(m) + 1));
    stop_run_if_signalled();
    outputs_check(h.out);
}

void on_console(void* ctx, const std::string& s) {
    clear_progress(*static_cast<Headless*>(ctx));
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

void on_io(void* ctx, Time t, bool write, uint16_t port, uint8_t value, uint64_t count) {
    outputs_io(static_cast<Headless*>(ctx)->out, t, write, port, value, count);
}

} // namespace

int run_headless(const Options& o) {
    Headless h{};
    h.o = &o;
    double secs = o.max_seconds >= 0 ? o.max_seconds : HEADLESS_DEFAULT_SECONDS;
    h.limit = static_cast<Time>(secs * 1e6) * PS_PER_US;
    signals_install(); // before raw mode, which a signal must then undo
    if (o.have_keys) {
        h.script = true;
    } else {
        h.terminal = terminal_raw_begin();
        h.script = !h.terminal;
    }
    h.paced = o.realtime || h.terminal;
    if (!outputs_open(h.out, o)) {
        terminal_raw_end();
        return OUTPUT_FAILED_STATUS;
    }
    h.progress = h.out.video.is_open() && isatty(STDERR_FILENO);
    // the files take the sound in blocks: the cheaper form of the low-pass; a WAV file
    // alone is made on the sound worker's threads (below), with a sound path of its own
    const bool sound_elsewhere = h.out.wav_on && !h.out.video.is_open();
    if (outputs_want_sound(h.out) && !sound_elsewhere)
        h.audio = std::make_unique<AudioOut>(AUDIO_RATE, SoundFilterForm::blocks);

    MachineConfig config = o.machine;
    config.open_file = data_dir_opener(o.data_dir);
    HostHooks hooks;
    hooks.ctx = &h;
    hooks.on_host_timer = on_host_timer;
    hooks.on_key_wait = on_key_wait;
    hooks.on_frame = on_frame;
    hooks.on_console = on_console;
    if (h.out.trace.file) hooks.on_io = on_io;

    auto m = machine_new();
    machine_power_on(*m, config, hooks);
    outputs_start(h.out, *m);
    if (!outputs_want_sound(h.out)) machine_audio_unheard(*m);
    if (sound_elsewhere) {
        Audio record;
        machine_audio_hand_over_first(*m, record);
        h.worker = std::make_unique<SoundWorker>(std::move(record), h.out.wav);
        h.out.wav_elsewhere = true;
        h.handed_over = true;
    }
    schedule_key_script(*m, o.key_script);
    h.wall_start = std::chrono::steady_clock::now();
    arm_timer(h, *m);

    RunResult r = machine_run(*m, show_main);
    std::string linger_stop;
    if (r.program_ended) {
        // the last screen and the prompt, in the frames, the video and the sound too
        double linger = o.linger >= 0 ? o.linger : HEADLESS_DEFAULT_LINGER;
        Time until = std::min(h.limit, r.ended_at + static_cast<Time>(linger * 1e6) * PS_PER_US);
        PowerOff off = machine_run_dos(*m, until);
        if (off.status != OUTPUT_FAILED_STATUS) linger_stop = off.reason;
        if (off.status != 0 && r.status == 0) r.status = off.status; // a fault at the prompt
    }
    terminal_raw_end();
    pump_audio(h, *m, true);
    if (h.progress) show_progress(h, *m, true);
    if (!r.program_ended && r.status != OUTPUT_FAILED_STATUS)
        std::fprintf(stderr, "quillfern: %s\n", r.reason.c_str());
    if (!linger_stop.empty()) std::fprintf(stderr, "quillfern: %s\n", linger_stop.c_str());
    return outputs_close(h.out, *m, r);
}
