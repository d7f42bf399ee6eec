// The characters of the font glyphs: glyph g of every font draws char_map[g], so a font
// has one glyph per entry (assets/font.h takes its glyph count from here). Single bytes
// in code page 437; the space has no glyph. Read by the text drawing (assets/text).
#pragma once
#include <cstdint>

constexpr int CHAR_MAP_LENGTH = 55;

extern const uint8_t char_map[CHAR_MAP_LENGTH];
