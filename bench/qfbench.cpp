// qfbench: the benchmarks of `make bench`. Each measures its cases side by side in one
// run, alternating them, and prints the medians beside the targets they are held to.
//
//   show     the whole show headless in this process, once per sound device (none, the
//            PC speaker, the D/A converter, the Sound Blaster): virtual seconds per wall
//            second
//   outputs  build/quillfern headless as a child process: the whole show plain, writing
//            every frame as a PNG file, and writing a WAV file (wall and CPU time)
//   sound    the host's sound chain alone, in this process: the whole show's record of
//            level changes, per sound device, made into the WAV file's 16-bit samples:
//            CPU time per 48 kHz sample
//   premix   the show's pre-mixer on the default tune against libopenmpt rendering the
//            same module at 8372 Hz mono without interpolation, the same number of samples
//            each: time per output sample
//   window   build/quillfern in its window under Xvfb in real time with the scroller and
//            the converter's sound: the share of one core of it and of the X server
//            together (the server's part too), beside a headless run paced in real time
//            with the same sound path; whether a GL rasteriser was loaded
//   memory   peak resident memory of each mode (from the runs above), and of --video at each
//            --video-scale from 1 to 4
//
// Usage: qfbench [--data DIR] [--binary PATH] [--score FILE] [--only NAME] [--reps N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "driver/show.h"
#include "host/options/data_dir.h"
#include "host/sound/audio_out.h"
#include "music/module.h"
#include "music/orchestration.h"
#include "music/premix.h"
#include "pc/key_script.h"
#include "pc/machine.h"
#include "pc/runtime.h"
#include "tune.h"

