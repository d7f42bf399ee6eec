// What one run of a parser's fuzz harness found (key_script_harness.h, options_harness.h).
#pragma once
#include <string>

struct ParserVerdict {
    std::string problem; // "" when everything held, else what broke
    bool accepted;       // the parser took the input
};
