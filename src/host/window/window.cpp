#include "host/window/window.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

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

namespace {

// out[i * K + j] = in[i * step] for j < K: a whole-number widening.
template <int K> void widen(const uint32_t* in, int n, int step, uint32_t* out) {
    for (int i = 0; i < n; i++, out += K) {
        uint32_t c = in[i * step];
        for (int j = 0; j < K; j++) out[j] = c;
    }
}

void widen_by(const uint32_t* in, int n, int step, int k, uint32_t* out) {
    switch (k) {
    case 1:
        widen<1>(in, n, step, out);
        break;
    case 2:
        widen<2>(in, n, step, out);
        break;
    case 3:
        widen<3>(in, n, step, out);
        break;
    case 4:
        widen<4>(in, n, step, out);
        break;
    default:
        for (int i = 0; i < n; i++, out += k) std::fill(out, out + k, in[i * step]);
    }
}

// A row of n pairs of dots widened by K, each pair as one pixel: out[i * K + j] =
// in[2 * i]. False as soon as a pair has two different dots (out is then partly written).
// One pass over the row: it is read once, whether its pairs are equal or not.
// Four pixels as one vector: the groups of four pairs are split and widened by shuffles.
typedef uint32_t Pixels4 __attribute__((vector_size(16)));

inline Pixels4 load4(const uint32_t* p) {
    Pixels4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(uint32_t* p, Pixels4 v) {
    std::memcpy(p, &v, sizeof v);
}

template <int K> bool widen_pairs(const uint32_t* in, int n, uint32_t* out) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        Pixels4 a = load4(in + 2 * i), b = load4(in + 2 * i + 4);
        Pixels4 first = __builtin_shufflevector(a, b, 0, 2, 4, 6);
        Pixels4 second = __builtin_shufflevector(a, b, 1, 3, 5, 7);
        Pixels4 d = first ^ second;
        if (d[0] | d[1] | d[2] | d[3]) return false;
        uint32_t* o = out + i * K;
        if constexpr (K == 1) {
            store4(o, first);
        } else if constexpr (K == 2) {
            store4(o, __builtin_shufflevector(first, first, 0, 0, 1, 1));
            store4(o + 4, __builtin_shufflevector(first, first, 2, 2, 3, 3));
        } else if constexpr (K == 3) {
            store4(o, __builtin_shufflevector(first, first, 0, 0, 0, 1));
            store4(o + 4, __builtin_shufflevector(first, first, 1, 1, 2, 2));
            store4(o + 8, __builtin_shufflevector(first, first, 2, 3, 3, 3));
        } else {
            static_assert(K == 4);
            store4(o, __builtin_shufflevector(first, first, 0, 0, 0, 0));
            store4(o + 4, __builtin_shufflevector(first, first, 1, 1, 1, 1));
            store4(o + 8, __builtin_shufflevector(first, first, 2, 2, 2, 2));
            store4(o + 12, __builtin_shufflevector(first, first, 3, 3, 3, 3));
        }
    }
    for (; i < n; i++) {
        if (in[2 * i] != in[2 * i + 1]) return false;
        for (int j = 0; j < K; j++) out[i * K + j] = in[2 * i];
    }
    return true;
}

bool widen_pairs_by(const uint32_t* in, int n, int k, uint32_t* out) {
    switch (k) {
    case 1:
        return widen_pairs<1>(in, n, out);
    case 2:
        return widen_pairs<2>(in, n, out);
    case 3:
        return widen_pairs<3>(in, n, out);
    case 4:
        return widen_pairs<4>(in, n, out);
    default:
        for (int i = 0; i < n; i++, out += k) {
            if (in[2 * i] != in[2 * i + 1]) return false;
            std::fill(out, out + k, in[2 * i]);
        }
        return true;
    }
}

// The source column of each screen column, made again only for another width.
const std::vector<int>& source_columns(int src_w, int w) {
    thread_local std::vector<int> cols;
    thread_local int made_src = -1, made_w = -1;
    if (made_src != src_w || made_w != w) {
        cols.resize(static_cast<size_t>(w));
        for (int x = 0; x < w; x++)
            cols[static_cast<size_t>(x)] = static_cast<int>(static_cast<int64_t>(x) * src_w / w);
        made_src = src_w;
        made_w = w;
    }
    return cols;
}

} // namespace