#ifdef QF_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.hpp>
#endif

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The whole show once per sound device, as the golden digests run it (the README's
// 70-second show: the scroller until 20 s, the dialogue until 60 s).
struct Device {
    const char* name;
    const char* keys;
    double target; // virtual seconds per wall second, at least
};
const Device DEVICES[] = {
    {"no sound", "0.1:4 0.2:y 20:esc 60:esc", 2000},
    {"PC speaker", "0.1:1 0.2:n 20:esc 60:esc", 1000},
    {"D/A converter", "0.1:2 0.2:1 0.3:y 20:esc 60:esc", 1000},
    {"Sound Blaster", "0.1:3 0.2:n 20:esc 60:esc", 1000},
};
const char* SHOW_KEYS = DEVICES[0].keys;
const char* CONVERTER_KEYS = DEVICES[2].keys;
const char* RTC = "1994-12-24 18:00:00";

constexpr double FRAMES_TARGET = 30;     // --frames, every frame: times real time
constexpr double LATENCY_MEDIAN_MS = 40; // the window's sound: a level change to the device
constexpr double LATENCY_WORST_MS = 50;
constexpr double WAV_TARGET = 0.30;        // --wav: at most this much over the plain run
constexpr double WAV_CPU_TARGET = 0.60;    // --wav: CPU time, at most this much over plain
constexpr double SOUND_CHAIN_NS = 4;       // the sound chain: CPU ns per 48 kHz sample, at most
constexpr int PREMIX_PAIRS = 15;           // pre-mix and libopenmpt runs (each some ms)
constexpr int WAV_PAIRS = 15;              // plain and --wav runs (each well under 0.1 s)
constexpr double PREMIX_TARGET = 10;       // our pre-mix against libopenmpt, per sample
constexpr double WINDOW_CPU_TARGET = 0.04; // the window and the X server: share of a core
constexpr double WINDOW_MEMORY_MB = 64;    // peak resident memory of the window

const char* verdict(bool met) {
    return met ? "met" : "NOT MET";
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The two runs of pair `turn`, one after the other, b first on odd turns: what one run
// leaves behind (a file written and removed, the caches, a change of the host's speed)
// falls as often on the other.
template <typename A, typename B> void in_either_order(int turn, A a, B b) {
    if (turn % 2 == 0) {
        a();
        b();
    } else {
        b();
        a();
    }
}

struct Settings {
    std::string data = "build/data";
    std::string binary = "build/quillfern";
    std::string score = "tools/tunegen/quillfern.tune";
    std::string only;
    int reps = 5;
};

// ---- show ------------------------------------------------------------------------------

struct ShowRun {
    bool render;
};

void show_on_frame(void* ctx, Machine& m) {
    if (static_cast<ShowRun*>(ctx)->render) machine_set_render(m, true);
}

void show_on_key_wait(void*, Machine& m) {
    if (!machine_keys_pending(m)) throw PowerOff{3, "out of keys"};
}

void show_on_timer(void*, Machine&) {
    throw PowerOff{0, "time limit"};
}

// One run of the show; returns virtual seconds and wall seconds.
std::pair<double, double> run_show(const std::string& data, bool render,
                                   const char* keys = SHOW_KEYS) {
    ShowRun ctx{render};
    MachineConfig config;
    config.rtc = {1994, 12, 24, 18, 0, 0};
    config.open_file = data_dir_opener(data);
    HostHooks hooks;
    hooks.ctx = &ctx;
    hooks.on_frame = show_on_frame;
    hooks.on_key_wait = show_on_key_wait;
    hooks.on_host_timer = show_on_timer;
    hooks.on_console = [](void*, const std::string&) {};
    auto m = std::make_unique<Machine>();
    machine_power_on(*m, config, hooks);
    machine_audio_unheard(*m); // as the headless show without sound output
    machine_set_render(*m, render);
    std::vector<ScriptKey> script;
    std::string err;
    parse_key_script(keys, script, err);
    schedule_key_script(*m, script);
    machine_set_host_timer(*m, 600 * PS_PER_SECOND);
    auto t0 = Clock::now();
    RunResult r = machine_run(*m, show_main);
    double wall = seconds_since(t0);
    if (r.status != 0)
        std::fprintf(stderr, "qfbench: the show ended with %d: %s\n", r.status, r.reason.c_str());
    return {static_cast<double>(machine_now(*m)) / PS_PER_SECOND, wall};
}

void bench_show(const Settings& s) {
    std::printf("show: the whole show headless in-process per sound device, data %s, medians "
                "of %d alternated runs\n",
                s.data.c_str(), s.reps);
    constexpr size_t N = std::size(DEVICES);
    std::vector<double> speed[N];
    double virt[N] = {};
    for (int i = 0; i < s.reps; i++) {
        for (size_t d = 0; d < N; d++) {
            auto [v, w] = run_show(s.data, false, DEVICES[d].keys);
            virt[d] = v;
            speed[d].push_back(v / w);
        }
    }
    for (size_t d = 0; d < N; d++) {
        double x = median(speed[d]);
        std::printf("  %-14s %6.2f virtual s: %8.0f x real time   target >= %4.0f x  %s\n",
                    DEVICES[d].name, virt[d], x, DEVICES[d].target,
                    verdict(x >= DEVICES[d].target));
    }
    std::printf("\n");
}

// ---- premix ----------------------------------------------------------------------------

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The default tune, or the same tune composed here from its score when the build has not
// made the file.
std::vector<uint8_t> default_tune(const Settings& s, std::string& from) {
    std::string path = (std::filesystem::path(s.data) / "quillf.000").string();
    if (std::filesystem::exists(path)) {
        from = path;
        return read_bytes(path);
    }
    std::ifstream in(s.score);
    std::stringstream text;
    text << in.rdbuf();
    tunegen::Module mod = tunegen::compile_score(text.str(), tunegen::make_samples());
    from = "composed from " + s.score;
    return tunegen::write_module(mod);
}

struct PremixRun {
    const std::vector<uint8_t>* file;
    double seconds = 0; // pre-mixing all patterns
    uint64_t samples = 0;
    bool done = false;
};
PremixRun* g_premix;

// The samples premix_pattern(k) writes when it starts at `speed`, which its count gives
// only modulo 65536: the rows up to a break, each speed x 170 samples (one at speed 0),
// the speed taken after the row's cells. Leaves in speed the one the next pattern
// starts at.
uint64_t pattern_samples(uint16_t k, uint16_t& speed) {
    const auto* cells = reinterpret_cast<const PatternCell*>(far_pointer(pattern_data[k]));
    uint64_t n = 0;
    for (int row = 0; row < PATTERN_ROWS; row++) {
        for (int c = 0; c < PATTERN_CHANNELS; c++) {
            const PatternCell& cell = cells[row * PATTERN_CHANNELS + c];
            if (cell.effect == 0x0F) speed = cell.param;
            if (cell.effect == 0x0D) return n;
        }
        n += std::max(1, speed * TICK_SAMPLES);
    }
    return n;
}

void premix_program() {
    PremixRun& p = *g_premix;
    reset_music_data();
    read_module_header();
    reserve_premix_windows();
    read_module_body();
    uint16_t speed = tune_speed;
    for (uint16_t k = 0; k < pattern_count; k++) p.samples += pattern_samples(k, speed);
    dos_delay(20); // past the end of the frame that began before the picture was turned off
    auto t0 = Clock::now();
    for (uint16_t k = 0; k < pattern_count; k++) premix_pattern(k);
    p.seconds = seconds_since(t0);
    p.done = true;
}

// The show's loader and pre-mixer on a virtual PC; times the pre-mix of every pattern.
// The instant profile prices no work, so that time does not move on while it mixes and
// the figure is the mixer's own; on a priced profile each row's charge moves the machine
// on as in the show (with the picture not drawn, as in a headless run without frames).
PremixRun run_premix(const std::vector<uint8_t>& file, MachineProfileId profile) {
    PremixRun p;
    p.file = &file;
    auto m = std::make_unique<Machine>();
    MachineConfig cfg;
    cfg.free_memory_kb = MAX_FREE_MEMORY_KB;
    cfg.profile = profile;
    const MemoryFiles files{{"quillf.000", file}};
    cfg.read_file = machine_memory_files(&files);
    HostHooks hooks;
    hooks.on_console = [](void*, const std::string&) {};
    machine_power_on(*m, cfg, hooks);
    machine_set_render(*m, false);
    g_premix = &p;
    machine_run(*m, premix_program);
    g_premix = nullptr;
    return p;
}

#ifdef QF_HAVE_OPENMPT
// libopenmpt renders `want` samples of the song (repeated as often as that takes) at
// 8372 Hz mono, interpolation off; the time of the rendering only (the module is loaded
// before).
std::pair<double, uint64_t> run_openmpt(const std::vector<uint8_t>& file, uint64_t want) {
    openmpt::module mod(file);
    mod.set_repeat_count(-1);
    mod.set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH, 1);
    std::vector<int16_t> buf(4096);
    uint64_t samples = 0;
    auto t0 = Clock::now();
    while (samples < want) {
        size_t n = mod.read(MIX_RATE, std::min<uint64_t>(buf.size(), want - samples), buf.data());
        if (n == 0) break;
        samples += n;
    }
    return {seconds_since(t0), samples};
}
#endif

void bench_premix(const Settings& s) {
    std::string from;
    std::vector<uint8_t> file = default_tune(s, from);
    // Each run takes a few milliseconds, shorter than the host's changes of speed: the ratio
    // is the median of each pair's own.
    const int reps = std::max(s.reps, PREMIX_PAIRS);
    std::printf("premix: the tune (%s, %zu bytes), medians of %d alternated pairs of runs\n",
                from.c_str(), file.size(), reps);
    std::vector<double> ours, theirs, priced;
    [[maybe_unused]] std::vector<double> ratios;
    // as many samples as ours give (the same each run), for libopenmpt to make
    const uint64_t our_samples = run_premix(file, PROFILE_INSTANT).samples;
    [[maybe_unused]] uint64_t their_samples = 0; // without libopenmpt nothing to compare
    for (int i = 0; i < reps; i++) {
        PremixRun p;
        [[maybe_unused]] std::pair<double, uint64_t> them{};
        in_either_order(
            i, [&] { p = run_premix(file, PROFILE_INSTANT); },
            [&] {
#ifdef QF_HAVE_OPENMPT
                them = run_openmpt(file, our_samples);
#endif
            });
        if (!p.done) {
            std::printf("  the show's loader refuses the module\n\n");
            return;
        }
        ours.push_back(p.seconds);
#ifdef QF_HAVE_OPENMPT
        theirs.push_back(them.first);
        their_samples = them.second;
        if (their_samples && p.seconds > 0)
            ratios.push_back((them.first / static_cast<double>(their_samples)) /
                             (p.seconds / static_cast<double>(our_samples)));
#endif
        priced.push_back(run_premix(file, PROFILE_DEFAULT).seconds);
    }
    double a = median(ours);
    auto per_sample_ns = [](double seconds, uint64_t n) {
        return n ? seconds * 1e9 / static_cast<double>(n) : 0.0;
    };
    std::printf("  our pre-mix, every pattern once: %8.3f ms for %llu samples at %u Hz (%.1f s), "
                "%.2f ns a sample\n",
                a * 1e3, static_cast<unsigned long long>(our_samples), MIX_RATE,
                static_cast<double>(our_samples) / MIX_RATE, per_sample_ns(a, our_samples));
    std::printf("  the same on the %s machine:    %8.3f ms (its time moving on row by row)\n",
                MACHINE_PROFILES[PROFILE_DEFAULT].name, median(priced) * 1e3);
#ifdef QF_HAVE_OPENMPT
    double b = median(theirs);
    std::printf("  libopenmpt, as many samples:     %8.3f ms for %llu samples at %u Hz, %.2f ns a "
                "sample\n",
                b * 1e3, static_cast<unsigned long long>(their_samples), MIX_RATE,
                per_sample_ns(b, their_samples));
    if (!ratios.empty()) {
        double x = median(ratios);
        std::printf("  ours faster per sample:          %8.2f x   target >= %.0f x  %s\n", x,
                    PREMIX_TARGET, verdict(x >= PREMIX_TARGET));
    }
#else
    std::printf("  libopenmpt-dev was not found when qfbench was built: no comparison\n");
#endif
    std::printf("\n");
}

// ---- child processes -------------------------------------------------------------------

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Starts a program with extra environment variables, standard output and error to
// /dev/null (unless keep_stderr); -1 on failure.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env_extra,
            int out_fd = -1) {
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) env.push_back(*e);
    for (const std::string& e : env_extra) env.push_back(e);
    std::vector<char*> argv, envp;
    std::vector<std::string> a = args;
    for (std::string& x : a) argv.push_back(x.data());
    argv.push_back(nullptr);
    for (std::string& x : env) envp.push_back(x.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 3);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// CPU seconds (user and system, all threads) of a running process, from /proc/PID/stat.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::stringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; i++) { // fields 14 and 15: utime, stime
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Peak resident memory in KB of a process, from its VmHWM while it runs.
long vm_hwm_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

