#include "host/session/outputs.h"

#include <cstdio>
#include <filesystem>

#include "host/files/png_writer.h"
#include "host/session/session.h"
#include "host/session/signals.h"
#include "host/sound/audio_out.h"
#include "pc/key_script.h"

namespace {

// Frame n goes to a PNG file.
bool png_wanted(const Outputs& out, uint64_t n) {
    if (!out.frames_wanted) return false;
    if (!out.frame_at.empty()) return out.frame_at.count(n) > 0;
    return n % out.o->frame_every == 0;
}

// The status after an output failed: 128 + the signal that ended a wait for a FIFO's
// reader, else OUTPUT_FAILED_STATUS.
int status_after(const std::string& error) {
    if (error.rfind(OUTPUT_NO_READER, 0) == 0 && signal_pending()) return 128 + signal_pending();
    return OUTPUT_FAILED_STATUS;
}

bool say(const std::string& what) {
    session_say(what);
    return false;
}

} // namespace

int outputs_open(Outputs& out, const Options& o) {
    out.o = &o;
    out.frame_at.insert(o.frame_at.begin(), o.frame_at.end());
    out.frames_wanted = !o.frames_dir.empty();
    auto give_up = [&](const std::string& why) {
        if (out.trace.file) output_discard(out.trace.out);
        out.trace.file = nullptr;
        if (out.wav_on) output_discard(out.wav.out);
        out.wav_on = false;
        say(why);
        return status_after(why);
    };
    if (out.frames_wanted) { // made by the option check; here only when it has gone since
        std::error_code ec;
        std::filesystem::create_directories(o.frames_dir, ec);
        if (ec) {
            say("cannot create " + o.frames_dir + ": " + ec.message());
            return OUTPUT_FAILED_STATUS;
        }
    }
    if (!o.trace_io_file.empty() && !io_trace_open(out.trace, o.trace_io_file.c_str()))
        return give_up(out.trace.out.error);
    if (!o.wav_file.empty()) {
        out.wav_on = true;
        if (!wav_open(out.wav, o.wav_file)) return give_up(out.wav.out.error);
    }
    if (!o.video_file.empty()) {
        std::string err;
        // the video begins where the run is first shown (--start-at)
        const Time start = static_cast<Time>(o.start_at * 1e6) * PS_PER_US;
        if (!out.video.open(
                o.video_file, o.video_scale, HOST_AUDIO_RATE, start, err,
                {o.video_fps ? o.video_fps : VIDEO_RATE_NUM, o.video_fps ? 1 : VIDEO_RATE_DEN}))
            return give_up(err);
    }
    return -1;
}

void outputs_io(Outputs& out, Time t, bool write, uint16_t port, uint8_t value, uint64_t count) {
    if (!io_trace_access(out.trace, t, write, port, value, count)) outputs_check(out);
}

void outputs_check(const Outputs& out) {
    if (!out.frame_error.empty() || !out.trace.out.error.empty() || !out.wav.out.error.empty() ||
        out.video.failed()) {
        throw PowerOff{OUTPUT_FAILED_STATUS, "an output could not be written"};
    }
}

void outputs_start(Outputs& out, const Machine& m) {
    out.at_power_on = machine_state(m);
}

bool outputs_want_sound(const Outputs& out) {
    return out.wav_on || out.video.is_open();
}

bool outputs_want_frame(const Outputs& out, uint64_t n) {
    return out.video.is_open() || png_wanted(out, n);
}

void outputs_frame(Outputs& out, const Machine& m) {
    uint64_t n = machine_frame_count(m);
    if (png_wanted(out, n) && out.frame_error.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(n));
        std::string path = (std::filesystem::path(out.o->frames_dir) / name).string();
        if (!out.frames) out.frames = std::make_unique<PngFrameQueue>();
        out.frames->add(path, machine_last_frame(m));
        out.frame_error = out.frames->error(); // a file written before this one failed
    }
    if (out.video.is_open()) out.video.frame(machine_last_frame(m), machine_now(m));
}

void outputs_sound(Outputs& out, const std::vector<int16_t>& pcm) {
    if (out.wav_on && out.wav.out.error.empty()) wav_write(out.wav, pcm);
    out.video.audio(pcm);
}

int outputs_close(Outputs& out, const Machine& m, const RunResult& run) {
    const bool interrupted = signal_pending() != 0 && run.status == 128 + signal_pending();
    RunResult r = run;
    std::vector<std::string> failed;
    if (out.frames && out.frame_error.empty()) out.frames->finish(&out.frame_error);
    if (!out.frame_error.empty()) failed.push_back(out.frame_error);
    if (out.trace.file && !io_trace_close(out.trace)) failed.push_back(out.trace.out.error);
    if (out.wav_on && !wav_close(out.wav)) failed.push_back(out.wav.out.error);
    out.wav_on = false;
    if (out.video.is_open()) {
        std::string err;
        if (!out.video.close(machine_now(m), err)) failed.push_back(err);
    }
    if (!out.o->record_keys_file.empty()) {
        std::string err;
        if (!output_write_whole(out.o->record_keys_file, key_script_of_log(machine_key_log(m)),
                                err))
            failed.push_back(err);
    }
    // the report, last, carries the status the process ends with
    if (!failed.empty()) {
        r.status = status_after(failed.front());
        for (const std::string& f : failed)
            if (status_after(f) == OUTPUT_FAILED_STATUS) r.status = OUTPUT_FAILED_STATUS;
    }
    std::string err;
    if (!out.o->report_file.empty() &&
        !write_report(out.o->report_file, r, out.at_power_on, machine_state(m), interrupted, &err,
                      out.display_lost, out.started_at)) {
        failed.push_back(err);
        if (failed.size() == 1 || r.status != OUTPUT_FAILED_STATUS) r.status = status_after(err);
    }
    for (const std::string& f : failed) say(f);
    return r.status;
}