RowRange scale_rows_nearest(const uint32_t* src, int src_w, int src_h, RowRange rows, uint32_t* dst,
                            int dst_pitch, const Placement& p) {
    if (src_w <= 0 || src_h <= 0 || p.w <= 0 || p.h <= 0) return {0, 0};
    rows.first = std::clamp(rows.first, 0, src_h);
    rows.last = std::clamp(rows.last, rows.first, src_h);
    // the first screen row that shows source row r
    auto first_y = [&](int r) {
        return static_cast<int>((static_cast<int64_t>(r) * p.h + src_h - 1) / src_h);
    };
    int y0 = first_y(rows.first), y1 = first_y(rows.last);
    if (y0 >= y1) return {0, 0};
    // A row of doubled dots (the 256-colour mode) is its even pixels, each widened by a
    // whole number when the picture is a whole multiple of them wide; the same when the
    // picture is a multiple of the row itself; otherwise each screen column looks up its
    // source column.
    int half = src_w / 2;
    int k_half = src_w % 2 == 0 && p.w % half == 0 ? p.w / half : 0;
    int k_full = p.w % src_w == 0 ? p.w / src_w : 0;
    const size_t row_bytes = static_cast<size_t>(p.w) * sizeof(uint32_t);
    int y = y0;
    for (int r = rows.first; r < rows.last; r++) {
        int end = first_y(r + 1);
        if (y >= end) continue; // a window lower than the frame leaves this row out
        const uint32_t* in = src + static_cast<size_t>(r) * static_cast<size_t>(src_w);
        uint32_t* out = dst + static_cast<size_t>(p.y + y) * static_cast<size_t>(dst_pitch) + p.x;
        if (k_full) {
            widen_by(in, src_w, 1, k_full, out);
        } else if (!k_half || !widen_pairs_by(in, half, k_half, out)) {
            const std::vector<int>& cols = source_columns(src_w, p.w);
            for (int x = 0; x < p.w; x++) out[x] = in[cols[static_cast<size_t>(x)]];
        }
        for (y++; y < end; y++)
            std::memcpy(dst + static_cast<size_t>(p.y + y) * static_cast<size_t>(dst_pitch) + p.x,
                        out, row_bytes);
    }
    return {y0, y1};
}

void changed_rows(const std::vector<uint64_t>& row_changed, uint64_t shown, int join,
                  std::vector<RowRange>& runs) {
    runs.clear();
    int h = static_cast<int>(row_changed.size());
    for (int y = 0; y < h; y++) {
        if (row_changed[static_cast<size_t>(y)] <= shown) continue;
        if (!runs.empty() && y - runs.back().last <= join)
            runs.back().last = y + 1;
        else
            runs.push_back({y, y + 1});
    }
}

int frame_own_width(const uint32_t* pixels, int w, int h) {
    if (w < 2 || w % 2) return w;
    size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    for (size_t i = 0; i < n; i += 2)
        if (pixels[i] != pixels[i + 1]) return w;
    return w / 2;
}

