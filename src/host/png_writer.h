// PNG files of frames (libpng's simplified API, whose error handling stays inside libpng),
// written under a temporary name and put in place when complete (see host/output_file.h).
#pragma once
#include <string>

#include "pc/vga.h"

// Writes an RGB PNG of the frame; false with "cannot write PATH: REASON" in *error, and
// then no file appears under path.
bool write_frame_png(const std::string& path, const VgaFrame& f, std::string* error);
