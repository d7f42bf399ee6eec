// (A .cc file: the native build takes every tests/**/*.cpp into its test program.)
// Native replay of a run of the web page: the same machine and show, the key bytes the
// page's machine took at the virtual times it took them (its key log), then
//   - the pixels of one frame as RGBA bytes (the page's frame() format),
//   - the sound through the native front ends' path (host/audio_out: the rate converter
//     to 48 kHz and the same filters) as float32 samples from power-on to the stop time.
//
//   - the console text, when asked for.
// After the program the machine runs on at DOS's prompt until the stop time, as on the page.
//
//   replay --data DIR --keys LOG --rtc "Y-M-D H:M:S" --frame N --frame-out FILE
//          --until-us T [--audio-out FILE] [--console-out FILE]
//
// LOG holds one "time_ps byte" line per key byte. Exit status 0 when the frame was
// written, 1 when the run ended first, 2 for bad arguments.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/show.h"
#include "host/sound/audio_out.h"
#include "host/options/data_dir.h"
#include "host/options/options.h"
#include "pc/machine.h"

namespace {

constexpr Time SLICE = 10 * PS_PER_MS;

struct Replay {
    uint64_t frame = 0;
    std::string frame_out;
    bool frame_written = false;
    Time until = 0;
    std::unique_ptr<AudioOut> audio;
    std::vector<float> core, host, all;
    std::string console;
};

void pump(Replay& r, Machine& m) {
    if (!r.audio) return;
    r.core.clear();
    r.host.clear();
    machine_audio_take(m, r.core);
    r.audio->process(r.core.data(), r.core.size(), r.host);
    r.all.insert(r.all.end(), r.host.begin(), r.host.end());
}

void on_frame(void* ctx, Machine& m) {
    auto& r = *static_cast<Replay*>(ctx);
    pump(r, m);
    const VgaFrame& f = machine_last_frame(m);
    if (f.number == r.frame && !r.frame_written) {
        std::vector<uint8_t> rgba(f.pixels.size() * 4);
        for (size_t i = 0; i < f.pixels.size(); i++) {
            uint32_t p = f.pixels[i];
            rgba[4 * i] = static_cast<uint8_t>(p >> 16);
            rgba[4 * i + 1] = static_cast<uint8_t>(p >> 8);
            rgba[4 * i + 2] = static_cast<uint8_t>(p);
            rgba[4 * i + 3] = 255;
        }
        std::ofstream out(r.frame_out, std::ios::binary);
        out.write(reinterpret_cast<const char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
        std::printf("{\"frame\": %llu, \"width\": %d, \"height\": %d}\n", static_cast<unsigned long long>(f.number),
                    f.width, f.height);
        r.frame_written = true;
    }
}

void on_host_timer(void* ctx, Machine& m) {
    auto& r = *static_cast<Replay*>(ctx);
    pump(r, m);
    if (machine_now(m) >= r.until) throw PowerOff{0, "stop time"};
    machine_set_host_timer(m, std::min(r.until, machine_now(m) + SLICE));
}

void on_console(void* ctx, const std::string& s) {
    static_cast<Replay*>(ctx)->console += s;
}

} // namespace

int main(int argc, char** argv) {
    Replay r;
    std::string data, keys, rtc, audio_out, console_out;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--data") data = v;
        else if (a == "--keys") keys = v;
        else if (a == "--rtc") rtc = v;
        else if (a == "--frame") r.frame = std::strtoull(v.c_str(), nullptr, 10);
        else if (a == "--frame-out") r.frame_out = v;
        else if (a == "--until-us") r.until = std::strtoull(v.c_str(), nullptr, 10) * PS_PER_US;
        else if (a == "--audio-out") audio_out = v;
        else if (a == "--console-out") console_out = v;
        else {
            std::fprintf(stderr, "replay: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    MachineConfig config;
    if (data.empty() || r.frame_out.empty() || !r.until || (!rtc.empty() && !parse_civil_time(rtc, config.rtc))) {
        std::fprintf(stderr, "replay: see the usage at the top of tests/web/replay.cc\n");
        return 2;
    }
    config.open_file = data_dir_opener(data);
    HostHooks hooks;
    hooks.ctx = &r;
    hooks.on_frame = on_frame;
    hooks.on_host_timer = on_host_timer;
    hooks.on_console = on_console;
    auto m = std::make_unique<Machine>();
    machine_power_on(*m, config, hooks);
    machine_set_render(*m, true);
    if (!keys.empty()) {
        std::ifstream in(keys);
        unsigned long long t;
        unsigned b;
        while (in >> t >> b) machine_schedule_key(*m, t, static_cast<uint8_t>(b));
    }
    if (!audio_out.empty()) r.audio = std::make_unique<AudioOut>(AUDIO_RATE);
    machine_set_host_timer(*m, SLICE);
    RunResult res = machine_run(*m, show_main);
    if (res.program_ended && machine_now(*m) < r.until) machine_run_dos(*m, r.until);
    if (!console_out.empty()) std::ofstream(console_out, std::ios::binary) << r.console;
    if (!audio_out.empty()) {
        std::ofstream out(audio_out, std::ios::binary);
        out.write(reinterpret_cast<const char*>(r.all.data()), static_cast<std::streamsize>(r.all.size() * sizeof(float)));
    }
    if (!r.frame_written) {
        std::fprintf(stderr, "replay: the run ended (%s) before frame %llu\n", res.reason.c_str(),
                     static_cast<unsigned long long>(r.frame));
        return 1;
    }
    return 0;
}