bool software_gl_renderer(const char* renderer) {
    if (!renderer) return true;
    std::string r(renderer);
    std::transform(r.begin(), r.end(), r.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
        if (r.find(name) != std::string::npos) return true;
    return false;
}

int64_t refresh_period(const RefreshGate& g, int64_t now_ns) {
    return (now_ns - g.start_ns) / g.period_ns;
}

bool refresh_gate_ready(const RefreshGate& g, int64_t now_ns) {
    return g.start_ns < 0 || now_ns < g.start_ns || refresh_period(g, now_ns) != g.last_period;
}

void refresh_gate_pass(RefreshGate& g, int64_t now_ns) {
    if (g.start_ns < 0 || now_ns < g.start_ns) {
        g.start_ns = now_ns; // the first present, or the clock went back: start again
        g.last_period = 0;
    } else {
        g.last_period = refresh_period(g, now_ns);
    }
}

#ifdef QF_WINDOW
#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

#include "host/files/output_file.h"
#include "host/files/png_writer.h"
#include "host/files/video_writer.h"
#include "host/session/session.h"
#include "host/session/signals.h"
#include "host/sound/sound_device.h"
#include "host/window/x11_events.h"
#include "host/window/x11_present.h"
#include "pc/key_script.h"

namespace {

// Sound: the machine is paced by the audio queue while a device plays. After each frame
// its sound is queued, and the machine waits, asleep, until the queue holds no more than
// SOUND_QUEUE_MARK_MS (host/sound/sound_device.h); it then runs one frame (14 ms) before
// it queues again (two slices, 20 ms, should the frames stop coming). The device takes
// the queue in blocks of 10.7 ms, and each take wakes the wait. A level change leaves the
// queue 20 to 45 ms after the machine made it (`make bench` measures it). Since the
// picture is presented as virtual time reaches it and virtual time follows the sound
// card's clock, the two keep in step for any length of run, and the queue can neither
// grow nor run dry by drift; the virtual clock then follows the card, whose error against
// the wall clock (parts per million) is not visible. Without a device the wall clock
// paces.

struct Window {
    const Options* o;
    SDL_Window* win = nullptr;
    // Drawing: through the window's surface (surface true) or a renderer and its texture.
    bool surface = false;
    SDL_Surface* shadow = nullptr; // the picture in our pixel format, when the window's
                                   // surface has another one
    X11Present x11;                // on X11, the surface of our own that replaces SDL's
    SDL_Renderer* ren = nullptr;
    SDL_Texture* tex = nullptr;
    int tex_w = 0, tex_h = 0;
    std::vector<uint32_t> upload; // rows at the texture's width
    Time paced_at = 0;            // virtual time of the last pace
    bool closed = false;
    bool quit = false;      // Ctrl+Q
    bool paused = false;    // Pause: picture held, sound silent, virtual time stopped
    bool own_full = false;  // full screen by our own move and size (no window manager)
    SDL_Rect windowed{};    // and where the window was before it
    bool at_prompt = false; // the program has ended: a key powers off
    bool key_at_prompt = false;
    uint64_t shown = 0; // number of the frame last presented
    int shown_w = 0, shown_h = 0;
    bool redraw = true;              // the window needs the whole picture again
    SDL_Surface* drawn_on = nullptr; // the window surface the picture was drawn on
    int drawn_ww = 0, drawn_wh = 0;  // and its size
    std::vector<RowRange> runs;      // scratch: the rows that changed
    std::vector<SDL_Rect> rects;
    RefreshGate gate;
    XEventsLook xlook;                // whether to pump the window's events
    uint16_t sent[SDL_NUM_SCANCODES]; // make code sent for a host key held down, 0 none
    HostKeys keys;
    int screenshots = 0;
    SoundDevice device; // id 0: no sound, paced by the wall clock
    VideoWriter video;  // F11
    Session s;          // the run: the machine, the files asked for, the sound chain
};

// True while the window takes the machine's sound: the device or F11's video.
bool window_hears(void* ctx) {
    const auto& w = *static_cast<const Window*>(ctx);
    return w.device.id || w.video.is_open();
}

void window_sound(void* ctx, const std::vector<int16_t>& pcm) {
    auto& w = *static_cast<Window*>(ctx);
    w.video.audio(pcm);
    sound_device_queue(w.device, pcm, w.s.m ? static_cast<int64_t>(machine_now(*w.s.m)) : -1);
}

// Set-1 make codes of the keys that type no character, by their place on the host's
// keyboard.
struct SpecialKey {
    SDL_Scancode key; // SDL's scancode
    uint16_t code;    // the make code; E0xx: an extended key, E0h sent first
};
// clang-format off
const SpecialKey SPECIAL_KEYS[] = {
    {SDL_SCANCODE_ESCAPE,        0x01},
    {SDL_SCANCODE_BACKSPACE,     0x0E},
    {SDL_SCANCODE_TAB,           0x0F},
    {SDL_SCANCODE_RETURN,        0x1C},
    {SDL_SCANCODE_LCTRL,         0x1D},
    {SDL_SCANCODE_LSHIFT,        0x2A},
    {SDL_SCANCODE_RSHIFT,        0x36},
    {SDL_SCANCODE_LALT,          0x38},
    {SDL_SCANCODE_SPACE,         0x39},
    {SDL_SCANCODE_CAPSLOCK,      0x3A},
    {SDL_SCANCODE_NUMLOCKCLEAR,  0x45},
    {SDL_SCANCODE_SCROLLLOCK,    0x46},
    {SDL_SCANCODE_KP_MULTIPLY,   0x37},
    {SDL_SCANCODE_KP_MINUS,      0x4A},
    {SDL_SCANCODE_KP_PLUS,       0x4E},
    {SDL_SCANCODE_KP_7,          0x47},
    {SDL_SCANCODE_KP_8,          0x48},
    {SDL_SCANCODE_KP_9,          0x49},
    {SDL_SCANCODE_KP_4,          0x4B},
    {SDL_SCANCODE_KP_5,          0x4C},
    {SDL_SCANCODE_KP_6,          0x4D},
    {SDL_SCANCODE_KP_1,          0x4F},
    {SDL_SCANCODE_KP_2,          0x50},
    {SDL_SCANCODE_KP_3,          0x51},
    {SDL_SCANCODE_KP_0,          0x52},
    {SDL_SCANCODE_KP_PERIOD,     0x53},
    {SDL_SCANCODE_KP_ENTER,      0xE01C},
    {SDL_SCANCODE_KP_DIVIDE,     0xE035},
    {SDL_SCANCODE_RCTRL,         0xE01D},
    {SDL_SCANCODE_RALT,          0xE038},
    {SDL_SCANCODE_UP,            0xE048},
    {SDL_SCANCODE_DOWN,          0xE050},
    {SDL_SCANCODE_LEFT,          0xE04B},
    {SDL_SCANCODE_RIGHT,         0xE04D},
    {SDL_SCANCODE_HOME,          0xE047},
    {SDL_SCANCODE_END,           0xE04F},
    {SDL_SCANCODE_PAGEUP,        0xE049},
    {SDL_SCANCODE_PAGEDOWN,      0xE051},
    {SDL_SCANCODE_INSERT,        0xE052},
    {SDL_SCANCODE_DELETE,        0xE053},
    {SDL_SCANCODE_F1,            0x3B},
    {SDL_SCANCODE_F2,            0x3C},
    {SDL_SCANCODE_F3,            0x3D},
    {SDL_SCANCODE_F4,            0x3E},
    {SDL_SCANCODE_F5,            0x3F},
    {SDL_SCANCODE_F6,            0x40},
    {SDL_SCANCODE_F7,            0x41},
    {SDL_SCANCODE_F8,            0x42},
    {SDL_SCANCODE_F9,            0x43},
    {SDL_SCANCODE_F10,           0x44},
};
// clang-format on

uint16_t special_scancode(SDL_Scancode s) {
    for (const SpecialKey& k : SPECIAL_KEYS)
        if (k.key == s) return k.code;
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
        session_say("screenshot written to " + std::filesystem::absolute(path).string());
    } else {
        session_say(err);
    }
}

// F11: starts a video of what follows.
void start_video(Window& w, Machine& m) {
    std::string path = capture_path(w, "quillfern-" + stamp() + ".mp4");
    session_sound(w.s, m); // what came before belongs to no video
    std::string err;
    if (!w.video.open(path, w.o->video_scale, HOST_AUDIO_RATE, machine_now(m), err,
                      {w.o->video_fps ? w.o->video_fps : VIDEO_RATE_NUM,
                       w.o->video_fps ? 1 : VIDEO_RATE_DEN})) {
        session_say(err);
        return;
    }
    session_say("recording a video to " + std::filesystem::absolute(path).string() +
                " (F11 stops)");
}

void stop_video(Window& w, Machine& m) {
    if (!w.video.is_open()) return;
    session_sound(w.s, m);
    std::string err;
    std::string path = std::filesystem::absolute(w.video.path()).string();
    if (w.video.close(machine_now(m), err)) {
        char took[96];
        std::snprintf(took, sizeof took, " (%llu frames, %.1f s)",
                      static_cast<unsigned long long>(w.video.frames_written()),
                      w.video.seconds_written());
        session_say("video written to " + path + took);
    } else {
        session_say(err);
    }
}

// The window whose display's loss ends the process (x_on_connection_lost).
Window* g_window = nullptr;

// The X server went away: F11's video and every output completed with what was made, then
// the end, without a call of the display's library.
[[noreturn]] void display_lost() {
    Window& w = *g_window;
    if (!w.s.m) { // before power-on: nothing was made
        session_say("the display went away");
        output_remove_temps_now();
        std::fflush(nullptr);
        _exit(DISPLAY_LOST_STATUS);
    }
    stop_video(w, *w.s.m);
    session_display_lost(w.s);
}

int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Scales the rows that changed (every row when `all`) into a ww x wh picture of pitch
// pixels a row, and lists in w.rects the screen rows to hand to the display server: runs of
// changed rows joined across gaps of up to four rows, whose screen rows hold what they show.
void scale_changed(Window& w, const VgaFrame& f, bool all, uint32_t* pixels, int pitch, int ww,
                   int wh) {
    Placement p = window_placement(ww, wh, f.height, w.o->integer_scale);
    if (all) w.runs.assign(1, {0, f.height});
    w.rects.clear();
    const int join = f.height > 0 ? 4 * p.h / f.height : 0;
    for (const RowRange& run : w.runs) {
        RowRange screen =
            scale_rows_nearest(f.pixels.data(), f.width, f.height, run, pixels, pitch, p);
        if (screen.last <= screen.first) continue;
        SDL_Rect r{p.x, p.y + screen.first, p.w, screen.last - screen.first};
        if (!w.rects.empty() && r.y - (w.rects.back().y + w.rects.back().h) <= join)
            w.rects.back().h = r.y + r.h - w.rects.back().y;
        else
            w.rects.push_back(r);
    }
}

// The picture on X11 through our own surface (host/window/x11_present.h); false when that has
// closed, and SDL's surface takes over.
bool draw_on_own_surface(Window& w, const VgaFrame& f, bool all) {
    int ww = 0, wh = 0, pitch = 0;
    bool fresh = false;
    SDL_GetWindowSize(w.win, &ww, &wh);
    uint32_t* pixels = x11_present_image(w.x11, ww, wh, pitch, fresh);
    if (!pixels) return w.x11.s != nullptr; // a window of no size: nothing to show
    all = all || fresh;
    if (all) {
        for (int y = 0; y < wh; y++)
            std::fill_n(pixels + static_cast<size_t>(y) * static_cast<size_t>(pitch), ww, 0u);
    }
    scale_changed(w, f, all, pixels, pitch, ww, wh);
    if (all) w.rects.assign(1, SDL_Rect{0, 0, ww, wh});
    x11_present_rects(w.x11, w.rects.data(), static_cast<int>(w.rects.size()));
    return true;
}

// The picture on the window's surface: the changed rows scaled into it and only those
// handed to the display server (the whole window after a redraw).
void draw_on_surface(Window& w, const VgaFrame& f, bool all) {
    if (w.x11.s) {
        if (draw_on_own_surface(w, f, all)) return;
        all = true; // SDL's surface from now on, drawn whole
    }
    SDL_Surface* s = SDL_GetWindowSurface(w.win);
    if (!s) {
        w.redraw = true; // the whole picture at the next frame
        return;
    }
    if (s != w.drawn_on || s->w != w.drawn_ww || s->h != w.drawn_wh) {
        all = true; // a new surface after a resize or a change of full screen
        w.drawn_on = s;
        w.drawn_ww = s->w;
        w.drawn_wh = s->h;
        if (w.shadow) SDL_FreeSurface(w.shadow);
        w.shadow = nullptr;
        if (s->format->format != SDL_PIXELFORMAT_RGB888 &&
            s->format->format != SDL_PIXELFORMAT_ARGB8888)
            w.shadow = SDL_CreateRGBSurfaceWithFormat(0, s->w, s->h, 32, SDL_PIXELFORMAT_RGB888);
    }
    SDL_Surface* target = w.shadow ? w.shadow : s;
    if (all) SDL_FillRect(target, nullptr, 0);
    if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) {
        w.redraw = true;
        return;
    }
    scale_changed(w, f, all, static_cast<uint32_t*>(target->pixels), target->pitch / 4, s->w, s->h);
    if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
    if (w.shadow && all) {
        SDL_BlitSurface(w.shadow, nullptr, s, nullptr);
    } else if (w.shadow) {
        for (SDL_Rect r : w.rects) SDL_BlitSurface(w.shadow, &r, s, &r);
    }
    if (all)
        SDL_UpdateWindowSurface(w.win);
    else if (!w.rects.empty())
        SDL_UpdateWindowSurfaceRects(w.win, w.rects.data(), static_cast<int>(w.rects.size()));
}

