// Whether the X server may have sent the window anything, asked without reading: SDL's
// pump reads the connection several times and walks Xlib's queue on every call, some 30
// us of a core a frame, though a window that is only watched gets an event a minute.
#pragma once
#include <cstdint>

struct SDL_Window;

struct XEventsLook {
    int fd = -1;                    // the connection's socket; -1: not X, always pump
    void* display = nullptr;        // SDL's Display
    int (*queued)(void*) = nullptr; // Xlib's XQLength: events read, not yet taken
    int64_t pumped_ns = -1;         // when SDL last pumped
};

// Finds the connection of the window's X display; leaves `look` unset otherwise.
void x_events_look_init(XEventsLook& look, SDL_Window* win);
// True when the window's events should be pumped now: something waits on the connection
// or in Xlib's queue, or the last pump is X_EVENTS_PUMP_NS old (for what SDL does on a
// pump besides reading events), or the display is not X.
bool x_events_may_wait(XEventsLook& look, int64_t now_ns);

// Calls lost() when an X connection of this process breaks (the X server went away):
// Xlib's fatal-error handler, which must not return, and may make no call of Xlib. False
// when the window is not on X11.
bool x_on_connection_lost(SDL_Window* win, void (*lost)());
