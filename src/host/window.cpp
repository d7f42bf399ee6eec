#include "host/window.h"

#ifdef QF_WINDOW
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "driver/show.h"
#include "host/audio_out.h"
#include "host/data_dir.h"
#include "host/output_file.h"
#include "host/png_writer.h"
#include "host/report.h"
#include "host/signals.h"
#include "host/video_writer.h"
#include "pc/key_script.h"

namespace {

constexpr int DEFAULT_W = 960, DEFAULT_H = 720;
constexpr Time SLICE = 10 * PS_PER_MS;

// Sound: the machine is paced by the audio queue while a device plays. After each slice
// or frame its sound is queued, and the machine waits until the queue holds no more than
// AUDIO_QUEUE_MS; it then runs at most one slice (10 ms) or frame (14 ms) before it
// queues again. The latency is that queue, the device's buffer of AUDIO_DEVICE_SAMPLES
// (5.3 ms) and the filters' 4 ms: at most about 45 ms. Since the picture is presented as
// virtual time reaches it and virtual time follows the sound card's clock, the two keep
// in step for any length of run, and the queue can neither grow nor run dry by drift;
// the virtual clock then follows the card, whose error against the wall clock (parts per
// million) is not visible. Without a device the wall clock paces as before.
constexpr int AUDIO_QUEUE_MS = 25;
constexpr int AUDIO_DEVICE_SAMPLES = 256;

struct Window {
    const Options* o;
    SDL_Window* win = nullptr;
    SDL_Renderer* ren = nullptr;
    SDL_Texture* tex = nullptr;
    int tex_w = 0, tex_h = 0;
    std::chrono::steady_clock::time_point wall_start;
    Time limit = TIME_NEVER;
    bool closed = false;
    uint64_t shown_frame = UINT64_MAX;
    std::vector<uint32_t> shown; // pixels last presented
    int shown_w = 0, shown_h = 0;
    uint16_t sent[SDL_NUM_SCANCODES]; // make code sent for a host key held down, 0 none
    int screenshots = 0;
    SDL_AudioDeviceID audio_dev = 0; // 0: no sound, paced by the wall clock
    std::unique_ptr<AudioOut> audio;
    std::vector<float> core, host; // scratch
    std::vector<int16_t> pcm;
    VideoWriter video;                     // --video or F11
    bool video_asked = false;              // by --video: its failure ends the run
    bool output_failed = false;            // the --video or the report could not be written
    std::unique_ptr<AudioOut> video_audio; // the video's sound path when no device plays
    std::vector<float> vcore, vhost;
    std::vector<int16_t> vpcm;
};

// Opens the host's audio device for 16-bit mono at 48 kHz, queued; false without one.
bool open_audio(Window& w) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec want{}, have{};
    want.freq = HOST_AUDIO_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = AUDIO_DEVICE_SAMPLES;
    w.audio_dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0); // SDL converts if it must
    if (!w.audio_dev) return false;
    w.audio = std::make_unique<AudioOut>(AUDIO_RATE);
    if (w.audio->error()) {
        SDL_CloseAudioDevice(w.audio_dev);
        w.audio_dev = 0;
        return false;
    }
    SDL_PauseAudioDevice(w.audio_dev, 0);
    return true;
}

// Queues the machine's sound up to now.
void queue_audio(Window& w, Machine& m) {
    w.core.clear();
    w.host.clear();
    w.pcm.clear();
    machine_audio_take(m, w.core);
    w.audio->process(w.core.data(), w.core.size(), w.host);
    audio_to_int16(w.host, w.pcm);
    w.video.audio(w.pcm);
    if (!w.pcm.empty()) {
        SDL_QueueAudio(w.audio_dev, w.pcm.data(),
                       static_cast<Uint32>(w.pcm.size() * sizeof(int16_t)));
    }
}