// The picture through the renderer: the changed rows uploaded at the frame's own width,
// the GPU scales.
void draw_with_renderer(Window& w, const VgaFrame& f, bool all) {
    int own = frame_own_width(f.pixels.data(), f.width, f.height);
    if (!w.tex || own != w.tex_w || f.height != w.tex_h) {
        if (w.tex) SDL_DestroyTexture(w.tex);
        w.tex = SDL_CreateTexture(w.ren, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, own,
                                  f.height);
        w.tex_w = own;
        w.tex_h = f.height;
        all = true;
    }
    if (!w.tex) {
        w.redraw = true;
        return;
    }
    RowRange band =
        all ? RowRange{0, f.height} : RowRange{w.runs.front().first, w.runs.back().last};
    const uint32_t* rows = f.pixels.data() + static_cast<size_t>(band.first) * f.width;
    if (own != f.width) {
        size_t n = static_cast<size_t>(band.last - band.first) * static_cast<size_t>(own);
        w.upload.resize(n);
        for (size_t i = 0; i < n; i++) w.upload[i] = rows[2 * i];
        rows = w.upload.data();
    }
    SDL_Rect r{0, band.first, own, band.last - band.first};
    SDL_UpdateTexture(w.tex, &r, rows, own * 4);
    int ww, wh;
    SDL_GetRendererOutputSize(w.ren, &ww, &wh);
    Placement p = window_placement(ww, wh, f.height, w.o->integer_scale);
    SDL_Rect dst{p.x, p.y, p.w, p.h};
    SDL_SetRenderDrawColor(w.ren, 0, 0, 0, 255);
    SDL_RenderClear(w.ren);
    SDL_RenderCopy(w.ren, w.tex, nullptr, &dst);
    SDL_RenderPresent(w.ren);
}

