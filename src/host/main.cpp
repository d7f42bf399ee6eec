// quillfern: the show on the virtual PC, in a window or headless.
#include <cstdio>

#include "host/headless.h"
#include "host/options.h"
#include "host/window.h"

int main(int argc, char** argv) {
    Options o;
    int status = parse_options(argc, argv, o);
    if (status >= 0) return status;
    if (!o.headless) {
        status = run_window(o);
        if (status >= 0) return status;
        std::fprintf(stderr,
                     "quillfern: no window can be opened here; the show runs in the terminal\n");
    }
    return run_headless(o);
}
