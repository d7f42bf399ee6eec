// Keys from the terminal: raw mode while the show runs, restored at exit. Signals that
// end or stop the run put the terminal back through host/session/signals.h.
#pragma once
#include <string>

#include "pc/front_end.h"

// Puts standard input into raw mode when it is a terminal; false when it is not one.
bool terminal_raw_begin();
void terminal_raw_end();
// For signal handlers (async-signal-safe): the terminal as it was before raw mode, and
// raw mode again after a stop (only while the process is in the foreground).
void terminal_restore_now();
void terminal_raw_again();
// True once after raw mode came back with `fg` (terminal_raw_again): what the front end
// drew is gone (the restore text was written at the stop) and must be drawn again.
bool terminal_continued();
// Text written to standard output when raw mode ends, by any way out (Ctrl+C and
// SIGTERM too): what puts back a terminal that the front end has drawn on (cursor,
// colours, the main screen). At most 128 bytes.
void terminal_set_restore(const std::string& text);
// Characters typed since the last call (without waiting).
std::string terminal_read_available();
// Hands what was typed to the machine as keys: each character pressed now and let go
// KEY_HOLD later (a terminal tells no releases); ESC alone is the escape key, DEL and BS
// backspace, a character without a key of the show is passed over. With sequences_skipped,
// the terminal's sequences for arrows and function keys (ESC [ ... or ESC O x) have no
// key of the show and are passed over too; without, they are typed character by character.
// Ctrl+Q (DC1, which raw mode takes from the terminal's flow control) types nothing: it
// returns true, and what was typed after it is left.
bool terminal_type_keys(Machine& m, const std::string& typed, bool sequences_skipped);