// Shows frame f if it differs from what the window shows, at most once per display
// refresh (a frame passed over then is compared with the next one: frames come at the
// VGA's 70 Hz, so the next one is in a later refresh); `force` shows it now.
void present(Window& w, const VgaFrame& f, bool force = false) {
    if (f.pixels.empty()) return;
    int64_t now = steady_ns();
    if (!force && !refresh_gate_ready(w.gate, now)) return;
    bool all = w.redraw || f.width != w.shown_w || f.height != w.shown_h ||
               f.row_changed.size() != static_cast<size_t>(f.height);
    if (!all) {
        changed_rows(f.row_changed, w.shown, 0, w.runs);
        if (w.runs.empty()) return; // unchanged
    }
    refresh_gate_pass(w.gate, now);
    w.shown = f.number;
    w.shown_w = f.width;
    w.shown_h = f.height;
    w.redraw = false;
    if (w.surface)
        draw_on_surface(w, f, all);
    else
        draw_with_renderer(w, f, all);
}

// True unless SDL's window is on an X server where no window manager runs: one names
// itself on the root window (EWMH's _NET_SUPPORTING_WM_CHECK, pointing at a window that
// names itself the same way). Without one, SDL's full screen asks nobody: the window keeps
// its size while SDL takes it for the display's.
bool window_manager_runs(SDL_Window* win) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11) return true;
#ifdef SDL_VIDEO_DRIVER_X11
    Display* d = info.info.x11.display;
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (!x11) return true;
    using InternAtom = Atom (*)(Display*, const char*, Bool);
    using GetProperty = int (*)(Display*, ::Window, Atom, long, long, Bool, Atom, Atom*, int*,
                                unsigned long*, unsigned long*, unsigned char**);
    using Free = int (*)(void*);
    using Root = ::Window (*)(Display*);
    using SetErrors = XErrorHandler (*)(XErrorHandler);
    using Sync = int (*)(Display*, Bool);
    auto set_errors = reinterpret_cast<SetErrors>(dlsym(x11, "XSetErrorHandler"));
    auto sync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
    auto intern = reinterpret_cast<InternAtom>(dlsym(x11, "XInternAtom"));
    auto get = reinterpret_cast<GetProperty>(dlsym(x11, "XGetWindowProperty"));
    auto free_x = reinterpret_cast<Free>(dlsym(x11, "XFree"));
    auto root = reinterpret_cast<Root>(dlsym(x11, "XDefaultRootWindow"));
    bool runs = true;
    if (intern && get && free_x && root && set_errors && sync) {
        Atom check = intern(d, "_NET_SUPPORTING_WM_CHECK", True);
        // the window a property names, or 0
        auto named = [&](::Window on) -> ::Window {
            Atom type = 0;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            ::Window found = 0;
            if (get(d, on, check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) ==
                    Success &&
                type == XA_WINDOW && format == 32 && n == 1)
                found = *reinterpret_cast<::Window*>(data);
            if (data) free_x(data);
            return found;
        };
        // a window manager that has gone leaves a window that is no more: its error is
        // passed over rather than SDL's handler's
        sync(d, False);
        XErrorHandler before = set_errors([](Display*, XErrorEvent*) { return 0; });
        ::Window wm = check != None ? named(root(d)) : 0;
        runs = wm != 0 && named(wm) == wm;
        sync(d, False);
        set_errors(before);
    }
    dlclose(x11);
    return runs;
