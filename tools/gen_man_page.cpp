// gen_man_page OUT: writes quillfern's manual page (section 6) into OUT, made from the
// option table that `quillfern --help` prints (host/options/options.cpp); the build runs
// it and installs the page.
#include <cstdio>
#include <fstream>

#include "host/options/options.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_man_page OUT\n");
        return 2;
    }
    std::ofstream out(argv[1]);
    out << man_page();
    if (!out.flush()) {
        std::fprintf(stderr, "gen_man_page: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
