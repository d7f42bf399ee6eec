// qfbench: the benchmarks of `make bench`. Each measures its cases side by side in one
// run, alternating them, and prints the medians and their ratio.
//
//   show     the whole show headless, in this process: without frame output and with
//            every frame rendered; virtual seconds per wall-clock second
//   premix   the show's pre-mixer on the default tune against libopenmpt rendering the
//            same module at 8372 Hz mono without interpolation; our time over theirs
//   window   build/quillfern in its window under Xvfb with SDL's dummy audio driver, in
//            real time: the share of one core it uses (OpenGL and software renderers)
//   memory   peak resident memory of a headless run (a child's ru_maxrss)
//
// Usage: qfbench [--data DIR] [--binary PATH] [--score FILE] [--only NAME] [--reps N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "host/data_dir.h"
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

const char* SHOW_KEYS = "0.1:4 0.2:y 20:esc 40:esc";

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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
    config.read_file = data_dir_reader(data);
    HostHooks hooks;
    hooks.ctx = &ctx;
    hooks.on_frame = show_on_frame;
    hooks.on_key_wait = show_on_key_wait;
    hooks.on_host_timer = show_on_timer;
    hooks.on_console = [](void*, const std::string&) {};
    auto m = std::make_unique<Machine>();
    machine_power_on(*m, config, hooks);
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
    std::printf("show: the whole show headless in-process, keys \"%s\", data %s\n", SHOW_KEYS,
                s.data.c_str());
    std::vector<double> plain, rendered;
    double virt = 0;
    for (int i = 0; i < s.reps; i++) {
        auto [v1, w1] = run_show(s.data, false);
        auto [v2, w2] = run_show(s.data, true);
        virt = v1;
        if (v1 != v2)
            std::printf("  warning: the runs took %.3f and %.3f virtual seconds\n", v1, v2);
        plain.push_back(v1 / w1);
        rendered.push_back(v2 / w2);
    }
    double a = median(plain), b = median(rendered);
    std::printf("  %.2f virtual seconds a run, median of %d runs each\n", virt, s.reps);
    std::printf("  without frame output:     %8.1f virtual s per wall s\n", a);
    std::printf("  every frame rendered:     %8.1f virtual s per wall s\n", b);
    std::printf("  ratio (without / with):   %8.2f\n", a / b);
    // the PC speaker's sound (PIT interrupts at the sample rate) costs far more than the
    // picture: one run of it beside the silent ones
    const char* speaker_keys = "0.1:1 0.2:y 20:esc 40:esc";
    auto [v3, w3] = run_show(s.data, false, speaker_keys);
    std::printf("  with the PC speaker (\"%s\"), no frames, one run:\n", speaker_keys);
    std::printf("                            %8.1f virtual s per wall s\n", v3 / w3);
    std::printf("  ratio (no sound / speaker): %6.2f\n\n", a / (v3 / w3));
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

void premix_program() {
    PremixRun& p = *g_premix;
    reset_music_data();
    read_module_header();
    reserve_premix_windows();
    read_module_body();
    auto t0 = Clock::now();
    for (uint16_t k = 0; k < pattern_count; k++) {
        premix_pattern(k);
        p.samples += premix_count ? premix_count : 65536u;
    }
    p.seconds = seconds_since(t0);
    p.done = true;
}

// The show's loader and pre-mixer on a virtual PC; times the pre-mix of every pattern.
PremixRun run_premix(const std::vector<uint8_t>& file) {
    PremixRun p;
    p.file = &file;
    auto m = std::make_unique<Machine>();
    MachineConfig cfg;
    cfg.free_memory_kb = MAX_FREE_MEMORY_KB;
    const MemoryFiles files{{"quillf.000", file}};
    cfg.read_file = machine_memory_files(&files);
    HostHooks hooks;
    hooks.on_console = [](void*, const std::string&) {};
    machine_power_on(*m, cfg, hooks);
    g_premix = &p;
    machine_run(*m, premix_program);
    g_premix = nullptr;
    return p;
}

