// The options of quillfern, shared by the front ends.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pc/machine.h"

struct Options {
    bool headless = false;
    std::string data_dir = ".";
    bool have_keys = false;
    std::string keys;
    double max_seconds = -1; // < 0: the front end's default
    std::string report_file;
    std::string trace_io_file;
    bool realtime = false;
    std::string frames_dir;
    uint64_t frame_every = 1;
    std::vector<uint64_t> frame_at;
    std::string wav_file;
    std::string video_file; // through ffmpeg
    int video_scale = 1;    // the video is 640N x 480N
    MachineConfig machine;
};

// Parses the command line and checks every value and output path (each output's folder
// exists and takes a new file) before anything is written. Returns -1 to go on, else the
// exit status to end with (after --help, or after a message on standard error for a bad
// option).
int parse_options(int argc, char** argv, Options& out);
// A whole number of decimal digits from min to max, nothing else.
bool parse_count(const std::string& s, uint64_t min, uint64_t max, uint64_t& out);
// "YYYY-MM-DD HH:MM:SS"; false when malformed.
bool parse_civil_time(const std::string& s, CivilTime& out);
// The host's local time, for the real-time clock at power-on.
CivilTime host_local_time();
