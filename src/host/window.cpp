#include "host/window.h"

#include <algorithm>

Placement window_placement(int ww, int wh, int frame_h, bool integer_scale) {
    Placement p;
    if (ww * 3 > wh * 4) { // wider than 4:3: bars left and right
        p.h = wh;
        p.w = wh * 4 / 3;
    } else {
        p.w = ww;
        p.h = ww * 3 / 4;
    }
    if (integer_scale && frame_h > 0 && p.h >= frame_h) {
        int k = p.h / frame_h;
        p.h = k * frame_h;
        p.w = p.h * 4 / 3;
    }
    p.x = (ww - p.w) / 2;
    p.y = (wh - p.h) / 2;
    return p;
}

#ifdef QF_WINDOW
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "driver/show.h"
#include "host/audio_out.h"
#include "host/data_dir.h"
#include "host/outputs.h"
#include "host/png_writer.h"
#include "host/signals.h"
#include "host/sound_device.h"
#include "host/video_writer.h"
#include "pc/key_script.h"

namespace {

constexpr Time SLICE = 10 * PS_PER_MS;

// Sound: the machine is paced by the audio queue while a device plays. After each slice
// or frame its sound is queued, and the machine waits until the queue holds no more than
// AUDIO_QUEUE_MS; it then runs at most one slice (10 ms) or frame (14 ms) before it
// queues again. The latency is that queue, the device's buffer (5.3 ms) and the filters'
// 4 ms: at most about 45 ms. Since the picture is presented as virtual time reaches it
// and virtual time follows the sound card's clock, the two keep in step for any length
// of run, and the queue can neither grow nor run dry by drift; the virtual clock then
// follows the card, whose error against the wall clock (parts per million) is not
// visible. Without a device the wall clock paces.
constexpr int AUDIO_QUEUE_MS = 25;

struct Window {
    const Options* o;
    SDL_Window* win = nullptr;
    SDL_Renderer* ren = nullptr;
    SDL_Texture* tex = nullptr;
    int tex_w = 0, tex_h = 0;
    std::chrono::steady_clock::time_point wall_start;
    Time limit = TIME_NEVER;
    bool closed = false;
    bool paused = false;    // Pause: picture held, sound silent, virtual time stopped
    bool at_prompt = false; // the program has ended: a key powers off
    bool key_at_prompt = false;
    std::vector<uint32_t> shown; // pixels last presented
    int shown_w = 0, shown_h = 0;
    uint16_t sent[SDL_NUM_SCANCODES]; // make code sent for a host key held down, 0 none
    HostKeys keys;
    int screenshots = 0;
    SoundDevice device;              // id 0: no sound, paced by the wall clock
    std::unique_ptr<AudioOut> audio; // the sound path, while anything takes the sound
    std::vector<float> core, host;   // scratch
    std::vector<int16_t> pcm;
    Outputs out;       // --wav, --frames, --trace-io, --report, --video
    VideoWriter video; // F11
};

// True while something takes the machine's sound: the device, the files or F11's video.
bool sound_taken(const Window& w) {
    return w.device.id || outputs_want_sound(w.out) || w.video.is_open();
}

// Moves the machine's sound up to now through the host's sound path to the device and
// the files; at the end also what the path still holds.
void pump_audio(Window& w, Machine& m, bool end) {
    w.core.clear();
    machine_audio_take(m, w.core);
    if (!sound_taken(w)) {
        w.audio.reset(); // nobody listens: the sound so far is dropped
        return;
    }
    if (!w.audio) w.audio = std::make_unique<AudioOut>(AUDIO_RATE);
    w.host.clear();
    w.pcm.clear();
    w.audio->process(w.core.data(), w.core.size(), w.host);
    if (end) w.audio->flush(w.host);
    audio_to_int16(w.host, w.pcm);
    outputs_sound(w.out, w.pcm);
    w.video.audio(w.pcm);
    sound_device_queue(w.device, w.pcm);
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

// A frame at 640x480, the video's 4:3 for text mode and mode 13h alike.
VgaFrame frame_4_3(const VgaFrame& f) {
    std::vector<uint8_t> rgb;
    scale_frame_rgb24(f, VIDEO_OUT_W, VIDEO_OUT_H, rgb);
    VgaFrame out{VIDEO_OUT_W, VIDEO_OUT_H, f.number, {}};
    out.pixels.resize(static_cast<size_t>(VIDEO_OUT_W) * VIDEO_OUT_H);
    for (size_t i = 0; i < out.pixels.size(); i++)
        out.pixels[i] =
            static_cast<uint32_t>(rgb[i * 3] << 16 | rgb[i * 3 + 1] << 8 | rgb[i * 3 + 2]);
    return out;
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

std::string capture_path(const Window& w, const std::string& name) {
    return (std::filesystem::path(w.o->capture_dir) / name).string();
}

void screenshot(Window& w, const Machine& m) {
    std::string path =
        capture_path(w, "quillfern-" + stamp() + "-" + std::to_string(w.screenshots++) + ".png");
    std::string err;
    if (write_frame_png(path, frame_4_3(machine_last_frame(m)), &err)) {
        std::fprintf(stderr, "quillfern: screenshot written to %s\n",
                     std::filesystem::absolute(path).string().c_str());
    } else {
        std::fprintf(stderr, "quillfern: %s\n", err.c_str());
    }
}

// F11: starts a video of what follows.
void start_video(Window& w, Machine& m) {
    std::string path = capture_path(w, "quillfern-" + stamp() + ".mp4");
    pump_audio(w, m, false); // what came before belongs to no video
    std::string err;
    if (!w.video.open(path, w.o->video_scale, HOST_AUDIO_RATE, machine_now(m), err)) {
        std::fprintf(stderr, "quillfern: %s\n", err.c_str());
        return;
    }
    std::fprintf(stderr, "quillfern: recording a video to %s (F11 stops)\n",
                 std::filesystem::absolute(path).string().c_str());
}

void stop_video(Window& w, Machine& m) {
    if (!w.video.is_open()) return;
    pump_audio(w, m, false);
    std::string err;
    std::string path = std::filesystem::absolute(w.video.path()).string();
    if (w.video.close(machine_now(m), err)) {
        std::fprintf(stderr, "quillfern: video written to %s (%llu frames, %.1f s)\n", path.c_str(),
                     static_cast<unsigned long long>(w.video.frames_written()),
                     static_cast<double>(w.video.frames_written()) * VIDEO_RATE_DEN /
                         VIDEO_RATE_NUM);
    } else {
        std::fprintf(stderr, "quillfern: %s\n", err.c_str());
    }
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
    Placement p = window_placement(ww, wh, f.height, w.o->integer_scale);
    SDL_Rect dst{p.x, p.y, p.w, p.h};
    SDL_SetRenderDrawColor(w.ren, 0, 0, 0, 255);
    SDL_RenderClear(w.ren);
    SDL_RenderCopy(w.ren, w.tex, nullptr, &dst);
    SDL_RenderPresent(w.ren);
}

void send_code(Window& w, Machine& m, uint16_t code, bool brk) {
    if (code & 0xFF00) host_key_byte(w.keys, m, 0xE0);
    host_key_byte(w.keys, m, static_cast<uint8_t>((code & 0x7F) | (brk ? 0x80 : 0)));
}

// Window events; keys go to the machine.
void pump_events(Window& w, Machine& m) {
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
            if (k.scancode == SDL_SCANCODE_F12 || k.scancode == SDL_SCANCODE_F11 ||
                k.scancode == SDL_SCANCODE_PAUSE) {
                if (!down || e.key.repeat) continue;
                if (k.scancode == SDL_SCANCODE_F12) {
                    screenshot(w, m);
                } else if (k.scancode == SDL_SCANCODE_F11) {
                    if (w.video.is_open())
                        stop_video(w, m);
                    else
                        start_video(w, m);
                } else {
                    w.paused = !w.paused;
                }
                continue;
            }
            if (w.at_prompt) {
                if (down && !e.key.repeat) w.key_at_prompt = true;
                continue;
            }
            if (down) {
                uint16_t code =
                    e.key.repeat && w.sent[k.scancode] ? w.sent[k.scancode] : make_code_for(k);
                if (!code) continue;
                w.sent[k.scancode] = code;
                send_code(w, m, code, false); // a held key repeats its make code
            } else if (w.sent[k.scancode]) {
                send_code(w, m, w.sent[k.scancode], true);
                w.sent[k.scancode] = 0;
            }
        }
    }
}

// Pause: the picture stays, nothing is queued (the device falls silent) and virtual time
// stands still until Pause again or the window closes.
void hold_while_paused(Window& w, Machine& m) {
    if (!w.paused) return;
    auto start = std::chrono::steady_clock::now();
    std::fprintf(stderr, "quillfern: paused (Pause resumes)\n");
    while (w.paused && !w.closed) {
        SDL_Delay(15);
        pump_events(w, m);
        if (w.shown_w == 0 && !w.shown.empty()) present(w, machine_last_frame(m));
    }
    w.wall_start += std::chrono::steady_clock::now() - start;
}

void pace(Window& w, Machine& m) {
    pump_audio(w, m, false);
    if (w.device.id) {
        while (sound_device_queued_ms(w.device) > AUDIO_QUEUE_MS) SDL_Delay(1);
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

void check_power(Window& w) {
    if (w.closed) throw PowerOff{0, "the window was closed"};
    if (w.key_at_prompt) throw PowerOff{0, ""};
}

void on_frame(void* ctx, Machine& m) {
    auto& w = *static_cast<Window*>(ctx);
    pace(w, m);
    outputs_frame(w.out, m);
    if (w.video.is_open()) w.video.frame(machine_last_frame(m), machine_now(m));
    present(w, machine_last_frame(m));
    pump_events(w, m);
    hold_while_paused(w, m);
    check_power(w);
    stop_run_if_signalled();
    outputs_check(w.out);
}

void on_host_timer(void* ctx, Machine& m) {
    auto& w = *static_cast<Window*>(ctx);
    if (w.device.id) pace(w, m);
    if (machine_now(m) >= w.limit) throw PowerOff{0, "powered off at the time limit"};
    stop_run_if_signalled();
    outputs_check(w.out);
    machine_set_host_timer(m, std::min(w.limit, machine_now(m) + SLICE));
}

void on_console(void*, const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

void on_io(void* ctx, Time t, bool write, uint16_t port, uint8_t value, uint64_t count) {
    outputs_io(static_cast<Window*>(ctx)->out, t, write, port, value, count);
}

// True when SDL's video has a real display to show a window on.
bool real_display() {
    const char* drv = SDL_GetCurrentVideoDriver();
    return drv && std::string(drv) != "offscreen" && std::string(drv) != "dummy";
}

void close_window(Window& w) {
    sound_device_close(w.device);
    if (w.tex) SDL_DestroyTexture(w.tex);
    if (w.ren) SDL_DestroyRenderer(w.ren);
    if (w.win) SDL_DestroyWindow(w.win);
    SDL_Quit();
}

} // namespace

bool window_display_possible() {
    const char* x = std::getenv("DISPLAY");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    if ((!x || !*x) && (!wl || !*wl)) return false;
    const char* drv = std::getenv("SDL_VIDEODRIVER");
    if (drv && (std::string(drv) == "offscreen" || std::string(drv) == "dummy")) return false;
    return true;
}

int run_window(const Options& o) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1"); // ours end the run with its outputs
    signals_install();
    quiet_stderr_begin();
    bool video_ok = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
    quiet_stderr_end();
    if (!video_ok) return -1;
    if (!real_display()) {
        SDL_Quit();
        return -1;
    }
    auto w = std::make_unique<Window>();
    w->o = &o;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    Uint32 flags = SDL_WINDOW_RESIZABLE | (o.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    w->win = SDL_CreateWindow("Quillfern", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              320 * o.scale, 240 * o.scale, flags);
    if (w->win) {
        w->ren = SDL_CreateRenderer(w->win, -1, 0);
        if (!w->ren) w->ren = SDL_CreateRenderer(w->win, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!w->ren) {
        close_window(*w);
        return -1;
    }
    if (!outputs_open(w->out, o)) {
        close_window(*w);
        return OUTPUT_FAILED_STATUS;
    }
    w->device.volume = o.volume;
    std::string err;
    if (!sound_device_open(w->device, err))
        std::fprintf(stderr, "quillfern: no sound device (%s): the show runs silent\n",
                     err.c_str());
    if (o.max_seconds >= 0) w->limit = static_cast<Time>(o.max_seconds * 1e6) * PS_PER_US;

    MachineConfig config = o.machine;
    config.open_file = data_dir_opener(o.data_dir);
    HostHooks hooks;
    hooks.ctx = w.get();
    hooks.on_frame = on_frame;
    hooks.on_host_timer = on_host_timer;
    hooks.on_console = on_console;
    if (w->out.trace.file) hooks.on_io = on_io;
    auto m = std::make_unique<Machine>();
    machine_power_on(*m, config, hooks);
    outputs_start(w->out, *m);
    machine_set_render(*m, true); // the window shows every frame
    schedule_key_script(*m, o.key_script);
    machine_set_host_timer(*m, std::min(w->limit, SLICE));
    w->wall_start = std::chrono::steady_clock::now();
    RunResult r = machine_run(*m, show_main);
    if (!r.program_ended) {
        if (r.status != OUTPUT_FAILED_STATUS)
            std::fprintf(stderr, "quillfern: %s\n", r.reason.c_str());
    } else if (!w->closed) {
        // the last screen and DOS's prompt stay until a key, the window's closing or --linger
        w->at_prompt = true;
        Time until = w->limit;
        if (o.linger >= 0)
            until = std::min(until, r.ended_at + static_cast<Time>(o.linger * 1e6) * PS_PER_US);
        std::fprintf(stderr, "quillfern: the show has ended; a key or closing the window "
                             "powers the machine off\n");
        PowerOff off = machine_run_dos(*m, until);
        if (off.status != 0) {
            if (off.status != OUTPUT_FAILED_STATUS)
                std::fprintf(stderr, "quillfern: %s\n", off.reason.c_str());
            if (r.status == 0) r.status = off.status;
        }
    }
    stop_video(*w, *m);
    pump_audio(*w, *m, true);
    int status = outputs_close(w->out, *m, r);
    close_window(*w);
    return status;
}

#else

bool window_display_possible() {
    return false;
}

int run_window(const Options&) {
    return -1;
}

#endif