#ifdef QF_HAVE_OPENMPT
// libopenmpt renders the song once at 8372 Hz mono, interpolation off; the time of the
// rendering only (the module is loaded before).
std::pair<double, uint64_t> run_openmpt(const std::vector<uint8_t>& file) {
    openmpt::module mod(file);
    mod.set_repeat_count(0);
    mod.set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH, 1);
    std::vector<int16_t> buf(4096);
    uint64_t samples = 0;
    auto t0 = Clock::now();
    for (;;) {
        size_t n = mod.read(MIX_RATE, buf.size(), buf.data());
        if (n == 0) break;
        samples += n;
    }
    return {seconds_since(t0), samples};
}
#endif

void bench_premix(const Settings& s) {
    std::string from;
    std::vector<uint8_t> file = default_tune(s, from);
    std::printf("premix: the tune (%s, %zu bytes)\n", from.c_str(), file.size());
    std::vector<double> ours, theirs;
    uint64_t our_samples = 0;
    [[maybe_unused]] uint64_t their_samples = 0; // without libopenmpt nothing to compare
    for (int i = 0; i < s.reps; i++) {
        PremixRun p = run_premix(file);
        if (!p.done) {
            std::printf("  the show's loader refuses the module\n\n");
            return;
        }
        ours.push_back(p.seconds);
        our_samples = p.samples;
#ifdef QF_HAVE_OPENMPT
        auto [t, n] = run_openmpt(file);
        theirs.push_back(t);
        their_samples = n;
#endif
    }
    double a = median(ours);
    std::printf("  our pre-mix, every pattern once: %8.3f ms for %llu samples (%.1f s of sound)\n",
                a * 1e3, static_cast<unsigned long long>(our_samples),
                static_cast<double>(our_samples) / MIX_RATE);
#ifdef QF_HAVE_OPENMPT
    double b = median(theirs);
    std::printf("  libopenmpt, the song once:       %8.3f ms for %llu samples (%.1f s of sound)\n",
                b * 1e3, static_cast<unsigned long long>(their_samples),
                static_cast<double>(their_samples) / MIX_RATE);
    std::printf("  ours over theirs, time:          %8.3f\n", a / b);
    if (our_samples && their_samples) {
        std::printf("  ours over theirs, time a sample: %8.3f\n",
                    (a / static_cast<double>(our_samples)) /
                        (b / static_cast<double>(their_samples)));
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

// A real-time run's share of one core between 3 s and 13 s of wall-clock time: the
// window (display >= 0) or a headless run paced to the wall clock.
double realtime_share(const Settings& s, int display, const char* render_driver) {
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy"};
    if (display >= 0) env.push_back("DISPLAY=:" + std::to_string(display));
    if (render_driver) env.push_back(std::string("SDL_RENDER_DRIVER=") + render_driver);
    std::vector<std::string> args = {
        s.binary, "--data",      s.data,          "--rtc", "1994-12-24 18:00:00",
        "--keys", "0.1:1 0.2:y", "--max-seconds", "16"};
    if (display < 0) args.insert(args.end(), {"--headless", "--realtime"});
    pid_t pid = spawn(args, env);
    if (pid < 0) return -1;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double c0 = cpu_seconds(pid);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    double c1 = cpu_seconds(pid);
    double wall = seconds_since(t0);
    kill(pid, SIGTERM);
    int st;
    waitpid(pid, &st, 0);
    if (c0 < 0 || c1 < 0) return -1;
    return (c1 - c0) / wall;
}

void bench_window(const Settings& s) {
    std::printf("window: %s in real time under Xvfb, SDL dummy audio, the PC speaker playing\n",
                s.binary.c_str());
    if (!on_path("Xvfb")) {
        std::printf("  skipped: Xvfb is not installed (apt-get install -y xvfb)\n\n");
        return;
    }
    int display = 0;
    pid_t x = start_xvfb(display);
    if (x < 0) {
        std::printf("  skipped: Xvfb did not start\n\n");
        return;
    }
    // side by side: SDL's default (OpenGL, Mesa's llvmpipe under Xvfb) and its software renderer
    double gl = realtime_share(s, display, nullptr);
    double sw = realtime_share(s, display, "software");
    double headless = realtime_share(s, -1, nullptr);
    kill(x, SIGTERM);
    waitpid(x, nullptr, 0);
    std::printf("  share of one core, default renderer (Mesa's software GL): %6.1f %%\n", gl * 100);
    std::printf("  share of one core, SDL software renderer:                 %6.1f %%\n", sw * 100);
    std::printf("  share of one core, headless --realtime (no window):      %6.1f %%\n",
                headless * 100);
    if (headless > 0) {
        std::printf("  ratio (default window / headless):                       %6.1f\n",
                    gl / headless);
    }
    if (sw > 0)
        std::printf("  ratio (default / software):                              %6.2f\n", gl / sw);
    std::printf(
        "  (under Xvfb the GL renderer is Mesa on the CPU: the window's share over the headless\n"
        "  run's is presentation; the rest is the machine, mostly the speaker's sound)\n\n");
}

// ---- memory ----------------------------------------------------------------------------

// Peak resident memory in KB of a child run: its ru_maxrss from wait4, which also covers
// the children it waited for (ffmpeg), and the high-water mark of its own VmHWM as last
// read from /proc while it ran (every 5 ms).
struct Peak {
    long tree_kb = -1, own_kb = -1;
};

long vm_hwm_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

Peak peak_kb(const std::vector<std::string>& args) {
    Peak p;
    pid_t pid = spawn(args, {});
    if (pid < 0) return p;
    int st;
    rusage ru{};
    for (;;) {
        pid_t r = wait4(pid, &st, WNOHANG, &ru);
        if (r == pid) break;
        if (r < 0) return p;
        p.own_kb = std::max(p.own_kb, vm_hwm_kb(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    p.tree_kb = ru.ru_maxrss;
    return p;
}

void bench_memory(const Settings& s) {
    std::printf("memory: peak resident memory of headless runs of the whole show\n");
    std::vector<std::string> base = {s.binary, "--headless",          "--data", s.data,
                                     "--rtc",  "1994-12-24 18:00:00", "--keys", SHOW_KEYS};
    Peak plain = peak_kb(base);
    std::printf("  headless (ru_maxrss):                 %8ld KB\n", plain.tree_kb);
    if (on_path("ffmpeg")) {
        std::string video = (std::filesystem::temp_directory_path() /
                             ("qfbench_" + std::to_string(getpid()) + ".mkv"))
                                .string();
        std::vector<std::string> args = base;
        args.insert(args.end(), {"--video", video});
        Peak with = peak_kb(args);
        std::filesystem::remove(video);
        std::printf("  headless with --video, quillfern:     %8ld KB (VmHWM)\n", with.own_kb);
        std::printf("  headless with --video, with ffmpeg:   %8ld KB (ru_maxrss, the larger)\n",
                    with.tree_kb);
        if (plain.tree_kb > 0) {
            std::printf("  ratio (quillfern with / without):     %8.2f\n",
                        static_cast<double>(with.own_kb) / static_cast<double>(plain.tree_kb));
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
            std::fprintf(stderr, "usage: qfbench [--data DIR] [--binary PATH] [--score FILE] "
                                 "[--only show|premix|window|memory] [--reps N]\n");
            return 2;
        }
    }
    auto want = [&](const char* name) { return s.only.empty() || s.only == name; };
    if (want("show")) bench_show(s);
    if (want("premix")) bench_premix(s);
    if (want("window")) bench_window(s);
    if (want("memory")) bench_memory(s);
    return 0;
}
