// Full-screen pictures: a 256-colour palette and a 320x200 image, put into the DAC and
// the video window.
//
// Picture file:
//   offset  size     content
//   0       768      palette, entries 0 to 255: red, green, blue, 0 to 63, as stored
//   768     ...      the image packed with PackBits, 64000 pixels row by row
//
// PackBits control byte c (signed): 0 to 127, c + 1 literal pixels follow; -1 to -127,
// one pixel value follows, repeated 1 - c times; -128, nothing. Unpacking stops before
// a control byte once 64000 pixels are out, but a run is always finished, so the last
// one may write up to 127 bytes past the frame into the window beyond row 199.
//
// IFF picture (PBM with ByteRun1): only the "CMAP" chunk (256 colours of 0 to 255 each)
// and the "BODY" chunk (the packed image) are used, found by their markers.
//
// Raw picture: the 768-byte palette, then 64000 unpacked pixels.
//
// Short or truncated files load as far as their data goes.
#pragma once
#include <cstdint>

constexpr uint16_t PICTURE_PALETTE_BYTES = 768;
constexpr uint16_t PICTURE_PIXELS = 64000;

// Loads a Picture file: the palette into the DAC, the image into the window from offset
// 0. Returns 0, or -1 when the file cannot be opened, no memory is free for it or it
// cannot be read whole; on -1 the DAC and the screen are untouched. Called by the
// scroller set-up and the second-scene set-up, with the screen off; does not wait.
int16_t load_picture(const char* path);
// Loads an IFF picture: the colours of "CMAP" divided by 4 into the DAC, then the
// "BODY" unpacked into the window. Returns -1 as load_picture does, and also when a
// marker is not found at an offset from 1 to 64000 (a missing "BODY" leaves the palette
// loaded). No scene calls it; does not wait.
int16_t load_iff_picture(const char* path);
// Loads a raw picture: the palette through a small block of its own into the DAC, then
// the pixels read straight into the window. Returns 0, or -1 when the file cannot be
// opened or no memory is free for the palette (then nothing is touched). No scene calls
// it; does not wait.
int16_t load_raw_picture(const char* path);
