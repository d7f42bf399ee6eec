// The option parser (parse_options, host/options/options.h) run on one input as a command
// line, with what must hold whatever the command line is. Shared by the libFuzzer target
// fuzz_options and by the test that replays the inputs kept in fuzz/regressions/options/.
//
// The input is split at each NUL byte into the arguments that follow "quillfern" (the
// empty input is no argument, "a\0" is "a" and ""). The parser checks output paths by
// creating a file there and removing it, and makes the folder of --frames, so it runs in
// a folder of the harness's own under the temporary directory, which is emptied after
// each run; and so that no path leads out of it, a '/' that would start an absolute path
// (at the start of an argument or after '=') becomes '_', as does the second dot of "..".
// Standard output and error are caught in memory while it runs. Then:
//
//   status   standard output   standard error                       the folder
//   -1       nothing           nothing                              folders only
//   0        the help/version  nothing                              empty
//   2        nothing           one line that starts "quillfern: "   empty
//
// and no other status. "One line" is one newline, at the end, and no other line break.
// (A refused --frames may leave folders it made: see options_harness.cpp.)
#pragma once
#include <cstddef>
#include <cstdint>

#include "parser_verdict.h"

ParserVerdict fuzz_options(const uint8_t* data, size_t size);
// Removes the harness's folder when the process is to end otherwise than by exit (the
// abort of a broken invariant); no run may follow.
void fuzz_options_end();
