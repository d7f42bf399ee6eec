#include "host/headless.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <unistd.h>

#include "driver/show.h"
#include "host/audio_out.h"
#include "host/data_dir.h"
#include "host/io_trace.h"
#include "host/png_writer.h"
#include "host/report.h"
#include "host/terminal.h"
#include "host/video_writer.h"
#include "host/wav_writer.h"
#include "pc/key_script.h"

namespace {

constexpr double HEADLESS_DEFAULT_SECONDS = 3600;
constexpr Time SLICE = 10 * PS_PER_MS; // how often a paced run looks at the wall clock

struct Headless {
    const Options* o;
    Time limit;
    bool script;   // keys come from --keys (or from nowhere)
    bool terminal; // keys come from the terminal
    bool paced;    // one virtual second per wall-clock second
    std::chrono::steady_clock::time_point wall_start;
    IoTrace trace;
    std::set<uint64_t> frame_at;
    bool frames_wanted;
    std::unique_ptr<PngFrameQueue> frames; // with --frames
    std::string frame_error;
    std::unique_ptr<AudioOut> audio; // with --wav or --video
    bool wav_on;
    WavWriter wav;
    VideoWriter video;
    bool progress; // a progress line on standard error (a terminal) while a video is written
    bool progress_shown;
    std::chrono::steady_clock::time_point progress_at;
    std::vector<float> core, host; // scratch
    std::vector<int16_t> pcm;
    std::string audio_error;
};

// Moves the machine's sound up to now through the host pipeline into the WAV file; at
// the end also what the pipeline still holds.
void pump_audio(Headless& h, Machine& m, bool end) {
    if (!h.audio) return;
    h.core.clear();
    h.host.clear();
    h.pcm.clear();
    machine_audio_take(m, h.core);
    bool ok = h.audio->process(h.core.data(), h.core.size(), h.host);
    if (ok && end) ok = h.audio->flush(h.host);
    if (!ok && h.audio_error.empty())
        h.audio_error = h.audio->error() ? h.audio->error() : "resampler failed";
    audio_to_int16(h.host, h.pcm);
    if (h.wav_on) wav_write(h.wav, h.pcm);
    h.video.audio(h.pcm);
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
                 static_cast<unsigned long long>(h.video.frames_written()),
                 wall > 0 ? virt / wall : 0.0);
    if (last) std::fputc('\n', stderr);
    std::fflush(stderr);
    h.progress_shown = !last;
}

bool frame_wanted(const Headless& h, uint64_t n) {
    if (!h.frames_wanted) return false;
    if (!h.frame_at.empty()) return h.frame_at.count(n) > 0;
    return n % h.o->frame_every == 0;
}

void arm_timer(Headless& h, Machine& m) {
    Time next = h.limit;
    if (h.paced || h.terminal) next = std::min(next, machine_now(m) + SLICE);
    machine_set_host_timer(m, next);
}

void on_host_timer(void* ctx, Machine& m) {
    auto& h = *static_cast<Headless*>(ctx);
    pump_audio(h, m, false);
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
    pump_audio(h, m, false);
    uint64_t n = machine_frame_count(m);
    if (frame_wanted(h, n) && h.frame_error.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(n));
        std::string path = (std::filesystem::path(h.o->frames_dir) / name).string();
        h.frames->add(path, machine_last_frame(m));
    }
    if (h.video.is_open()) {
        h.video.frame(machine_last_frame(m), machine_now(m));
        if (h.progress) show_progress(h, m, false);
    }
    machine_set_render(m, h.video.is_open() || frame_wanted(h, n + 1));
}

void on_console(void* ctx, const std::string& s) {
    clear_progress(*static_cast<Headless*>(ctx));
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

void on_io(void* ctx, Time t, bool write, uint16_t port, uint8_t value, uint64_t count) {
    io_trace_access(static_cast<Headless*>(ctx)->trace, t, write, port, value, count);
}

} // namespace