// Set-1 make codes of the keys that type no character (E0xx: extended).
uint16_t special_scancode(SDL_Scancode s) {
    switch (s) {
    case SDL_SCANCODE_ESCAPE:
        return 0x01;
    case SDL_SCANCODE_BACKSPACE:
        return 0x0E;
    case SDL_SCANCODE_TAB:
        return 0x0F;
    case SDL_SCANCODE_RETURN:
        return 0x1C;
    case SDL_SCANCODE_LCTRL:
        return 0x1D;
    case SDL_SCANCODE_LSHIFT:
        return 0x2A;
    case SDL_SCANCODE_RSHIFT:
        return 0x36;
    case SDL_SCANCODE_LALT:
        return 0x38;
    case SDL_SCANCODE_SPACE:
        return 0x39;
    case SDL_SCANCODE_CAPSLOCK:
        return 0x3A;
    case SDL_SCANCODE_NUMLOCKCLEAR:
        return 0x45;
    case SDL_SCANCODE_SCROLLLOCK:
        return 0x46;
    case SDL_SCANCODE_KP_MULTIPLY:
        return 0x37;
    case SDL_SCANCODE_KP_MINUS:
        return 0x4A;
    case SDL_SCANCODE_KP_PLUS:
        return 0x4E;
    case SDL_SCANCODE_KP_7:
        return 0x47;
    case SDL_SCANCODE_KP_8:
        return 0x48;
    case SDL_SCANCODE_KP_9:
        return 0x49;
    case SDL_SCANCODE_KP_4:
        return 0x4B;
    case SDL_SCANCODE_KP_5:
        return 0x4C;
    case SDL_SCANCODE_KP_6:
        return 0x4D;
    case SDL_SCANCODE_KP_1:
        return 0x4F;
    case SDL_SCANCODE_KP_2:
        return 0x50;
    case SDL_SCANCODE_KP_3:
        return 0x51;
    case SDL_SCANCODE_KP_0:
        return 0x52;
    case SDL_SCANCODE_KP_PERIOD:
        return 0x53;
    case SDL_SCANCODE_KP_ENTER:
        return 0xE01C;
    case SDL_SCANCODE_KP_DIVIDE:
        return 0xE035;
    case SDL_SCANCODE_RCTRL:
        return 0xE01D;
    case SDL_SCANCODE_RALT:
        return 0xE038;
    case SDL_SCANCODE_UP:
        return 0xE048;
    case SDL_SCANCODE_DOWN:
        return 0xE050;
    case SDL_SCANCODE_LEFT:
        return 0xE04B;
    case SDL_SCANCODE_RIGHT:
        return 0xE04D;
    case SDL_SCANCODE_HOME:
        return 0xE047;
    case SDL_SCANCODE_END:
        return 0xE04F;
    case SDL_SCANCODE_PAGEUP:
        return 0xE049;
    case SDL_SCANCODE_PAGEDOWN:
        return 0xE051;
    case SDL_SCANCODE_INSERT:
        return 0xE052;
    case SDL_SCANCODE_DELETE:
        return 0xE053;
    default:
        break;
    }
    if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F10)
        return static_cast<uint16_t>(0x3B + (s - SDL_SCANCODE_F1));
    return 0;
}

// The make code for a host key: by the character it types on the host's layout, so
// that + and - reach the show on any keyboard; else by its position.
uint16_t make_code_for(const SDL_Keysym& k) {
    uint16_t special = special_scancode(k.scancode);
    if (special) return special;
    if (k.sym > 0x20 && k.sym < 0x7F) {
        KeyStroke ks;
        if (key_from_char(static_cast<char>(k.sym), ks)) {
            // a character that needs shift on the PC but not on this layout, such as '+'
            // on its own key: the keypad's key types it without shift
            if (ks.shift && k.sym == '+') return 0x4E;
            return ks.scancode;
        }
    }
    return 0;
}

void send_code(Machine& m, uint16_t code, bool brk) {
    if (code & 0xFF00) machine_key_byte(m, 0xE0);
    machine_key_byte(m, static_cast<uint8_t>((code & 0x7F) | (brk ? 0x80 : 0)));
}

