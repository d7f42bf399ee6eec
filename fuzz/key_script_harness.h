// The key-script parser (parse_key_script, pc/key_script.h) run on one input as the text
// of --keys, with what must hold whatever the text is. Shared by the libFuzzer target
// fuzz_key_script and by the test that replays the inputs kept in
// fuzz/regressions/key_script/.
//
// A refused script: false with a message of one line (no line break of any kind), as the
// options print it after "quillfern: ". An accepted script: no message, one key for each
// whitespace-separated item before a line's comment, sorted by time, each no later than
// MAX_VIRTUAL_SECONDS, pressed with one byte (two with shift or E0h); a tap let go
// (script_release_time) no sooner than pressed, no later than KEY_HOLD after and before
// the next later press.
#pragma once
#include <cstddef>
#include <cstdint>

#include "parser_verdict.h"

ParserVerdict fuzz_key_script(const uint8_t* data, size_t size);