struct ChildRun {
    double wall = -1;  // seconds from the start to the exit
    double cpu = -1;   // user and system seconds of the process, all its threads
    long peak_kb = -1; // ru_maxrss: the largest of the process and the children it waited for
    int status = -1;
};

// Runs a child to its end.
ChildRun run_child(const std::vector<std::string>& args) {
    ChildRun r;
    auto t0 = Clock::now();
    pid_t pid = spawn(args, {});
    if (pid < 0) return r;
    int st = 0;
    rusage ru{};
    if (wait4(pid, &st, 0, &ru) != pid) return r;
    r.wall = seconds_since(t0);
    r.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    r.peak_kb = ru.ru_maxrss;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The peak memory of each mode, filled in by the benchmarks that run it.
struct Peaks {
    std::vector<std::pair<std::string, long>> kb;
};

std::string temp_path(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("qfbench_" + std::to_string(getpid()) + "_" + name))
        .string();
}

// ---- outputs --------------------------------------------------------------------------

void bench_outputs(const Settings& s, Peaks& peaks) {
    int reps = std::min(s.reps, 3);
    std::printf("outputs: %s headless, the whole show with the converter, medians of %d "
                "runs with --frames, then of %d pairs of a plain and a --wav run, in either order "
                "in turn\n",
                s.binary.c_str(), reps, WAV_PAIRS);
    double virt = run_show(s.data, false, CONVERTER_KEYS).first;
    std::vector<std::string> base = {s.binary, "--headless", "--data", s.data,
                                     "--rtc",  RTC,          "--keys", CONVERTER_KEYS};
    std::string frames_dir = temp_path("frames"), wav = temp_path("sound.wav");
    std::vector<std::string> frames = base, with_wav = base;
    frames.insert(frames.end(), {"--frames", frames_dir, "--frame-every", "1"});
    with_wav.insert(with_wav.end(), {"--wav", wav});
    std::vector<double> plain_wall, frames_wall, wav_ratio, wav_extra, wav_cpu_ratio;
    double wav_samples = 0; // in the WAV file: 16-bit mono after a 44-byte header
    ChildRun p{}, f{}, w{};
    size_t frame_files = 0;
    // The frames' runs first: the thousands of files they write and remove keep the disk
    // busy for a while after, which would fall on whichever run came next. Then the plain
    // runs and the runs with a WAV file in turn, each pair under the same conditions.
    for (int i = 0; i < reps; i++) {
        f = run_child(frames);
        frame_files = 0;
        for (auto& e : std::filesystem::directory_iterator(frames_dir))
            frame_files += e.is_regular_file();
        std::filesystem::remove_all(frames_dir);
        if (f.status != 0) {
            std::printf("  a run with --frames failed: status %d\n\n", f.status);
            return;
        }
        frames_wall.push_back(f.wall);
    }
    sync();
    for (int i = 0; i < WAV_PAIRS; i++) {
        in_either_order(
            i, [&] { p = run_child(base); }, [&] { w = run_child(with_wav); });
        std::error_code ec;
        uintmax_t wav_bytes = std::filesystem::file_size(wav, ec);
        if (!ec && wav_bytes > 44) wav_samples = static_cast<double>(wav_bytes - 44) / 2;
        std::filesystem::remove(wav);
        if (p.status != 0 || w.status != 0) {
            std::printf("  a run failed: status %d, %d\n\n", p.status, w.status);
            return;
        }
        plain_wall.push_back(p.wall);
        wav_ratio.push_back(w.wall / p.wall);
        wav_extra.push_back(w.wall - p.wall);
        wav_cpu_ratio.push_back(w.cpu / p.cpu);
    }
    double plain = median(plain_wall), fr = virt / median(frames_wall), wr = median(wav_ratio) - 1;
    std::printf("  plain:                     %8.3f s wall, %8.0f x real time\n", plain,
                virt / plain);
    std::printf(
        "  --frames, every frame:     %8.1f x real time (%zu PNG files)   target >= %.0f x  "
        "%s\n",
        fr, frame_files, FRAMES_TARGET, verdict(fr >= FRAMES_TARGET));
    // the sound path's cost per host sample written
    double extra = median(wav_extra), host_samples = std::max(wav_samples, 1.0);
    std::printf("  --wav over plain:          %+8.1f %%   target <= +%.0f %%  %s\n", wr * 100,
                WAV_TARGET * 100, verdict(wr <= WAV_TARGET));
    double cr = median(wav_cpu_ratio) - 1; // user and system time, every thread
    std::printf("  --wav over plain, CPU:     %+8.1f %%   target <= +%.0f %%  %s\n", cr * 100,
                WAV_CPU_TARGET * 100, verdict(cr <= WAV_CPU_TARGET));
    std::printf("    (%+.1f ms, %.1f ns per host sample: taking the machine's sound, converting,\n"
                "    filtering, writing)\n\n",
                extra * 1e3, extra * 1e9 / host_samples);
    peaks.kb.push_back({"headless", p.peak_kb});
    peaks.kb.push_back({"headless --frames", f.peak_kb});
    peaks.kb.push_back({"headless --wav", w.peak_kb});
}

