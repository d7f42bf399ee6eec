#include "host/options.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "host/output_file.h"
#include "host/video_writer.h"
#include "pc/key_script.h"

namespace {

bool parse_hex16(const std::string& s, uint16_t& out) {
    if (s.empty() || s.size() > 4) return false;
    unsigned v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    out = static_cast<uint16_t>(v);
    return true;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) parts.push_back(cur);
    if (!s.empty() && s.back() == sep) parts.push_back("");
    return parts;
}

int days_in(int y, int m) {
    static const int D[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 29 : D[m - 1];
}

} // namespace

bool parse_count(const std::string& s, uint64_t min, uint64_t max, uint64_t& out) {
    if (s.empty() || s.size() > 19) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v < min || v > max) return false;
    out = v;
    return true;
}

bool parse_civil_time(const std::string& s, CivilTime& c) {
    int n = 0;
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &c.year, &c.month, &c.day, &c.hour,
                    &c.minute, &c.second, &n) != 6 ||
        n != static_cast<int>(s.size())) {
        return false;
    }
    return c.year >= 1980 && c.year <= 2099 && c.month >= 1 && c.month <= 12 && c.day >= 1 &&
           c.day <= days_in(c.year, c.month) && c.hour >= 0 && c.hour < 24 && c.minute >= 0 &&
           c.minute < 60 && c.second >= 0 && c.second < 60;
}

CivilTime host_local_time() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    CivilTime c{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    if (c.second > 59) c.second = 59;
    if (c.year < 1980) c.year = 1980;
    if (c.year > 2099) c.year = 2099;
    return c;
}