int run_headless(const Options& o) {
    Headless h{};
    h.o = &o;
    double secs = o.max_seconds >= 0 ? o.max_seconds : HEADLESS_DEFAULT_SECONDS;
    h.limit = static_cast<Time>(secs * 1e6) * PS_PER_US;
    std::vector<ScriptKey> script;
    if (o.have_keys) {
        std::string err;
        if (!parse_key_script(o.keys, script, err)) {
            std::fprintf(stderr, "quillfern: %s\n", err.c_str());
            return 2;
        }
        h.script = true;
    } else {
        h.terminal = terminal_raw_begin();
        h.script = !h.terminal;
    }
    h.paced = o.realtime || h.terminal;
    h.frame_at.insert(o.frame_at.begin(), o.frame_at.end());
    h.frames_wanted = !o.frames_dir.empty();
    if (h.frames_wanted) {
        std::error_code ec;
        std::filesystem::create_directories(o.frames_dir, ec);
        if (ec) {
            std::fprintf(stderr, "quillfern: cannot create %s\n", o.frames_dir.c_str());
            return 2;
        }
    }
    if (h.frames_wanted) h.frames = std::make_unique<PngFrameQueue>();
    if (!o.trace_io_file.empty() && !io_trace_open(h.trace, o.trace_io_file.c_str())) {
        std::fprintf(stderr, "quillfern: cannot write %s\n", o.trace_io_file.c_str());
        return 2;
    }

    if (!o.wav_file.empty()) {
        if (!wav_open(h.wav, o.wav_file)) {
            std::fprintf(stderr, "quillfern: cannot write %s\n", o.wav_file.c_str());
            return 2;
        }
        h.wav_on = true;
    }
    if (!o.video_file.empty()) {
        std::string err;
        if (!h.video.open(o.video_file, o.video_scale, HOST_AUDIO_RATE, 0, err)) {
            std::fprintf(stderr, "quillfern: %s\n", err.c_str());
            return 2;
        }
        h.progress = isatty(STDERR_FILENO);
    }
    if (h.wav_on || h.video.is_open()) h.audio = std::make_unique<AudioOut>(AUDIO_RATE);

    MachineConfig config = o.machine;
    config.read_file = data_dir_reader(o.data_dir);
    HostHooks hooks;
    hooks.ctx = &h;
    hooks.on_host_timer = on_host_timer;
    hooks.on_key_wait = on_key_wait;
    hooks.on_frame = on_frame;
    hooks.on_console = on_console;
    if (h.trace.file) hooks.on_io = on_io;

    auto m = std::make_unique<Machine>();
    machine_power_on(*m, config, hooks);
    machine_set_render(*m, h.video.is_open() || frame_wanted(h, 1));
    schedule_key_script(*m, script);
    MachineState at_power_on = machine_state(*m);
    h.wall_start = std::chrono::steady_clock::now();
    arm_timer(h, *m);

    RunResult r = machine_run(*m, show_main);
    terminal_raw_end();
    if (h.frames) h.frames->finish(&h.frame_error);
    io_trace_close(h.trace);
    pump_audio(h, *m, true);
    if (h.wav_on && !wav_close(h.wav)) h.audio_error = "cannot write " + o.wav_file;
    std::string video_error;
    if (h.video.is_open()) {
        if (h.progress) show_progress(h, *m, true);
        h.video.close(machine_now(*m), video_error);
    }
    if (!video_error.empty()) std::fprintf(stderr, "quillfern: %s\n", video_error.c_str());
    if (!h.audio_error.empty()) std::fprintf(stderr, "quillfern: %s\n", h.audio_error.c_str());
    if (!r.program_ended) std::fprintf(stderr, "quillfern: %s\n", r.reason.c_str());
    if (!h.frame_error.empty()) std::fprintf(stderr, "quillfern: %s\n", h.frame_error.c_str());
    if (!o.report_file.empty() && !write_report(o.report_file, r, at_power_on, machine_state(*m))) {
        std::fprintf(stderr, "quillfern: cannot write %s\n", o.report_file.c_str());
        return 2;
    }
    if (!video_error.empty() && r.status == 0) return 2; // the video asked for is not there
    return r.status;
}