// ---- sound -----------------------------------------------------------------------------

constexpr Time SOUND_BATCH = 500 * PS_PER_MS; // how often the front ends take the sound

// The whole show's sound as the machine records it: its record at power-on, then the
// changes of each half second, handed over as to a thread that makes the sound elsewhere.
struct SoundRecord {
    Audio first;
    std::vector<AudioChanges> batches;
    Time due = 0;
};

void record_on_frame(void* ctx, Machine& m) {
    auto& r = *static_cast<SoundRecord*>(ctx);
    if (machine_now(m) < r.due) return;
    r.batches.emplace_back();
    machine_audio_hand_over(m, r.batches.back());
    r.due = machine_now(m) + SOUND_BATCH;
}

void record_show_sound(const Settings& s, const char* keys, SoundRecord& r) {
    MachineConfig config;
    config.rtc = {1994, 12, 24, 18, 0, 0};
    config.open_file = data_dir_opener(s.data);
    HostHooks hooks;
    hooks.ctx = &r;
    hooks.on_frame = record_on_frame;
    hooks.on_key_wait = show_on_key_wait;
    hooks.on_host_timer = show_on_timer;
    hooks.on_console = [](void*, const std::string&) {};
    auto m = std::make_unique<Machine>();
    machine_power_on(*m, config, hooks);
    machine_audio_hand_over_first(*m, r.first);
    std::vector<ScriptKey> script;
    std::string err;
    parse_key_script(keys, script, err);
    schedule_key_script(*m, script);
    machine_set_host_timer(*m, 600 * PS_PER_SECOND);
    machine_run(*m, show_main);
    r.batches.emplace_back();
    machine_audio_hand_over(*m, r.batches.back());
}

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One pass of a recorded show's sound through the chain, batch by batch as a front end
// pumps it: each batch's changes added to the record (not timed: the machine's devices add
// them as they go), then timed, the stream made of them (audio_take), the chain to 48 kHz
// (made for the pass) and the 16-bit samples that the file holds. Returns the CPU seconds
// of the process (every thread) and the samples made.
double replay_sound(const SoundRecord& r, size_t& samples) {
    Audio a = r.first;
    std::vector<AudioChanges> batches = r.batches; // copied before the clock starts
    std::vector<float> core, host;
    std::vector<int16_t> pcm;
    samples = 0;
    double cpu = 0, t0 = cpu_now();
    AudioOut out(AUDIO_RATE);
    for (AudioChanges& c : batches) {
        const Time now = c.now;
        cpu += cpu_now() - t0;
        audio_receive(a, c);
        t0 = cpu_now();
        core.clear();
        host.clear();
        pcm.clear();
        audio_take(a, now, core);
        out.process(core.data(), core.size(), host);
        audio_to_int16(host, pcm);
        samples += pcm.size();
    }
    host.clear();
    pcm.clear();
    out.flush(host);
    audio_to_int16(host, pcm);
    samples += pcm.size();
    return cpu + cpu_now() - t0;
}

