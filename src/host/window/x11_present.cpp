/*
 * Shows pixels in SDL's window through a shared-memory image sent over a second X connection.
 * Opening looks up the library functions, connects and makes a trial image; after that each update
 * takes the buffer from x11_present_image, draws into it and names the changed parts to
 * x11_present_rects. The server reads the same memory later, so pending marks an update in flight,
 * and wait_done settles it before the memory is handed out or released. A failure to open or to
 * make an image drops the whole state, leaving p.s null.
 */
#include "host/window/x11_present.h"

#ifdef QF_WINDOW
#include <algorithm>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>

// The function pointers have no initial value and are usable only once find_all has returned true.
// A non-null dpy implies that, which is what x11_present_close relies on.
struct X11PresentState {
    // Xlib's and its extension's functions, from the libraries SDL has loaded
    Display* (*open_display)(const char*);
    int (*close_display)(Display*);
    char* (*display_string)(Display*);
    Status (*window_attributes)(Display*, ::Window, XWindowAttributes*);
    GC (*create_gc)(Display*, Drawable, unsigned long, XGCValues*);
    int (*free_gc)(Display*, GC);
    int (*flush)(Display*);
    int (*sync)(Display*, Bool);
    Bool (*check_typed_event)(Display*, int, XEvent*);
    XErrorHandler (*set_error_handler)(XErrorHandler);
    Bool (*shm_query)(Display*);
    XImage* (*shm_create_image)(Display*, Visual*, unsigned int, int, char*, XShmSegmentInfo*,
                                unsigned int, unsigned int);
    Bool (*shm_attach)(Display*, XShmSegmentInfo*);
    Bool (*shm_detach)(Display*, XShmSegmentInfo*);
    Bool (*shm_put_image)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned int,
                          unsigned int, Bool);
    int (*shm_event_base)(Display*);

    // Completion events arrive on this connection, so they do not mix with the events SDL reads on
    // its own.
    Display* dpy = nullptr; // our own connection
    ::Window win = 0;       // SDL's window
    Visual* visual = nullptr;
    int depth = 0;
    GC gc = nullptr;
    int completion = 0; // the completion event's type
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool pending = false; // an update whose completion has not been seen
};

namespace {

// Global because an Xlib error handler is given no pointer of the caller's.
bool g_x_error = false;

// Stands in for Xlib's default handler, which would end the process on a refused attach.
int note_x_error(Display*, XErrorEvent*) {
    g_x_error = true;
    return 0;
}

template <typename F> bool find(void* lib, const char* name, F& f) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    return f != nullptr;
}

