// The --trace-io file: one line per port access, "time_us r|w port value", hex port and
// value; a run of identical reads of one port is one line ending in "xCOUNT".
#pragma once
#include <cstdint>
#include <cstdio>

#include "pc/clock.h"

struct IoTrace {
    std::FILE* file = nullptr;
    bool pending = false; // a run of reads is being folded
    Time first = 0;
    uint16_t port = 0;
    uint8_t value = 0;
    uint64_t count = 0;
};

bool io_trace_open(IoTrace& t, const char* path);
void io_trace_access(IoTrace& t, Time at, bool write, uint16_t port, uint8_t value, uint64_t count);
void io_trace_close(IoTrace& t);
