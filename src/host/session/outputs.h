// The files a run writes, whichever front end shows it: frames as PNG (--frames,
// --frame-every, --frame-at), the sound as WAV (--wav), the video (--video), the port
// trace (--trace-io) and the report (--report). The headless runner, the window and the
// terminal hand in the frames and the 48 kHz sound they show, so the files hold what
// was seen and heard.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/files/io_trace.h"
#include "host/files/output_file.h"
#include "host/files/png_writer.h"
#include "host/files/report.h"
#include "host/files/video_writer.h"
#include "host/files/wav_writer.h"
#include "host/options/options.h"

struct Outputs {
    const Options* o = nullptr;
    IoTrace trace;
    std::set<uint64_t> frame_at;
    bool frames_wanted = false;
    std::unique_ptr<PngFrameQueue> frames; // encodes and writes the PNG files
    std::string frame_error;               // the first PNG that could not be written
    bool wav_on = false;
    WavWriter wav;
    VideoWriter video;
    MachineState at_power_on{};
    bool display_lost = false; // the window's display went away: the report says so
    double started_at = 0;     // --start-at: the report says so
};

// The exit status when the display (the X server) went away under the window.
constexpr int DISPLAY_LOST_STATUS = 7;

// Opens every file asked for, each under a temporary name (host/files/output_file.h).
// Returns -1, or after a line on standard error, with nothing left behind, the status to
// exit with: OUTPUT_FAILED_STATUS, or 128 + the signal that ended a wait for a FIFO's
// reader.
int outputs_open(Outputs& out, const Options& o);
// A port access (the on_io hook, which a front end sets when out.trace.file is open); a
// write that fails ends the run (outputs_check).
void outputs_io(Outputs& out, Time t, bool write, uint16_t port, uint8_t value, uint64_t count);
// Ends the run at once (PowerOff with OUTPUT_FAILED_STATUS) when an output could not be
// written or ffmpeg stopped taking the video; its message comes from outputs_close.
// Called at each frame and host timer.
void outputs_check(const Outputs& out);
// After power-on: the machine's state that the report compares with the one at the end.
void outputs_start(Outputs& out, const Machine& m);
// True when the files need the machine's sound.
bool outputs_want_sound(const Outputs& out);
// True when frame n must be rendered for the files.
bool outputs_want_frame(const Outputs& out, uint64_t n);
// A completed frame (the on_frame hook): the PNG when asked for, the video's frame.
void outputs_frame(Outputs& out, const Machine& m);
// Host sound that follows what came before.
void outputs_sound(Outputs& out, const std::vector<int16_t>& pcm);
// At power-off: completes every file with what was made and writes the report (marked
// interrupted when a signal ended the run); a file that cannot be completed is removed,
// with one line naming it and the error. Returns the status to exit with, which is the
// report's exit_status too: the run's, OUTPUT_FAILED_STATUS when an output asked for could
// not be written, or 128 + the signal that ended a wait for a FIFO's reader.
int outputs_close(Outputs& out, const Machine& m, const RunResult& r);