bool find_all(X11PresentState& s) {
    // the libraries SDL has loaded already: no second copy, no link against them
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    void* xext = dlopen("libXext.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!x11 || !xext) return false; // both stay loaded with SDL
    return find(x11, "XOpenDisplay", s.open_display) &&
           find(x11, "XCloseDisplay", s.close_display) &&
           find(x11, "XDisplayString", s.display_string) &&
           find(x11, "XGetWindowAttributes", s.window_attributes) &&
           find(x11, "XCreateGC", s.create_gc) && find(x11, "XFreeGC", s.free_gc) &&
           find(x11, "XFlush", s.flush) && find(x11, "XSync", s.sync) &&
           find(x11, "XCheckTypedEvent", s.check_typed_event) &&
           find(x11, "XSetErrorHandler", s.set_error_handler) &&
           find(xext, "XShmQueryExtension", s.shm_query) &&
           find(xext, "XShmCreateImage", s.shm_create_image) &&
           find(xext, "XShmAttach", s.shm_attach) && find(xext, "XShmDetach", s.shm_detach) &&
           find(xext, "XShmPutImage", s.shm_put_image) &&
           find(xext, "XShmGetEventBase", s.shm_event_base);
}

// Waits until the server is done with the image (the last update's completion event).
void wait_done(X11PresentState& s) {
    if (!s.pending) return;
    XEvent e;
    // Does not block: it takes the event if it has already arrived.
    if (!s.check_typed_event(s.dpy, s.completion, &e)) {
        s.sync(s.dpy, False); // the event comes before the reply
        s.check_typed_event(s.dpy, s.completion, &e);
    }
    // Cleared even if no event turned up: the sync's reply shows the server has been through the
    // put requests, so there is nothing left to wait for.
    s.pending = false;
}

// Lets go of the image and of its shared memory, which is not Xlib's to free.
void destroy_image(X11PresentState& s) {
    // data is null when make_image gave up before the memory was mapped.
    if (s.image->data) shmdt(s.image->data);
    s.image->data = nullptr;
    XDestroyImage(s.image);
    s.image = nullptr;
    s.shm = XShmSegmentInfo{};
}

void free_image(X11PresentState& s) {
    if (!s.image) return;
    // The order matters: the server finishes reading, then detaches, and only then is the memory
    // unmapped. destroy_image also clears s.shm, which the detach still needs.
    wait_done(s);
    s.shm_detach(s.dpy, &s.shm);
    s.sync(s.dpy, False);
    destroy_image(s);
}

// A shared image of w x h in the window's visual; false when it is not 32-bit 0x00RRGGBB
// or the server cannot attach it (a display on another machine).
bool make_image(X11PresentState& s, int w, int h) {
    // Made without memory, because the segment's size depends on the bytes_per_line Xlib chooses.
    // The image keeps a pointer to s.shm, so that has to live as long as the image.
    s.image = s.shm_create_image(s.dpy, s.visual, static_cast<unsigned>(s.depth), ZPixmap, nullptr,
                                 &s.shm, static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (!s.image) return false;
    XImage& im = *s.image;
    bool rgb = im.bits_per_pixel == 32 && im.byte_order == LSBFirst && im.red_mask == 0xFF0000 &&
               im.green_mask == 0xFF00 && im.blue_mask == 0xFF && im.bytes_per_line % 4 == 0;
    // A 640 x 480 image with 2560 bytes a line takes 1228800 bytes. The -1 for an unsuitable
    // format shares the failure path of shmget.
    s.shm.shmid =
        rgb ? shmget(IPC_PRIVATE, static_cast<size_t>(im.bytes_per_line) * h, IPC_CREAT | 0600)
            : -1;
    if (s.shm.shmid < 0) {
        destroy_image(s);
        return false;
    }
    bool attached = false;
    void* at = shmat(s.shm.shmid, nullptr, 0);
    if (at != reinterpret_cast<void*>(-1)) {
        s.shm.shmaddr = im.data = static_cast<char*>(at);
        s.shm.readOnly = False;
        g_x_error = false;
        XErrorHandler was = s.set_error_handler(note_x_error);
        // A true result only means the request was queued. A refusal comes back as an X error, and
        // the sync makes it arrive while note_x_error is still installed.
        attached = s.shm_attach(s.dpy, &s.shm);
        s.sync(s.dpy, False);
        s.set_error_handler(was);
        attached = attached && !g_x_error;
    }
    // Placed after the sync, when the server has attached or refused. It also runs when mapping or
    // attaching failed, so the segment cannot outlive the process.
    shmctl(s.shm.shmid, IPC_RMID, nullptr); // gone once both sides have let go
    if (!attached) destroy_image(s);
    return attached;
}

} // namespace

bool x11_present_open(X11Present& p, SDL_Window* win) {
    x11_present_close(p);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!win || !SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11 ||
        !info.info.x11.display)
        return false;
    auto s = new X11PresentState;
    // Handed to p before anything can fail, so x11_present_close can clean up a half-built state.
    p.s = s;
    XWindowAttributes attr{};
    // Each step needs the one before it. The display string of SDL's connection leads the second
    // connection to the same server.
    bool ok = find_all(*s) &&
              (s->dpy = s->open_display(s->display_string(info.info.x11.display))) != nullptr &&
              s->shm_query(s->dpy) && s->window_attributes(s->dpy, info.info.x11.window, &attr);
    if (ok) {
        s->win = info.info.x11.window;
        s->visual = attr.visual;
        s->depth = attr.depth;
        s->completion = s->shm_event_base(s->dpy) + ShmCompletion;
        s->gc = s->create_gc(s->dpy, s->win, 0, nullptr);
        // a first image of the window's size: whether this server takes shared memory
        ok = s->gc && make_image(*s, std::max(attr.width, 1), std::max(attr.height, 1));
    }
    if (!ok) x11_present_close(p);
    return ok;
}

uint32_t* x11_present_image(X11Present& p, int w, int h, int& pitch, bool& fresh) {
    if (!p.s || w <= 0 || h <= 0) return nullptr;
    X11PresentState& s = *p.s;
    fresh = false;
    // The image follows the window's size: going from 640 x 480 to 800 x 600 replaces it. The new
    // memory holds nothing of the old picture, and fresh tells the caller so.
    if (!s.image || s.image->width != w || s.image->height != h) {
        free_image(s);
        if (!make_image(s, w, h)) {
            x11_present_close(p);
            return nullptr;
        }
        fresh = true;
    }
    // Without this the caller could overwrite rows the server is still copying.
    wait_done(s);
    // In pixels, so 2560 bytes a line give 640. The division is exact because make_image refuses
    // other strides.
    pitch = s.image->bytes_per_line / 4;
    return reinterpret_cast<uint32_t*>(s.image->data);
}

void x11_present_rects(X11Present& p, const SDL_Rect* rects, int n) {
    // With no rectangles no completion event would be asked for, so pending must not be set.
    if (!p.s || !p.s->image || n <= 0) return;
    X11PresentState& s = *p.s;
    for (int i = 0; i < n; i++) {
        // Source and destination positions are the same, as the image maps one to one onto the
        // window. Requests are handled in order, so with three rectangles the event of the third
        // covers all three.
        const SDL_Rect& r = rects[i];
        // the completion event with the last one
        s.shm_put_image(s.dpy, s.win, s.gc, s.image, r.x, r.y, r.x, r.y, static_cast<unsigned>(r.w),
                        static_cast<unsigned>(r.h), i == n - 1);
    }
    s.pending = true;
    // Xlib buffers requests; this sends them now without waiting for the server.
    s.flush(s.dpy);
}

void x11_present_close(X11Present& p) {
    if (!p.s) return;
    X11PresentState& s = *p.s;
    // Null when a function was not found or the connection failed; there is then nothing on the
    // server to release.
    if (s.dpy) {
        // The image goes first, since waiting and detaching need the connection open.
        free_image(s);
        if (s.gc) s.free_gc(s.dpy, s.gc);
        s.close_display(s.dpy);
    }
    delete p.s;
    p.s = nullptr;
}

#else

bool x11_present_open(X11Present&, SDL_Window*) {
    return false;
}
uint32_t* x11_present_image(X11Present&, int, int, int&, bool&) {
    return nullptr;
}
void x11_present_rects(X11Present&, const SDL_Rect*, int) {}
void x11_present_close(X11Present&) {}

#endif