#else
    return true;
#endif
}

// Alt+Enter (and --fullscreen): full screen on the display the window is on, and back.
// Where a window manager runs it is SDL's (the desktop's size, no mode change); where
// none does, the window is moved to the display's corner and given its size, and put
// back where it was after. When neither can be had, one line says so.
void switch_fullscreen(Window& w) {
    w.redraw = true;
    if (w.own_full) {
        SDL_SetWindowBordered(w.win, SDL_TRUE);
        SDL_SetWindowSize(w.win, w.windowed.w, w.windowed.h);
        SDL_SetWindowPosition(w.win, w.windowed.x, w.windowed.y);
        w.own_full = false;
        return;
    }
    bool full = SDL_GetWindowFlags(w.win) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (full || window_manager_runs(w.win)) {
        if (SDL_SetWindowFullscreen(w.win, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
            session_say(std::string("full screen refused: ") + SDL_GetError());
        return;
    }
    SDL_Rect b;
    if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(w.win)), &b) != 0) {
        session_say(std::string("full screen refused: the display's size is not known (") +
                    SDL_GetError() + ")");
        return;
    }
    SDL_GetWindowPosition(w.win, &w.windowed.x, &w.windowed.y);
    SDL_GetWindowSize(w.win, &w.windowed.w, &w.windowed.h);
    SDL_SetWindowBordered(w.win, SDL_FALSE);
    SDL_SetWindowPosition(w.win, b.x, b.y);
    SDL_SetWindowSize(w.win, b.w, b.h);
    SDL_RaiseWindow(w.win);
    w.own_full = true;
}

void send_code(Window& w, Machine& m, uint16_t code, bool brk) {
    if (code & 0xFF00) host_key_byte(w.keys, m, 0xE0);
    host_key_byte(w.keys, m, static_cast<uint8_t>((code & 0x7F) | (brk ? 0x80 : 0)));
}

// Where a seek key moves the run to, in virtual seconds; -2 for another key.
double seek_target(SDL_Scancode key, const Machine& m) {
    const double now = static_cast<double>(machine_now(m)) / PS_PER_SECOND;
    switch (key) {
    case SDL_SCANCODE_LEFT:
        return std::max(0.0, now - SEEK_STEP_SECONDS);
    case SDL_SCANCODE_RIGHT:
        return now + SEEK_STEP_SECONDS;
    case SDL_SCANCODE_PAGEUP:
        return std::max(0.0, now - SEEK_PAGE_SECONDS);
    case SDL_SCANCODE_PAGEDOWN:
        return now + SEEK_PAGE_SECONDS;
    case SDL_SCANCODE_HOME:
        return 0;
    default:
        return -2;
    }
}

