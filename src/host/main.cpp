// quillfern: the show on the virtual PC, in a window, in the terminal or headless.
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "host/headless/headless.h"
#include "host/options/data_dir.h"
#include "host/options/options.h"
#include "host/session/session.h"
#include "host/session/signals.h"
#include "host/terminal/terminal_view.h"
#include "host/window/window.h"

int main(int argc, char** argv) {
    // a closed standard output or a FIFO whose reader left is a failed write to handle,
    // never the end of the process
    std::signal(SIGPIPE, SIG_IGN);
    // from the start: the option check makes and removes files, and a signal then must not
    // leave one behind (the run it asks to end ends at its first frame)
    signals_install();
    Options o;
    int status = parse_options(argc, argv, o);
    if (status >= 0) return status;
    // the show runs without its files, and says so itself as DOS would; this line says
    // where they were looked for
    if (std::string note = no_show_files_note(o.data_dir, o.data_given); !note.empty())
        session_say(note);
    if (o.headless) return run_headless(o);
    if (!o.terminal) {
        if (window_display_possible()) {
            status = run_window(o);
            if (status >= 0) return status;
        }
        // nothing to draw on: a run as --headless, keys from --keys or the terminal
        if (!isatty(STDOUT_FILENO)) {
            session_say("no display here and standard output is not a terminal: the show runs "
                        "headless");
            return run_headless(o);
        }
        session_say("no display here: the show runs in the terminal");
    }
    return run_terminal(o);
}
