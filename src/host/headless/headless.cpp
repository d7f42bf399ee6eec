#include "host/headless/headless.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <unistd.h>

#include "host/session/session.h"
#include "host/session/tty.h"

namespace {

constexpr double HEADLESS_DEFAULT_SECONDS = 3600;
constexpr double HEADLESS_DEFAULT_LINGER = 2; // virtual seconds at the DOS prompt
// How often the files take the sound without a video: half a second of it at once, so
// that the sound chain runs far less often than the frames come and leaves the machine's
// working set in the caches in between. A video takes it with every frame.
constexpr Time SOUND_BATCH = 500 * PS_PER_MS;

struct Headless {
    Session s;
    bool terminal; // keys come from the terminal
    bool paced;    // one virtual second per wall-clock second
    bool progress; // a progress line on standard error (a terminal) while a video is written
    bool progress_shown;
    std::chrono::steady_clock::time_point progress_at;
};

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
    double wall = std::chrono::duration<double>(now - h.s.wall_start).count();
    std::fprintf(stderr, "\r\033[Kvideo: %.1f s virtual, %llu frames, %.2fx real time", virt,
                 static_cast<unsigned long long>(h.s.out.video.frames_written()),
                 wall > 0 ? virt / wall : 0.0);
    if (last) std::fputc('\n', stderr);
    std::fflush(stderr);
    h.progress_shown = !last;
}

void on_frame(void* ctx, Machine& m) {
    auto& h = *static_cast<Headless*>(ctx);
    if (h.progress) show_progress(h, m, false);
}

void on_slice(void* ctx, Machine& m) {
    auto& h = *static_cast<Headless*>(ctx);
    if (h.paced) session_wait_wall_clock(h.s, machine_now(m), false);
    if (h.terminal && terminal_type_keys(m, terminal_read_available(), false))
        throw PowerOff{0, QUIT_KEY_REASON};
}

void on_console(void* ctx, const std::string& s) {
    clear_progress(*static_cast<Headless*>(ctx));
    session_write_console(s);
}

const FrontEndCalls HEADLESS_CALLS = {on_frame, on_slice, on_console};

} // namespace

int run_headless(const Options& o) {
    auto h = std::make_unique<Headless>();
    if (int failed = session_open(h->s, o); failed >= 0) return failed;
    // keys from --keys, else from the terminal when there is one, else from nowhere
    h->terminal = !o.have_keys && terminal_raw_begin();
    h->paced = o.realtime || h->terminal;
    h->progress = h->s.out.video.is_open() && isatty(STDERR_FILENO);

    FrontEnd fe{&HEADLESS_CALLS, h.get()};
    fe.slices = h->paced;
    fe.script_keys = !h->terminal;
    fe.shows_frames = false;
    fe.default_seconds = HEADLESS_DEFAULT_SECONDS;
    fe.limit_names_seconds = true;
    fe.linger = HEADLESS_DEFAULT_LINGER;
    fe.sound_every = h->s.out.video.is_open() ? 0 : SOUND_BATCH;
    session_run(h->s, fe);
    terminal_raw_end();
    if (h->progress) show_progress(*h, *h->s.m, true);
    return session_close(h->s);
}