void bench_sound(const Settings& s) {
    std::printf("sound: the host's sound chain alone, in this process: each device's whole show "
                "recorded\n  (the machine's changes of level, every half second), then made "
                "into 48 kHz 16-bit\n  samples batch by batch, the stream's integration "
                "included; CPU time per sample,\n  median of %d passes in turn\n",
                s.reps);
    constexpr size_t N = std::size(DEVICES) - 1; // the devices that sound
    std::vector<SoundRecord> records(N);
    for (size_t d = 0; d < N; d++) record_show_sound(s, DEVICES[d + 1].keys, records[d]);
    std::vector<double> ns[N];
    size_t samples[N] = {};
    for (int i = 0; i < s.reps; i++) {
        for (size_t d = 0; d < N; d++) {
            double cpu = replay_sound(records[d], samples[d]);
            ns[d].push_back(cpu * 1e9 / static_cast<double>(std::max<size_t>(samples[d], 1)));
        }
    }
    for (size_t d = 0; d < N; d++) {
        double x = median(ns[d]);
        std::printf("  %-14s %8zu samples: %5.2f ns per sample   target <= %.0f ns  %s\n",
                    DEVICES[d + 1].name, samples[d], x, SOUND_CHAIN_NS,
                    verdict(x <= SOUND_CHAIN_NS));
    }
    std::printf("\n");
}

