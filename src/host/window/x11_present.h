// The window's picture on X11 without a round trip a frame. SDL's window surface waits for
// the X server after every update (XSync): a request the server answers, a sleep and a
// wake-up on both sides, some 8 % of what the window and the server take of a core in the
// scroller on a virtual machine. This draws into a shared-memory image of its own, on an X
// connection of its own, and asks the server for a completion event with the last
// rectangle of each update; the next update looks for that event, nearly always come by
// then, before it draws into the image again, and waits only when it has not.
//
// Where it cannot (SDL not on X11, no MIT-SHM, a display on another machine, a visual that
// is not 24-bit RGB, any error while setting up) open fails and the window draws through
// SDL's surface. Xlib and its shared-memory extension are the ones SDL has loaded.
#pragma once
#include <cstdint>

struct SDL_Window;
struct SDL_Rect;
struct X11PresentState; // the connection, the image and Xlib's functions

struct X11Present {
    X11PresentState* s = nullptr; // null: not open
};

// Opens the presenter for the window; false when the window must use SDL's surface.
bool x11_present_open(X11Present& p, SDL_Window* win);
// The image of w x h pixels (0x00RRGGBB, `pitch` pixels a row) to draw the picture into,
// free of the last update; made again for another size, and then `fresh` (its pixels are
// unset: draw it all). Null when no image can be had (the presenter is then closed).
uint32_t* x11_present_image(X11Present& p, int w, int h, int& pitch, bool& fresh);
// Hands these rectangles of the image to the X server and returns.
void x11_present_rects(X11Present& p, const SDL_Rect* rects, int n);
void x11_present_close(X11Present& p);