void screenshot(Window& w, const Machine& m) {
    char name[64];
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::snprintf(name, sizeof name, "quillfern-%04d%02d%02d-%02d%02d%02d-%d.png",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  w.screenshots++);
    std::string err;
    if (write_frame_png(name, machine_last_frame(m), &err)) {
        std::fprintf(stderr, "quillfern: screenshot written to %s\n",
                     (std::filesystem::current_path() / name).string().c_str());
    } else {
        std::fprintf(stderr, "quillfern: %s\n", err.c_str());
    }
}

// The local date and time for a file name: YYYYMMDD-HHMMSS.
std::string stamp() {
    char s[32];
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::snprintf(s, sizeof s, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return s;
}

// Starts a video of what follows; without a sound device the video has its own sound path.
void start_video(Window& w, Machine& m, const std::string& path) {
    std::string err;
    if (!w.video.open(path, w.o->video_scale, HOST_AUDIO_RATE, machine_now(m), err)) {
        std::fprintf(stderr, "quillfern: %s\n", err.c_str());
        return;
    }
    if (!w.audio_dev) {
        w.video_audio = std::make_unique<AudioOut>(AUDIO_RATE);
        w.vcore.clear();
        machine_audio_take(m, w.vcore); // what came before the video
    }
    std::fprintf(stderr, "quillfern: recording a video to %s (F11 stops)\n",
                 std::filesystem::absolute(path).string().c_str());
}

void stop_video(Window& w, Machine& m) {
    if (!w.video.is_open()) return;
    if (w.audio_dev) {
        queue_audio(w, m);
    } else if (w.video_audio) {
        w.vhost.clear();
        w.vpcm.clear();
        w.video_audio->flush(w.vhost);
        audio_to_int16(w.vhost, w.vpcm);
        w.video.audio(w.vpcm);
    }
    std::string err;
    std::string path = std::filesystem::absolute(w.video.path()).string();
    if (w.video.close(machine_now(m), err)) {
        std::fprintf(stderr, "quillfern: video written to %s (%llu frames, %.1f s)\n", path.c_str(),
                     static_cast<unsigned long long>(w.video.frames_written()),
                     static_cast<double>(w.video.frames_written()) * VIDEO_RATE_DEN /
                         VIDEO_RATE_NUM);
    } else {
        std::fprintf(stderr, "quillfern: %s\n", err.c_str());
        if (w.video_asked) w.output_failed = true;
    }
    w.video_asked = false;
    w.video_audio.reset();
}

// Ends the run at once for a signal, or when ffmpeg stopped taking the --video.
void stop_if_asked(Window& w, Machine& m) {
    if (int sig = signal_pending())
        throw PowerOff{128 + sig, std::string("interrupted by ") + signal_name(sig)};
    if (w.video.failed()) {
        bool asked = w.video_asked;
        stop_video(w, m);
        if (asked) throw PowerOff{OUTPUT_FAILED_STATUS, "the video could not be written"};
    }
}

// The video's sound when no device takes the machine's sound.
void video_audio_pump(Window& w, Machine& m) {
    if (!w.video_audio) return;
    w.vcore.clear();
    w.vhost.clear();
    w.vpcm.clear();
    machine_audio_take(m, w.vcore);
    w.video_audio->process(w.vcore.data(), w.vcore.size(), w.vhost);
    audio_to_int16(w.vhost, w.vpcm);
    w.video.audio(w.vpcm);
}

void present(Window& w, const VgaFrame& f) {
    if (f.width == w.shown_w && f.height == w.shown_h && f.pixels == w.shown) return; // unchanged
    w.shown = f.pixels;
    w.shown_w = f.width;
    w.shown_h = f.height;
    if (!w.tex || f.width != w.tex_w || f.height != w.tex_h) {
        if (w.tex) SDL_DestroyTexture(w.tex);
        w.tex = SDL_CreateTexture(w.ren, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                  f.width, f.height);
        w.tex_w = f.width;
        w.tex_h = f.height;
    }
    SDL_UpdateTexture(w.tex, nullptr, f.pixels.data(), f.width * 4);
    int ww, wh;
    SDL_GetRendererOutputSize(w.ren, &ww, &wh);
    SDL_Rect dst;
    if (ww * 3 > wh * 4) { // wider than 4:3: bars left and right
        dst.h = wh;
        dst.w = wh * 4 / 3;
    } else {
        dst.w = ww;
        dst.h = ww * 3 / 4;
    }
    dst.x = (ww - dst.w) / 2;
    dst.y = (wh - dst.h) / 2;
    SDL_SetRenderDrawColor(w.ren, 0, 0, 0, 255);
    SDL_RenderClear(w.ren);
    SDL_RenderCopy(w.ren, w.tex, nullptr, &dst);
    SDL_RenderPresent(w.ren);
}

// Window events; keys go to the machine when there is one. Returns true on a key press.
bool pump_events(Window& w, Machine* m) {
    bool pressed = false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) {
            w.closed = true;
        } else if (e.type == SDL_WINDOWEVENT) {
            w.shown_w = 0; // resized or exposed: draw again
        } else if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
            const SDL_Keysym& k = e.key.keysym;
            bool down = e.type == SDL_KEYDOWN;
            if (down && k.scancode == SDL_SCANCODE_RETURN && (k.mod & KMOD_ALT)) {
                bool full = SDL_GetWindowFlags(w.win) & SDL_WINDOW_FULLSCREEN_DESKTOP;
                SDL_SetWindowFullscreen(w.win, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
                continue;
            }
            if (down && k.scancode == SDL_SCANCODE_F12) {
                if (m) screenshot(w, *m);
                continue;
            }
            if (down && k.scancode == SDL_SCANCODE_F11) {
                if (m && !e.key.repeat) {
                    if (w.video.is_open())
                        stop_video(w, *m);
                    else
                        start_video(w, *m, "quillfern-" + stamp() + ".mp4");
                }
                continue;
            }
            if (down) pressed = true;
            if (!m) continue;
            if (down) {
                uint16_t code =
                    e.key.repeat && w.sent[k.scancode] ? w.sent[k.scancode] : make_code_for(k);
                if (!code) continue;
                w.sent[k.scancode] = code;
                send_code(*m, code, false); // a held key repeats its make code
            } else if (w.sent[k.scancode]) {
                send_code(*m, w.sent[k.scancode], true);
                w.sent[k.scancode] = 0;
            }
        }
    }
    return pressed;
}

