// PNG files of frames (libpng).
#pragma once
#include <string>

#include "pc/vga.h"

// Writes an RGB PNG of the frame; false with a message in *error on failure.
bool write_frame_png(const std::string& path, const VgaFrame& f, std::string* error);
