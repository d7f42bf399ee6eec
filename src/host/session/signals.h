// Signals during a run. SIGINT, SIGTERM, SIGHUP and SIGQUIT ask the run to end: the
// handler only notes the signal, and the front end ends the run at its next frame or
// slice, completes its outputs and exits with 128 + the signal's number. A second such
// signal before that ends the process at once (the terminal put back first, every
// temporary file removed and a child writing an output ended; outputs already in place
// stay). SIGTSTP (Ctrl+Z) puts the terminal back before the process stops (with the
// default action, as the shell expects), and SIGCONT makes it raw again: both through a
// thread of their own, so that the front end's drawing and the stop never mix
// (host/session/tty.h). SIGTTOU and SIGTTIN are ignored: the terminal is touched only in
// the foreground, and a touch from the background must not stop this process alone while
// the shell, which waits for the job's first process only (a `make`, an `sh`), thinks it
// runs. SIGXFSZ is ignored, so a file past the size limit is a write error to report, and
// so is SIGPIPE, so a closed pipe is one too.
#pragma once

// Installs the handlers and starts the stopping thread; once (later calls do nothing),
// before the machine powers on.
void signals_install();
// The signal that asked the run to end, or 0.
int signal_pending();
// How many signals have asked the run to end so far (a wait for a FIFO's reader gives up
// when one comes: host/files/output_file.h).
int signal_count();
// "SIGINT" and so on.
const char* signal_name(int sig);
// Ends the run at once (PowerOff with 128 + the signal) when a signal asked for it.
// Called by the front ends at each frame and host timer.
void stop_run_if_signalled();
