// quillfern: the show on the virtual PC, in a window or headless.
#include "host/headless.h"
#include "host/options.h"

int main(int argc, char** argv) {
    Options o;
    int status = parse_options(argc, argv, o);
    if (status >= 0) return status;
    // The window front end is not built yet: the show runs in the terminal.
    return run_headless(o);
}