// One window event; keys go to the machine.
void handle_event(Window& w, Machine& m, const SDL_Event& e) {
    if (e.type == SDL_QUIT) {
        w.closed = true;
    } else if (e.type == SDL_WINDOWEVENT) {
        w.redraw = true; // resized or exposed: draw again
    } else if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
        const SDL_Keysym& k = e.key.keysym;
        bool down = e.type == SDL_KEYDOWN;
        if (down && k.scancode == SDL_SCANCODE_RETURN && (k.mod & KMOD_ALT)) {
            if (!e.key.repeat) switch_fullscreen(w);
            return;
        }
        if (down && k.scancode == SDL_SCANCODE_Q && (k.mod & KMOD_CTRL)) {
            w.quit = true; // Q goes no further; the machine powers off at once
            return;
        }
        if (k.scancode == SDL_SCANCODE_F12 || k.scancode == SDL_SCANCODE_F11 ||
            k.scancode == SDL_SCANCODE_PAUSE) {
            if (!down || e.key.repeat) return;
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
            return;
        }
        if (double to = seek_target(k.scancode, m); to >= -1) {
            if (!down) return;
            // the machine runs again from power-on: no key of this one is held there
            std::fill(std::begin(w.sent), std::end(w.sent), 0);
            w.keys = HostKeys{};
            session_seek(w.s, m, to);
        }
        if (w.at_prompt) {
            if (down && !e.key.repeat) w.key_at_prompt = true;
            return;
        }
        if (down) {
            uint16_t code =
                e.key.repeat && w.sent[k.scancode] ? w.sent[k.scancode] : make_code_for(k);
            if (!code) return;
            w.sent[k.scancode] = code;
            send_code(w, m, code, false); // a held key repeats its make code
        } else if (w.sent[k.scancode]) {
            send_code(w, m, w.sent[k.scancode], true);
            w.sent[k.scancode] = 0;
        }
    }
}

// The window events waiting: SDL pumps only when the X server may have sent something
// (host/window/x11_events.h); what SDL itself queued (the audio device's, a window's) comes
// either way.
void pump_events(Window& w, Machine& m) {
    if (x_events_may_wait(w.xlook, steady_ns())) SDL_PumpEvents();
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
        handle_event(w, m, e);
}

// Pause: the picture stays, nothing is queued (the device falls silent) and virtual time
// stands still until Pause again, the window closes or a signal asks the run to end. The
// wait sleeps until an event comes (looking at the signals every 100 ms).
void hold_while_paused(Window& w, Machine& m) {
    if (!w.paused) return;
    auto start = std::chrono::steady_clock::now();
    session_say("paused (Pause resumes)");
    SDL_SetWindowTitle(w.win, "Quillfern (paused)");
    present(w, machine_last_frame(m), true); // a frame passed over by the refresh gate
    while (w.paused && !w.closed && !w.quit && !signal_pending()) {
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, 100)) {
            handle_event(w, m, e);
            pump_events(w, m);
        }
        if (w.redraw) present(w, machine_last_frame(m), true);
    }
    w.s.wall_start += std::chrono::steady_clock::now() - start;
    SDL_SetWindowTitle(w.win, "Quillfern");
    if (!w.paused) session_say("resumed");
}

// The sound so far has been queued: waits for the device's queue, or for the wall clock.
void pace(Window& w, Machine& m) {
    w.paced_at = machine_now(m);
    if (w.device.id)
        sound_device_wait(w.device, SOUND_QUEUE_MARK_MS);
    else
        session_wait_wall_clock(w.s, machine_now(m), true);
}

void check_power(Window& w) {
    if (w.closed) throw PowerOff{0, "the window was closed"};
    if (w.quit) throw PowerOff{0, QUIT_KEY_REASON};
    if (w.key_at_prompt) throw PowerOff{0, ""};
}

void on_frame(void* ctx, Machine& m) {
    auto& w = *static_cast<Window*>(ctx);
    pace(w, m);
    if (w.video.is_open()) w.video.frame(machine_last_frame(m), machine_now(m));
    present(w, machine_last_frame(m));
    pump_events(w, m);
    hold_while_paused(w, m);
    check_power(w);
}

void on_slice(void* ctx, Machine& m) {
    auto& w = *static_cast<Window*>(ctx);
    // the frames pace the run while they come (every 14 ms); this only when they do not
    if (w.device.id && machine_now(m) - w.paced_at >= 2 * SESSION_SLICE) pace(w, m);
}

// The last screen and DOS's prompt stay until a key, the window's closing or --linger.
void on_prompt(void* ctx, Machine&) {
    static_cast<Window*>(ctx)->at_prompt = true;
    session_say("the show has ended; a key or closing the window powers the machine off");
}

// True when SDL's video has a real display to show a window on.
bool real_display() {
    const char* drv = SDL_GetCurrentVideoDriver();
    return drv && std::string(drv) != "offscreen" && std::string(drv) != "dummy";
}