int parse_options(int argc, char** argv, Options& o) {
    CLI::App app{"Quillfern: a 1994 VGA intro on a virtual PC"};
    std::string lpt = "378,278,0,0", dac = "378", sb = "220,7", rtc, frame_at;
    std::string max_seconds, frame_every, video_scale, free_memory;
    bool no_sb = false;
    app.add_flag("--headless", o.headless,
                 "run without a window: frames, sound and a report to files");
    app.add_option("--data", o.data_dir, "the DOS current directory with quillf.000 to quillf.004");
    auto* keys = app.add_option("--keys", o.keys, "key script: T:KEY items, T in virtual seconds");
    app.add_option("--max-seconds", max_seconds, "power off after this many virtual seconds");
    auto* report = app.add_option("--report", o.report_file, "write a JSON report at power-off");
    auto* trace =
        app.add_option("--trace-io", o.trace_io_file, "write every port access to this file");
    app.add_flag("--realtime", o.realtime, "pace the headless run to the wall clock");
    auto* frames =
        app.add_option("--frames", o.frames_dir, "write frames as PNG files into this directory");
    auto* every = app.add_option("--frame-every", frame_every, "write every Nth frame");
    auto* at =
        app.add_option("--frame-at", frame_at, "write these frame numbers (comma-separated)");
    auto* wav = app.add_option("--wav", o.wav_file, "write the sound to this WAV file");
    auto* video = app.add_option("--video", o.video_file,
                                 "write picture and sound to this video file (ffmpeg)");
    app.add_option("--video-scale", video_scale, "the video is 640N x 480N");
    app.add_option("--lpt", lpt, "the BIOS parallel-port table, four hex ports");
    app.add_option("--dac-port", dac, "hex port of the D/A converter");
    app.add_option("--sb", sb, "Sound Blaster base port (hex) and IRQ line");
    app.add_flag("--no-sb", no_sb, "no Sound Blaster in the machine");
    auto* rtc_opt =
        app.add_option("--rtc", rtc, "real-time clock at power-on, \"YYYY-MM-DD HH:MM:SS\"");
    app.add_option("--free-memory", free_memory, "conventional memory free for the program, in KB");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    o.have_keys = keys->count() > 0;
    auto bad = [](const std::string& what) {
        std::fprintf(stderr, "quillfern: %s\n", what.c_str());
        return 2;
    };
    uint64_t n = 0;
    if (app.count("--max-seconds")) {
        if (!parse_seconds(max_seconds, MAX_VIRTUAL_SECONDS, o.max_seconds)) {
            return bad("--max-seconds wants virtual seconds from 0 to 10000000, such as 90 or "
                       "2.5: " +
                       max_seconds);
        }
    }
    if (every->count()) {
        if (!parse_count(frame_every, 1, UINT64_MAX / 2, n))
            return bad("--frame-every wants a whole number of frames from 1: " + frame_every);
        o.frame_every = n;
    }
    if (app.count("--video-scale")) {
        if (!parse_count(video_scale, 1, VIDEO_MAX_SCALE, n)) {
            return bad("--video-scale wants a whole number from 1 to " +
                       std::to_string(VIDEO_MAX_SCALE) + ": " + video_scale);
        }
        o.video_scale = static_cast<int>(n);
    }
    unsigned free_kb = 600;
    if (app.count("--free-memory")) {
        if (!parse_count(free_memory, 0, MAX_FREE_MEMORY_KB, n)) {
            return bad("--free-memory wants KB from 0 to " + std::to_string(MAX_FREE_MEMORY_KB) +
                       ": " + free_memory);
        }
        free_kb = static_cast<unsigned>(n);
    }
    std::vector<std::string> l = split(lpt, ',');
    if (l.size() != 4) return bad("--lpt needs four hex ports, such as 378,278,0,0");
    for (int i = 0; i < 4; i++) {
        if (!parse_hex16(l[i], o.machine.lpt[i])) return bad("--lpt: not a hex port: " + l[i]);
    }
    if (!parse_hex16(dac, o.machine.dac_port)) return bad("--dac-port: not a hex port: " + dac);
    std::vector<std::string> s = split(sb, ',');
    if (s.size() != 2 || !parse_hex16(s[0], o.machine.sb_port)) {
        return bad("--sb needs a hex port and an IRQ line, such as 220,7");
    }
    if (!parse_count(s[1], 0, 15, n)) return bad("--sb: not an IRQ line: " + s[1]);
    o.machine.sb_irq = static_cast<int>(n);
    int line = o.machine.sb_irq;
    if (line != 2 && line != 3 && line != 5 && line != 7 && line != 10) {
        return bad("--sb: the card's IRQ line is 2, 3, 5, 7 or 10");
    }
    o.machine.sb_present = !no_sb;
    o.machine.free_memory_kb = free_kb;
    if (rtc_opt->count()) {
        if (!parse_civil_time(rtc, o.machine.rtc))
            return bad("--rtc wants \"YYYY-MM-DD HH:MM:SS\" from 1980 to 2099: \"" + rtc + "\"");
    } else {
        o.machine.rtc = host_local_time();
    }
    if (at->count()) {
        for (const std::string& f : split(frame_at, ',')) {
            if (!parse_count(f, 0, UINT64_MAX / 2, n))
                return bad("--frame-at: not a frame number: \"" + f + "\"");
            o.frame_at.push_back(n);
        }
    }
    if ((at->count() || every->count()) && !frames->count()) {
        return bad(std::string(at->count() ? "--frame-at" : "--frame-every") +
                   " chooses frames for --frames, which is not given");
    }
    if (o.have_keys) {
        std::vector<ScriptKey> script;
        std::string err;
        if (!parse_key_script(o.keys, script, err)) return bad(err);
    }
    // every output's folder, before anything is written
    std::string err;
    const std::pair<CLI::Option*, const std::string*> files[] = {{report, &o.report_file},
                                                                 {trace, &o.trace_io_file},
                                                                 {wav, &o.wav_file},
                                                                 {video, &o.video_file}};
    for (const auto& [opt, path] : files) {
        if (opt->count() && !output_check_path(opt->get_name(), *path, err)) return bad(err);
    }
    if (video->count() && find_ffmpeg().empty()) {
        return bad("cannot write the video " + o.video_file +
                   ": ffmpeg is not installed (on Debian: apt-get install -y ffmpeg)");
    }
    // last, as it makes the folder when it is missing
    if (frames->count() && !output_check_folder("--frames", o.frames_dir, err)) return bad(err);
    return -1;
}