// ---- window ----------------------------------------------------------------------------

// Starts Xvfb on a free display; returns its pid and the display number.
pid_t start_xvfb(int& display) {
    int p[2];
    if (pipe(p) != 0) return -1;
    pid_t pid = spawn(
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {}, p[1]);
    ::close(p[1]);
    if (pid < 0) {
        ::close(p[0]);
        return -1;
    }
    std::string num;
    char c;
    while (read(p[0], &c, 1) == 1 && c != '\n') num += c;
    ::close(p[0]);
    if (num.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    display = std::stoi(num);
    return pid;
}

// Xvfb for a bench, or -1 with the line that says why it is skipped.
pid_t xvfb_for_bench(int& display) {
    if (!on_path("Xvfb")) {
        std::printf("  skipped: Xvfb is not installed (apt-get install -y xvfb)\n\n");
        return -1;
    }
    pid_t x = start_xvfb(display);
    if (x < 0) std::printf("  skipped: Xvfb did not start\n\n");
    return x;
}

struct Share {
    double cpu = -1;  // share of one core: the process and, for the window, the X server
    double x_cpu = 0; // the X server's part of it
    long peak_kb = -1;
    bool llvm = false; // libLLVM (Mesa's llvmpipe) was loaded into the process
};

// A real-time run of the scroller with the converter's sound between 3 s and 13 s of wall
// time: the window on display (its process and the X server xvfb together) or, with
// display < 0, a headless run paced to the wall clock writing its sound to a WAV file, so
// that both take the sound through the host's filter.
Share realtime_share(const Settings& s, int display, pid_t xvfb) {
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy"};
    if (display >= 0) env.push_back("DISPLAY=:" + std::to_string(display));
    std::vector<std::string> args = {
        s.binary,        "--data", s.data, "--rtc", RTC, "--keys", "0.1:2 0.2:1 0.3:y",
        "--max-seconds", "16"};
    std::string wav = temp_path("realtime.wav");
    if (display < 0) args.insert(args.end(), {"--headless", "--realtime", "--wav", wav});
    Share r;
    pid_t pid = spawn(args, env);
    if (pid < 0) return r;
    auto x_cpu = [&] { return display >= 0 ? cpu_seconds(xvfb) : 0; };
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double c0 = cpu_seconds(pid), x0 = x_cpu();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    double c1 = cpu_seconds(pid), x1 = x_cpu();
    double wall = seconds_since(t0);
    r.peak_kb = vm_hwm_kb(pid);
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    r.llvm = std::string((std::istreambuf_iterator<char>(maps)), {}).find("libLLVM") !=
             std::string::npos;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove(wav);
    if (c0 >= 0 && c1 >= 0 && x0 >= 0 && x1 >= 0) {
        r.cpu = (c1 - c0 + x1 - x0) / wall;
        r.x_cpu = (x1 - x0) / wall;
    }
    return r;
}

void bench_window(const Settings& s, Peaks& peaks) {
    int reps = 5; // runs of each: one in a slow phase of the host moves a median of 5 less
    std::printf("window: %s in real time under Xvfb (software GL), SDL dummy audio, the scroller\n"
                "  with the converter's sound, medians of %d alternated runs\n",
                s.binary.c_str(), reps);
    int display = 0;
    pid_t x = xvfb_for_bench(display);
    if (x < 0) return;
    std::vector<double> window, server, headless;
    long peak = -1;
    bool llvm = false;
    for (int i = 0; i < reps; i++) {
        Share w = realtime_share(s, display, x);
        Share h = realtime_share(s, -1, x);
        window.push_back(w.cpu);
        server.push_back(w.x_cpu);
        headless.push_back(h.cpu);
        peak = std::max(peak, w.peak_kb);
        llvm = llvm || w.llvm;
    }
    kill(x, SIGTERM);
    waitpid(x, nullptr, 0);
    double wc = median(window), xc = median(server), hc = median(headless);
    std::printf("  window and X server:       %6.1f %% of a core   target <= %.0f %%  %s\n",
                wc * 100, WINDOW_CPU_TARGET * 100, verdict(wc >= 0 && wc <= WINDOW_CPU_TARGET));
    std::printf("    of which the X server:   %6.1f %% of a core\n", xc * 100);
    std::printf("  headless --realtime --wav: %6.1f %% of a core (the machine and the sound)\n",
                hc * 100);
    std::printf("  window's peak memory:      %6.1f MB   target <= %.0f MB  %s\n", peak / 1024.0,
                WINDOW_MEMORY_MB, verdict(peak > 0 && peak / 1024.0 <= WINDOW_MEMORY_MB));
    std::printf("  GL rasteriser (libLLVM):  %s\n\n", llvm ? "loaded" : "not loaded");
    peaks.kb.push_back({"window", peak});
}

// ---- the window's sound latency -------------------------------------------------------

// From a level change in the machine to the sample leaving the queue handed to the sound
// device: the window, under Xvfb with SDL's dummy audio (which takes its buffers in real
// time), writes the queue's log (host/sound/sound_device.h, SOUND_LOG_ENV); sample k is the
// machine's sound at virtual time k / 48000 s, made when the machine reached that time,
// that is, by the first put of a virtual time at or past it, and gone at the take that took
// it. Every take's first and last sample over a 20 s run of the scroller with the
// converter's sound, the first second left out; an underrun is a take the queue could not
// fill between the first and the last put.
void bench_latency(const Settings& s) {
    std::printf("window sound latency: %s in real time under Xvfb, SDL dummy audio, the scroller "
                "with the converter's sound for 20 s\n",
                s.binary.c_str());
    int display = 0;
    pid_t x = xvfb_for_bench(display);
    if (x < 0) return;
    std::string log = temp_path("sound.log");
    pid_t pid = spawn({s.binary, "--data", s.data, "--rtc", RTC, "--keys", "0.1:2 0.2:1 0.3:y",
                       "--max-seconds", "21"},
                      {"SDL_AUDIODRIVER=dummy", "DISPLAY=:" + std::to_string(display),
                       std::string("QUILLFERN_SOUND_LOG=") + log});
    if (pid > 0) waitpid(pid, nullptr, 0);
    kill(x, SIGTERM);
    waitpid(x, nullptr, 0);
    struct Entry {
        int64_t wall, a, b;
    };
    std::vector<Entry> puts, takes;
    std::ifstream in(log);
    char kind;
    Entry e{};
    while (in >> kind >> e.wall >> e.a >> e.b) (kind == 'p' ? puts : takes).push_back(e);
    std::filesystem::remove(log);
    if (puts.empty() || takes.empty()) {
        std::printf("  skipped: the window wrote no sound log\n\n");
        return;
    }
    std::vector<double> ms;
    int underruns = 0;
    int64_t taken = 0;
    const int64_t skip = puts.front().wall + 1000000000;
    for (const Entry& t : takes) {
        const int64_t first = taken;
        taken = t.a;
        if (t.wall <= puts.front().wall || t.wall >= puts.back().wall) continue;
        if (t.b > 0) underruns++;
        if (t.wall < skip || taken == first) continue;
        for (int64_t k : {first, taken - 1}) {
            const double virt_ps = static_cast<double>(k) * 1e12 / 48000;
            auto made = std::lower_bound(puts.begin(), puts.end(), virt_ps,
                                         [](const Entry& p, double v) { return p.a < v; });
            if (made != puts.end()) ms.push_back(static_cast<double>(t.wall - made->wall) / 1e6);
        }
    }
    if (ms.empty()) {
        std::printf("  skipped: no sample was measured\n\n");
        return;
    }
    std::sort(ms.begin(), ms.end());
    double med = median(ms);
    std::printf("  latency: min %.1f ms, median %.1f ms, max %.1f ms over %zu samples\n",
                ms.front(), med, ms.back(), ms.size());
    std::printf("  median:                    %6.1f ms   target <= %.0f ms  %s\n", med,
                LATENCY_MEDIAN_MS, verdict(med <= LATENCY_MEDIAN_MS));
    std::printf("  worst:                     %6.1f ms   target <= %.0f ms  %s\n", ms.back(),
                LATENCY_WORST_MS, verdict(ms.back() <= LATENCY_WORST_MS));
    std::printf("  underruns:                 %6d      target 0       %s\n\n", underruns,
                verdict(underruns == 0));
}

// ---- memory ----------------------------------------------------------------------------

// --video at each scale: the peak of the larger process, quillfern or the ffmpeg it waits
// for, over the first 10 s of the show with the converter (its scroller changes every
// frame, and the peak comes within them).
constexpr double VIDEO_MEMORY_MB = 300;
constexpr int VIDEO_SCALES = 4;

void bench_memory(const Settings& s, Peaks& peaks) {
    std::printf("memory: peak resident memory of each mode\n");
    if (on_path("ffmpeg")) {
        std::string video = temp_path("video.mkv");
        ChildRun v = run_child({s.binary, "--headless", "--data", s.data, "--rtc", RTC, "--keys",
                                CONVERTER_KEYS, "--video", video});
        std::filesystem::remove(video);
        peaks.kb.push_back({"headless --video (with ffmpeg)", v.peak_kb});
    }
    if (peaks.kb.empty())
        peaks.kb.push_back({"headless", run_child({s.binary, "--headless", "--data", s.data,
                                                   "--rtc", RTC, "--keys", CONVERTER_KEYS})
                                            .peak_kb});
    for (const auto& [mode, kb] : peaks.kb)
        std::printf("  %-32s %8.1f MB\n", mode.c_str(), kb / 1024.0);
    if (on_path("ffmpeg")) {
        std::printf("  --video, the larger of quillfern and ffmpeg, 10 s of the show:\n");
        for (int scale = 1; scale <= VIDEO_SCALES; scale++) {
            std::string video = temp_path("video.mkv");
            ChildRun v = run_child({s.binary, "--headless", "--data", s.data, "--rtc", RTC,
                                    "--keys", CONVERTER_KEYS, "--max-seconds", "10",
                                    "--video-scale", std::to_string(scale), "--video", video});
            std::filesystem::remove(video);
            double mb = v.peak_kb / 1024.0;
            bool met = v.status == 0 && v.peak_kb > 0 && mb <= VIDEO_MEMORY_MB;
            std::string mode = "--video-scale " + std::to_string(scale);
            std::printf("    %-30s %8.1f MB   target <= %.0f MB  %s", mode.c_str(), mb,
                        VIDEO_MEMORY_MB, verdict(met));
            if (v.status != 0) std::printf(" (the run ended with status %d)", v.status);
            std::printf("\n");
        }
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    Settings s;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--data")
            s.data = v;
        else if (k == "--binary")
            s.binary = v;
        else if (k == "--score")
            s.score = v;
        else if (k == "--only")
            s.only = v;
        else if (k == "--reps")
            s.reps = std::max(1, std::atoi(v.c_str()));
        else {
            std::fprintf(stderr,
                         "usage: qfbench [--data DIR] [--binary PATH] [--score FILE] "
                         "[--only show|outputs|sound|premix|window|latency|memory] [--reps N]\n");
            return 2;
        }
    }
    auto want = [&](const char* name) { return s.only.empty() || s.only == name; };
    Peaks peaks;
    if (want("show")) bench_show(s);
    if (want("outputs")) bench_outputs(s, peaks);
    if (want("sound")) bench_sound(s);
    if (want("premix")) bench_premix(s);
    if (want("window")) bench_window(s, peaks);
    if (want("latency")) bench_latency(s);
    if (want("memory")) bench_memory(s, peaks);
    return 0;
}