void pace(Window& w, Machine& m) {
    if (w.audio_dev) {
        queue_audio(w, m);
        const Uint32 limit = HOST_AUDIO_RATE / 1000 * AUDIO_QUEUE_MS * sizeof(int16_t);
        while (SDL_GetQueuedAudioSize(w.audio_dev) > limit) SDL_Delay(1);
        return;
    }
    auto due = w.wall_start + std::chrono::nanoseconds(machine_now(m) / 1000);
    auto now = std::chrono::steady_clock::now();
    if (due > now) {
        std::this_thread::sleep_until(due);
    } else if (now - due > std::chrono::milliseconds(250)) {
        w.wall_start += now - due - std::chrono::milliseconds(250); // fell behind: do not race
    }
}

void on_frame(void* ctx, Machine& m) {
    auto& w = *static_cast<Window*>(ctx);
    pace(w, m);
    if (w.video.is_open()) {
        video_audio_pump(w, m);
        w.video.frame(machine_last_frame(m), machine_now(m));
    }
    present(w, machine_last_frame(m));
    w.shown_frame = machine_frame_count(m);
    pump_events(w, &m);
    if (w.closed) throw PowerOff{0, "the window was closed"};
    stop_if_asked(w, m);
}

void on_host_timer(void* ctx, Machine& m) {
    auto& w = *static_cast<Window*>(ctx);
    if (w.audio_dev) pace(w, m);
    if (machine_now(m) >= w.limit) throw PowerOff{0, "powered off at the time limit"};
    stop_if_asked(w, m);
    machine_set_host_timer(m, std::min(w.limit, machine_now(m) + SLICE));
}

