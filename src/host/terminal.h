// Keys from the terminal: raw mode while the show runs, restored at exit (Ctrl+C too).
#pragma once
#include <string>

// Puts standard input into raw mode when it is a terminal; false when it is not one.
bool terminal_raw_begin();
void terminal_raw_end();
// Characters typed since the last call (without waiting).
std::string terminal_read_available();