// True when this machine may have a GPU's GL: the kernel offers a render node that this
// process may open (/dev/dri/renderD128 and on, or NVIDIA's /dev/nvidia0), and no setting
// asks Mesa for its software rasteriser (LIBGL_ALWAYS_SOFTWARE, or GALLIUM_DRIVER naming
// llvmpipe, softpipe or swrast). Decided without loading any GL: a software rasteriser
// (Mesa's llvmpipe brings libLLVM, some 55 MB, and a pool of render threads) is never
// loaded where it is not needed.
bool gpu_for_gl() {
    const char* soft = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    if (soft && *soft && std::strcmp(soft, "0") != 0) return false;
    const char* gallium = std::getenv("GALLIUM_DRIVER");
    if (gallium && *gallium && software_gl_renderer(gallium)) return false;
    for (int n = 128; n < 192; n++) {
        std::string node = "/dev/dri/renderD" + std::to_string(n);
        if (access(node.c_str(), R_OK | W_OK) == 0) return true;
    }
    return access("/dev/nvidia0", R_OK | W_OK) == 0;
}

// False when the X server can give a client only software GL: it offers none of the
// extensions through which a client drives a GPU (DRI3, DRI2, NVIDIA's NV-GLX), as with
// Xvfb and most VNC servers. True when it offers one, or when SDL is not to use X (the
// render nodes decide then). Asks the server over a connection of its own, through the
// X library that SDL uses.
bool x_server_may_accelerate() {
    const char* display = std::getenv("DISPLAY");
    const char* driver = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (!display || !*display || (driver && *driver && SDL_strcasecmp(driver, "x11") != 0))
        return true;
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (!x11) return true;
    using OpenDisplay = void* (*)(const char*);
    using QueryExtension = int (*)(void*, const char*, int*, int*, int*);
    using CloseDisplay = int (*)(void*);
    auto open_display = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto query = reinterpret_cast<QueryExtension>(dlsym(x11, "XQueryExtension"));
    auto close_display = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
    bool may = true;
    void* d = open_display && query && close_display ? open_display(nullptr) : nullptr;
    if (d) {
        may = false;
        int opcode, event, error;
        for (const char* ext : {"DRI3", "DRI2", "NV-GLX"})
            if (query(d, ext, &opcode, &event, &error)) may = true;
        close_display(d);
    }
    dlclose(x11);
    return may;
}

// Surface or renderer: SDL_RENDER_DRIVER (or its hint) decides when set, "software"
// for the surface; else the render nodes and the X server's extensions.
bool draw_on_surface_wanted() {
    const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if (driver && *driver) return SDL_strcasecmp(driver, "software") == 0;
    return !gpu_for_gl() || !x_server_may_accelerate();
}

void close_window(Window& w) {
    sound_device_close(w.device);
    x11_present_close(w.x11);
    if (w.shadow) SDL_FreeSurface(w.shadow);
    if (w.tex) SDL_DestroyTexture(w.tex);
    if (w.ren) SDL_DestroyRenderer(w.ren);
    if (w.win) SDL_DestroyWindow(w.win);
    SDL_Quit();
}

const FrontEndCalls WINDOW_CALLS = {on_frame,  on_slice,     nullptr,
                                    on_prompt, window_sound, window_hears};

// The front end's state by a name that Xlib's Window (through SDL_syswm.h) leaves alone
// outside this namespace.
using WindowFrontEnd = Window;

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
    bool surface = draw_on_surface_wanted();
    quiet_stderr_begin();
    bool video_ok = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
    quiet_stderr_end();
    if (!video_ok) return -1;
    if (!real_display()) {
        SDL_Quit();
        return -1;
    }
    auto w = std::make_unique<WindowFrontEnd>();
    w->o = &o;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    // --fullscreen once the window is there, as Alt+Enter (a window manager may be missing)
    w->win = SDL_CreateWindow("Quillfern", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              320 * o.scale, 240 * o.scale, SDL_WINDOW_RESIZABLE);
    if (w->win && !surface) {
        w->ren = SDL_CreateRenderer(w->win, -1, SDL_RENDERER_ACCELERATED);
        surface = !w->ren;
    }
    if (w->win && surface) {
        // our own scaling into the window's surface: on X11 one of our own, else SDL's,
        // which would otherwise try GL for it
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        w->surface = x11_present_open(w->x11, w->win) || SDL_GetWindowSurface(w->win) != nullptr;
        if (!w->surface) w->ren = SDL_CreateRenderer(w->win, -1, 0);
    }
    if (!w->surface && !w->ren) {
        close_window(*w);
        return -1;
    }
    if (o.fullscreen) switch_fullscreen(*w);
    x_events_look_init(w->xlook, w->win);
    g_window = w.get();
    x_on_connection_lost(w->win, display_lost);
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(std::max(0, SDL_GetWindowDisplayIndex(w->win)), &mode) == 0 &&
        mode.refresh_rate > 0)
        w->gate.period_ns = 1000000000 / mode.refresh_rate;
    if (int failed = session_open(w->s, o); failed >= 0) {
        close_window(*w);
        return failed;
    }
    w->device.volume = o.volume;
    std::string err;
    if (!sound_device_open(w->device, err))
        session_say("no sound device (" + err + "): the show runs silent");

    FrontEnd fe{&WINDOW_CALLS, w.get()};
    fe.says_at_once = true;
    session_run(w->s, fe);
    stop_video(*w, *w->s.m);
    int status = session_close(w->s);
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
