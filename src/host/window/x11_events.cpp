/*
 * Tells whether SDL's event pump is worth calling and passes the loss of the X connection to a
 * callback. x_events_look_init borrows the socket and queue counter of SDL's display;
 * x_events_may_wait then tests them without reading, and stamps pumped_ns when it answers true, so
 * the caller has to pump after each true. Built without QF_WINDOW, the look stays unset and the
 * answer is true every time.
 */
#include "host/window/x11_events.h"

#include <poll.h>

#ifdef QF_WINDOW
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#endif

namespace {
constexpr int64_t X_EVENTS_PUMP_NS = 250'000'000; // a pump at least this often
} // namespace

bool x_events_may_wait(XEventsLook& look, int64_t now_ns) {
    // An unset look stops at the first test, so the null queued is not called. After a pump at
    // 1'000'000'000 a quiet window is next due at 1'250'000'000; a clock that stepped back counts
    // as due.
    if (look.fd < 0 || look.pumped_ns < 0 || now_ns - look.pumped_ns >= X_EVENTS_PUMP_NS ||
        now_ns < look.pumped_ns || look.queued(look.display) > 0) {
        look.pumped_ns = now_ns;
        return true;
    }
    // Events Xlib has read no longer make the socket readable, hence the queue test first. The
    // zero timeout keeps this from blocking.
    pollfd p{look.fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 0) { // readable, or an error SDL's pump will see
        look.pumped_ns = now_ns;
        return true;
    }
    return false;
}

#ifdef QF_WINDOW

void x_events_look_init(XEventsLook& look, SDL_Window* win) {
    look = XEventsLook{};
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!win || !SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11) return;
    // the library SDL has loaded already: no second copy, no link against it
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!x11) return;
    using Number = int (*)(void*);
    auto number = reinterpret_cast<Number>(dlsym(x11, "XConnectionNumber"));
    auto queued = reinterpret_cast<Number>(dlsym(x11, "XQLength"));
    if (!number || !queued || !info.info.x11.display) return; // x11 stays loaded with SDL
    look.display = info.info.x11.display;
    look.queued = queued;
    // Set last: fd >= 0 implies that display and queued are usable.
    look.fd = number(look.display);
}

namespace {

void (*g_lost)() = nullptr;

int on_io_error(void*) {
    g_lost(); // does not return
    return 0;
}

} // namespace

bool x_on_connection_lost(SDL_Window* win, void (*lost)()) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!win || !SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!x11) return false;
    using Handler = int (*)(void*);
    using SetHandler = Handler (*)(Handler);
    auto set = reinterpret_cast<SetHandler>(dlsym(x11, "XSetIOErrorHandler"));
    if (!set) return false;
    // Stored before the handler is installed, since on_io_error calls it without a null test.
    g_lost = lost;
    set(on_io_error);
    return true;
}

#else

void x_events_look_init(XEventsLook& look, SDL_Window*) {
    look = XEventsLook{};
}

bool x_on_connection_lost(SDL_Window*, void (*)()) {
    return false;
}

#endif
