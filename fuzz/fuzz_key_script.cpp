// libFuzzer target: the key-script parser on the input as the text of --keys (see
// key_script_harness.h).
#include <cstdio>
#include <cstdlib>

#include "key_script_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ParserVerdict v = fuzz_key_script(data, size);
    if (!v.problem.empty()) {
        std::fprintf(stderr, "invariant broken: %s\n", v.problem.c_str());
        std::abort();
    }
    return 0;
}