void on_console(void*, const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

} // namespace

int run_window(const Options& o) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1"); // ours end the run with its outputs
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return -1;
    signals_install();
    auto w = std::make_unique<Window>();
    w->o = &o;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    w->win = SDL_CreateWindow("Quillfern", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              DEFAULT_W, DEFAULT_H, SDL_WINDOW_RESIZABLE);
    if (!w->win) {
        SDL_Quit();
        return -1;
    }
    w->ren = SDL_CreateRenderer(w->win, -1, 0);
    if (!w->ren) w->ren = SDL_CreateRenderer(w->win, -1, SDL_RENDERER_SOFTWARE);
    if (!w->ren) {
        SDL_DestroyWindow(w->win);
        SDL_Quit();
        return -1;
    }
    if (!open_audio(*w)) std::fprintf(stderr, "quillfern: no sound: %s\n", SDL_GetError());
    if (o.max_seconds >= 0) w->limit = static_cast<Time>(o.max_seconds * 1e6) * PS_PER_US;

    MachineConfig config = o.machine;
    config.open_file = data_dir_opener(o.data_dir);
    HostHooks hooks;
    hooks.ctx = w.get();
    hooks.on_frame = on_frame;
    hooks.on_host_timer = on_host_timer;
    hooks.on_console = on_console;
    auto m = std::make_unique<Machine>();
    machine_power_on(*m, config, hooks);
    std::vector<ScriptKey> script;
    std::string err;
    if (o.have_keys && !parse_key_script(o.keys, script, err)) {
        std::fprintf(stderr, "quillfern: %s\n", err.c_str());
        return 2;
    }
    schedule_key_script(*m, script);
    MachineState at_power_on = machine_state(*m);
    machine_set_host_timer(*m, std::min(w->limit, SLICE));
    if (!o.video_file.empty()) {
        start_video(*w, *m, o.video_file);
        w->video_asked = true;
        if (!w->video.is_open()) {
            if (w->audio_dev) SDL_CloseAudioDevice(w->audio_dev);
            SDL_DestroyRenderer(w->ren);
            SDL_DestroyWindow(w->win);
            SDL_Quit();
            return OUTPUT_FAILED_STATUS;
        }
    }
    w->wall_start = std::chrono::steady_clock::now();
    RunResult r = machine_run(*m, show_main);
    stop_video(*w, *m);
    if (!r.program_ended && r.status != OUTPUT_FAILED_STATUS)
        std::fprintf(stderr, "quillfern: %s\n", r.reason.c_str());
    const bool interrupted = signal_pending() != 0 && r.status == 128 + signal_pending();
    // the program's last text screen stays until a key or two seconds (not after a signal)
    if (!w->closed && !interrupted) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < until && !w->closed) {
            if (pump_events(*w, nullptr)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    }
    std::string report_error;
    if (!o.report_file.empty() && !write_report(o.report_file, r, at_power_on, machine_state(*m),
                                                interrupted, &report_error)) {
        std::fprintf(stderr, "quillfern: %s\n", report_error.c_str());
        w->output_failed = true;
    }
    if (w->audio_dev) SDL_CloseAudioDevice(w->audio_dev);
    if (w->tex) SDL_DestroyTexture(w->tex);
    SDL_DestroyRenderer(w->ren);
    SDL_DestroyWindow(w->win);
    SDL_Quit();
    return w->output_failed ? OUTPUT_FAILED_STATUS : r.status;
}

#else

int run_window(const Options&) {
    return -1;
}

#endif
