// Keys from the terminal: raw mode while the show runs, restored at exit (Ctrl+C too).
#pragma once
#include <string>

// Puts standard input into raw mode when it is a terminal; false when it is not one.
bool terminal_raw_begin();
void terminal_raw_end();
// Text written to standard output when raw mode ends, by any way out (Ctrl+C and
// SIGTERM too): what puts back a terminal that the front end has drawn on (cursor,
// colours, the main screen). At most 128 bytes.
void terminal_set_restore(const std::string& text);
// Characters typed since the last call (without waiting).
std::string terminal_read_available();
