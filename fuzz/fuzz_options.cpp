// libFuzzer target: the option parser on the input as a command line, its arguments
// split at NUL bytes (see options_harness.h).
#include <cstdio>
#include <cstdlib>

#include "options_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ParserVerdict v = fuzz_options(data, size);
    if (!v.problem.empty()) {
        std::fprintf(stderr, "invariant broken: %s\n", v.problem.c_str());
        fuzz_options_end();
        std::abort();
    }
    return 0;
}
