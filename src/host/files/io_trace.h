// The --trace-io file: one line per port access, "time_us r|w port value", hex port and
// value; a run of identical reads of one port is one line ending in "xCOUNT". The file is
// written under a temporary name and put in place when the trace is closed (see
// host/files/output_file.h).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/files/output_file.h"
#include "pc/clock.h"

struct IoTrace {
    OutputFile out;            // the file opened by io_trace_open
    std::FILE* file = nullptr; // where lines go: out.file, or a stream given by the caller
    bool pending = false;      // a run of reads is being folded
    Time first = 0;
    uint16_t port = 0;
    uint8_t value = 0;
    uint64_t count = 0;
};

// False (out.error) when the file cannot be created.
bool io_trace_open(IoTrace& t, const char* path);
// False (out.error) once a write to the file has failed.
bool io_trace_access(IoTrace& t, Time at, bool write, uint16_t port, uint8_t value, uint64_t count);
// Ends the last line and puts the file in place; false (out.error) when writing failed,
// and then no file appears.
bool io_trace_close(IoTrace& t);
