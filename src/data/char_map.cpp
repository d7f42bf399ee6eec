#include "data/char_map.h"

const uint8_t char_map[CHAR_MAP_LENGTH] = {
    'A',  'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', // glyphs 0 to 9
    'K',  'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', // glyphs 10 to 19
    'U',  'V', 'W', 'X', 'Y', 'Z',                     // glyphs 20 to 25
    0x8F,                                              // glyph 26: A with ring above
    0x8E,                                              // glyph 27: A with diaeresis
    0x99,                                              // glyph 28: O with diaeresis
    '0',  '1', '2', '3', '4', '5', '6', '7', '8', '9', // glyphs 29 to 38
    '!',                                               // glyph 39
    '"',                                               // glyph 40
    '\'',                                              // glyph 41
    '+',                                               // glyph 42
    '-',                                               // glyph 43
    '.',                                               // glyph 44
    '/',                                               // glyph 45
    ':',                                               // glyph 46
    ';',                                               // glyph 47
    '=',                                               // glyph 48
    '?',                                               // glyph 49
    '\\',                                              // glyph 50
    '_',                                               // glyph 51: the scroll text's run separator
    ',',                                               // glyph 52
    '<',                                               // glyph 53
    '>',                                               // glyph 54
};
