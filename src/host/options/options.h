// The options of quillfern, shared by the front ends.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "data/texts.h"
#include "pc/front_end.h"
#include "pc/key_script.h"

struct Options {
    bool headless = false;
    bool terminal = false;   // --terminal, or no display for a window
    std::string data_dir;    // --data, or default_data_dir()
    bool data_given = false; // data_dir came from --data
    bool have_keys = false;
    std::string keys;
    std::vector<ScriptKey> key_script; // --keys as parsed and checked by parse_options
    std::string record_keys_file;      // --record-keys
    double max_seconds = -1;           // < 0: the front end's default
    double start_at = 0;               // --start-at: virtual seconds run through unseen first
    double linger = -1;                // seconds at the DOS prompt after the program; < 0: default
    std::string report_file;
    std::string trace_io_file;
    bool realtime = false;
    std::string frames_dir;
    uint64_t frame_every = 1;
    std::vector<uint64_t> frame_at;
    std::string wav_file;
    std::string video_file; // through ffmpeg
    int video_scale = 1;    // the video is 640N x 480N
    uint64_t video_fps = 0; // --video-fps; 0: the VGA's 70.086 Hz
    std::string
        capture_dir; // F12's pictures and F11's videos: --capture-dir, or the start directory
    bool fullscreen = false;
    int scale = 3; // a window of 320N x 240N
    bool integer_scale = false;
    int volume = 100; // the sound device's, 0 to 100
    MachineConfig machine;
    ShowTexts texts; // the data folder's own texts; empty: the built-in ones
};

// One option as --help and the README's table show it; the one list of options.
struct OptionDoc {
    const char* name;     // "--data"
    const char* value;    // what follows it ("DIR"), "" for a flag
    const char* fallback; // its default, "" when it has none
    const char* meaning;
};
extern const OptionDoc OPTION_DOCS[];
extern const size_t OPTION_DOC_COUNT;
// The text of quillfern --help: the options, the key names of --keys, the window's keys
// and the exit statuses.
std::string help_text();
// quillfern's manual page (section 6, roff) from the same tables as help_text.
std::string man_page();
// The names of the options the parser accepts, for comparing them with OPTION_DOCS.
std::vector<std::string> parser_option_names();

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
