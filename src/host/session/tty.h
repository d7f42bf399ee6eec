// Keys from the terminal: raw mode while the show runs, restored at exit. Signals that
// end or stop the run put the terminal back through host/session/signals.h.
//
// The terminal is touched only by a process in its foreground: in the background (after
// Ctrl+Z and `bg`, or when a shell ran the job's first process, a `make` or an `sh`, as
// the job and took the terminal back as soon as that one stopped) nothing is drawn, read
// or set, and raw mode comes back when the program is in the foreground again. What the
// front end draws and what a stop writes are one after the other, never mixed: a stop
// waits for the piece being written, and a picture begun before a stop is not finished
// after it (it is drawn anew).
#pragma once
#include <string>

#include "pc/front_end.h"

// Puts standard input into raw mode when it is a terminal; false when it is not one.
// Started in the background, the program first stops as a shell expects (SIGTTOU to its
// process group) until it is brought to the foreground.
bool terminal_raw_begin();
void terminal_raw_end();
// For signal handlers (async-signal-safe): the terminal as it was before raw mode, when
// the process ends at once.
void terminal_restore_now();
// For the thread that stops the process (host/session/signals.cpp): the terminal as it was
// found and the front end's writing held (suspend), then after the stop raw mode again and
// the writing let go (resume); and raw mode again after a SIGCONT that no stop of ours
// came before.
void terminal_suspend();
void terminal_resume();
void terminal_continue();
// True when the process is in the terminal's foreground (or there is no terminal); a
// return to the foreground without SIGCONT (`bg`, then `fg`) brings raw mode back here.
bool terminal_in_foreground();
// True once after the terminal came back (a stop and `fg`, or a return to the foreground):
// what the front end drew is gone (the restore text was written at the stop) and must be
// drawn again.
bool terminal_continued();
// Writes what the front end drew to standard output, in pieces that a stop can come
// between; what is left after a stop, or when in the background, is dropped.
void terminal_write(const std::string& text);
// Text written to standard output when raw mode ends, by any way out (Ctrl+C and
// SIGTERM too): what puts back a terminal that the front end has drawn on (cursor,
// colours, the main screen). At most 128 bytes.
void terminal_set_restore(const std::string& text);
// Characters typed since the last call (without waiting); none in the background.
std::string terminal_read_available();
// Hands what was typed to the machine as keys: each character pressed now and let go
// KEY_HOLD later (a terminal tells no releases); ESC alone is the escape key, DEL and BS
// backspace, a character without a key of the show is passed over. With sequences_skipped,
// the terminal's sequences for arrows and function keys (ESC [ ... or ESC O x) have no
// key of the show and are passed over too; without, they are typed character by character.
// Ctrl+Q (DC1, which raw mode takes from the terminal's flow control) types nothing: it
// returns true, and what was typed after it is left.
// With seek, the seek keys' sequences (Left and Right ESC [ D and C, Page Up and Down
// ESC [ 5 ~ and 6 ~, Home ESC [ H, ESC O H or ESC [ 1 ~) set *seek to the seconds to move
// (SEEK_HOME for Home) and end the typing there, what came after them left.
constexpr double SEEK_HOME = -1e9;
// How far the seek keys of the window and the terminal move: Left and Right 5 s, Page Up
// and Page Down 30 s; Home goes back to power-on.
constexpr double SEEK_STEP_SECONDS = 5;
constexpr double SEEK_PAGE_SECONDS = 30;
bool terminal_type_keys(Machine& m, const std::string& typed, bool sequences_skipped,
                        double* seek = nullptr);
