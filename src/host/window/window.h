// The window front end: SDL2 window at 4:3, keys as scancodes, sound through the audio
// device; paced by the audio queue (by the wall clock when there is no sound device).
//
// Drawing: with a hardware renderer, the frame is uploaded to a texture at the mode's
// own width (a 256-colour frame's doubled dots once) and scaled by the GPU. With none
// (no GL, or Mesa's llvmpipe or softpipe), the rows that changed are scaled by nearest
// neighbour into the window's own surface (on X11 a shared-memory image of ours,
// host/window/x11_present.h) and only those rows are handed to the display server (the machine
// tells which rows differ from the frame before, so the window keeps no copy of what it
// shows): no GL context, so no software rasteriser and its threads are ever loaded. A
// frame is presented at most once per display refresh, and not at all when unchanged.
#pragma once
#include <cstdint>
#include <vector>

#include "host/options/options.h"

// Where a frame of frame_h rows goes in a window of ww x wh: 4:3, centred, as large as
// fits; with integer_scale every row of the frame takes the same whole number of screen
// rows, the rest letterboxed (a window lower than the frame shows it as it fits).
struct Placement {
    int x, y, w, h;
};
Placement window_placement(int ww, int wh, int frame_h, bool integer_scale);

// Rows first to last - 1.
struct RowRange {
    int first, last;
};

// Scales the source rows [rows.first, rows.last) of a frame src_w x src_h (pixels row
// after row) by nearest neighbour into the rectangle p of dst (dst_pitch pixels a row,
// the rectangle inside it): screen row y shows source row y * src_h / p.h, screen column
// x source column x * src_w / p.w. Each screen row is made once; the screen rows that
// show the same source row are copies of it. Returns the screen rows written, counted
// from p.y (empty when no screen row shows those source rows).
RowRange scale_rows_nearest(const uint32_t* src, int src_w, int src_h, RowRange rows, uint32_t* dst,
                            int dst_pitch, const Placement& p);

// The runs of rows that changed after frame `shown`, from a frame's row stamps (VgaFrame's
// row_changed: a row is changed when its stamp is above `shown`), a run taking in gaps of
// at most `join` unchanged rows (each run is one update of the display, so few are
// cheaper).
void changed_rows(const std::vector<uint64_t>& row_changed, uint64_t shown, int join,
                  std::vector<RowRange>& runs);

// The frame's own width: half its width when every pixel is two equal dots (the
// 256-colour mode), else its width.
int frame_own_width(const uint32_t* pixels, int w, int h);

// True when an OpenGL renderer string names a software rasteriser (Mesa's llvmpipe,
// softpipe or swrast, and the like).
bool software_gl_renderer(const char* renderer);

// Presents at most once per display refresh: refresh periods are counted from the first
// present, and a frame may be presented only in a period with no present yet.
struct RefreshGate {
    int64_t period_ns = 1000000000 / 60; // the display's, 60 Hz when it does not say
    int64_t start_ns = -1;               // the first present
    int64_t last_period = -1;            // the period of the last present
};
// True when a frame may be presented at now_ns.
bool refresh_gate_ready(const RefreshGate& g, int64_t now_ns);
// A frame was presented at now_ns.
void refresh_gate_pass(RefreshGate& g, int64_t now_ns);

// False when there is no real display to open a window on: neither DISPLAY nor
// WAYLAND_DISPLAY is set, or SDL_VIDEODRIVER asks for its offscreen or dummy driver.
bool window_display_possible();
// Returns the process's exit status; -1 when no window can be opened (no display, SDL
// found only an offscreen driver, or the window could not be created).
int run_window(const Options& o);
