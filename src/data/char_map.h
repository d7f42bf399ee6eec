// The characters of the font glyphs: glyph g of every font draws char_map[g]. Single
// bytes in code page 437; the space has no glyph. Read by the text drawing (assets/text).
#pragma once
#include <cstdint>

#include "assets/font.h"

extern const uint8_t char_map[FONT_GLYPHS];
