// qfgolden: golden digests of whole runs of the show.
//
// Each case runs the whole show headless on the default data files with a fixed key
// script and a fixed real-time clock, then 2 s at DOS's prompt as the program's headless
// runs do, and digests with SHA-256:
//   frame N      the RGB24 rows of frame N (every FRAME_STRIDE-th frame, and the last)
//   frames-all   every frame of the run, one after the other, as RGB24 rows
//   sound        the machine's sound stream at its own rate, as float32 samples
//   trace        the I/O trace, byte for byte as --trace-io writes it
//   report       the JSON report, byte for byte as --report writes it
// and writes them one per line, so that a change shows as the lines it alters.
//
//   qfgolden --data DIR --write FILE             computes every case, rewrites FILE
//   qfgolden --data DIR --check FILE [--case C]  compares with FILE; status 1 on a change
//   qfgolden --data DIR --check FILE --case C --binary QUILLFERN
//       also runs the program itself headless with the case's keys and clock and compares
//       its --trace-io and --report files and its --frames pictures with FILE, so that
//       the digests stand for what users get
//
// While it runs it also checks the digested output against facts that hold whatever the
// digests are: each frame has the geometry of its video mode (640x400 for mode 13h,
// 720x400 for the text modes), the frames come at the VGA's 125875/1796 Hz, and the sound
// stream holds one sample per stream period of virtual time.
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver/show.h"
#include "host/files/io_trace.h"
#include "host/files/report.h"
#include "host/options/data_dir.h"
#include "pc/key_script.h"
#include "pc/machine.h"

namespace {

struct GoldenCase {
    const char* name;
    const char* keys;              // the key script, as --keys takes it
    const char* machine = nullptr; // the --machine profile, nullptr for the default
};

// One run per sound device, one that leaves at the first question and a short one (which
// the tests also run twice in one process, as the web page runs the show again).
const GoldenCase CASES[] = {
    {"menu-esc", "0.1:esc"},
    {"short", "0.1:4 0.2:y 1.1:esc 8:esc"},
    {"none", "0.1:4 0.2:y 20:esc 60:esc"},
    {"speaker", "0.1:1 0.2:n 20:esc 60:esc"},
    {"converter", "0.1:2 0.2:1 0.3:y 20:esc 60:esc"},
    {"card", "0.1:3 0.2:n 20:esc 60:esc"},
    // the slowest machine with the answer N (about 13 s of loading), and no cost at all
    {"at286-speaker", "0.1:1 0.2:n 30:esc 70:esc", "at286"},
    {"instant-converter", "0.1:2 0.2:1 0.3:y 20:esc 60:esc", "instant"},
};

const CivilTime RTC = {1994, 12, 24, 18, 0, 0};
constexpr uint64_t FRAME_STRIDE = 175;           // 2.5 s of frames
constexpr Time LIMIT = 600 * PS_PER_SECOND;      // a run that goes on this long is a fault
constexpr Time LINGER = 2 * PS_PER_SECOND;       // at the DOS prompt, as headless runs linger
constexpr uint64_t FRAME_HZ_NUM = 125875;        // the VGA's frame rate, 25.175 MHz over
constexpr uint64_t FRAME_HZ_DEN = 1796;          // 800 x 449 dots
constexpr uint8_t BIOS_VIDEO_MODE_OFFSET = 0x49; // the mode byte in the BIOS data area

class Sha256 {
  public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(const void* p, size_t n) { EVP_DigestUpdate(ctx_, p, n); }
    std::string hex() {
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        EVP_DigestFinal_ex(ctx_, d, &n);
        std::string s;
        char b[3];
        for (unsigned i = 0; i < n; i++) {
            std::snprintf(b, sizeof b, "%02x", d[i]);
            s += b;
        }
        return s;
    }

  private:
    EVP_MD_CTX* ctx_;
};

// A FILE whose bytes go into a digest, for the trace writer.
ssize_t sha_write(void* cookie, const char* buf, size_t n) {
    static_cast<Sha256*>(cookie)->add(buf, n);
    return static_cast<ssize_t>(n);
}

std::FILE* digest_file(Sha256& sha) {
    cookie_io_functions_t io{};
    io.write = sha_write;
    return fopencookie(&sha, "w", io);
}

void add_rgb(Sha256& sha, const VgaFrame& f, std::vector<uint8_t>& rgb) {
    rgb.resize(f.pixels.size() * 3);
    for (size_t i = 0; i < f.pixels.size(); i++) {
        rgb[3 * i] = static_cast<uint8_t>(f.pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<uint8_t>(f.pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(f.pixels[i]);
    }
    sha.add(rgb.data(), rgb.size());
}

std::string frame_digest(const VgaFrame& f, std::vector<uint8_t>& rgb) {
    Sha256 sha;
    add_rgb(sha, f, rgb);
    return sha.hex();
}

struct Run {
    const GoldenCase* c;
    std::vector<std::string> lines;
    std::vector<std::string> faults; // facts that did not hold
    Sha256 all_frames, sound, trace;
    IoTrace io;
    std::vector<uint8_t> rgb;
    std::vector<float> samples;
    uint64_t sample_count = 0;
    uint64_t frames_seen = 0;
    uint8_t mode_before = 0xFF; // the video mode at the previous frame
};

std::string geometry(const VgaFrame& f) {
    return std::to_string(f.width) + "x" + std::to_string(f.height);
}

void take_sound(Run& r, Machine& m) {
    r.samples.clear();
    machine_audio_take(m, r.samples);
    r.sound.add(r.samples.data(), r.samples.size() * sizeof(float));
    r.sample_count += r.samples.size();
}

uint8_t video_mode(const Machine& m) {
    return machine_state(m).video_mode;
}

// The geometry that the display table gives the mode, or "" for a mode the show never sets.
std::string mode_geometry(uint8_t mode) {
    if (mode == 0x13) return "640x400";
    if (mode == 0x02 || mode == 0x03) return "720x400"; // 80x25 text, grey or colour
    return "";
}

void on_frame(void* ctx, Machine& m) {
    auto& r = *static_cast<Run*>(ctx);
    take_sound(r, m);
    const VgaFrame& f = machine_last_frame(m);
    r.frames_seen++;
    if (f.number != r.frames_seen)
        r.faults.push_back("frame " + std::to_string(r.frames_seen) + " is numbered " +
                           std::to_string(f.number));
    add_rgb(r.all_frames, f, r.rgb);
    uint8_t mode = video_mode(m);
    // A frame during which the mode changed may show either; the others show theirs.
    if (mode == r.mode_before && geometry(f) != mode_geometry(mode)) {
        char b[96];
        std::snprintf(b, sizeof b, "frame %" PRIu64 " in mode %02Xh is %s", f.number, mode,
                      geometry(f).c_str());
        r.faults.push_back(b);
    }
    r.mode_before = mode;
    if (f.number % FRAME_STRIDE == 0)
        r.lines.push_back("frame " + std::to_string(f.number) + " " + geometry(f) + " " +
                          frame_digest(f, r.rgb));
}

void on_key_wait(void*, Machine& m) {
    if (!machine_keys_pending(m))
        throw PowerOff{3, "the show waits for a key and the key script has none left"};
}

void on_host_timer(void*, Machine&) {
    throw PowerOff{0, "powered off at the time limit"};
}

void on_io(void* ctx, Time t, bool write, uint16_t port, uint8_t value, uint64_t count) {
    io_trace_access(static_cast<Run*>(ctx)->io, t, write, port, value, count);
}

std::string file_digest(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    Sha256 sha;
    sha.add(s.data(), s.size());
    return sha.hex();
}

// Runs one case; its digest lines, each starting with the case's name.
bool run_case(const GoldenCase& c, const std::string& data_dir, std::vector<std::string>& out) {
    std::vector<ScriptKey> script;
    std::string err;
    if (!parse_key_script(c.keys, script, err)) {
        std::fprintf(stderr, "qfgolden: %s: %s\n", c.name, err.c_str());
        return false;
    }
    auto r = std::make_unique<Run>();
    r->c = &c;
    r->io.file = digest_file(r->trace);

    MachineConfig config;
    config.rtc = RTC;
    if (c.machine) {
        const MachineProfile* p = machine_profile_named(c.machine);
        if (!p) {
            std::fprintf(stderr, "qfgolden: %s: no machine %s\n", c.name, c.machine);
            return false;
        }
        config.profile = static_cast<MachineProfileId>(p - MACHINE_PROFILES);
    }
    config.open_file = data_dir_opener(data_dir);
    HostHooks hooks;
    hooks.ctx = r.get();
    hooks.on_frame = on_frame;
    hooks.on_key_wait = on_key_wait;
    hooks.on_host_timer = on_host_timer;
    hooks.on_io = on_io;

    auto m = std::make_unique<Machine>();
    machine_power_on(*m, config, hooks);
    machine_set_render(*m, true);
    schedule_key_script(*m, script);
    machine_set_host_timer(*m, LIMIT);
    MachineState at_power_on = machine_state(*m);
    r->mode_before = video_mode(*m);

    RunResult result = machine_run(*m, show_main);
    if (result.program_ended) {
        // the last screen with DOS's prompt, as the program's headless runs show it
        PowerOff off = machine_run_dos(*m, std::min(LIMIT, result.ended_at + LINGER));
        if (off.status == MACHINE_FAULT_STATUS) r->faults.push_back(off.reason);
    }
    io_trace_close(r->io);
    take_sound(*r, *m);

    std::string report = std::filesystem::temp_directory_path() /
                         ("qfgolden-" + std::to_string(getpid()) + "-" + c.name + ".json");
    if (!write_report(report, result, at_power_on, machine_state(*m))) {
        std::fprintf(stderr, "qfgolden: cannot write %s\n", report.c_str());
        return false;
    }
    std::string report_sha = file_digest(report);
    std::filesystem::remove(report);

    // The facts.
    Time now = machine_now(*m);
    double expected_frames = static_cast<double>(now) * FRAME_HZ_NUM / FRAME_HZ_DEN / PS_PER_SECOND;
    if (std::fabs(static_cast<double>(r->frames_seen) - expected_frames) > 3)
        r->faults.push_back(std::to_string(r->frames_seen) + " frames in " +
                            std::to_string(static_cast<double>(now) / PS_PER_SECOND) +
                            " virtual seconds, where the VGA's rate gives " +
                            std::to_string(expected_frames));
    double expected_samples =
        static_cast<double>(now) * AUDIO_RATE_NUM / AUDIO_RATE_DEN / PS_PER_SECOND;
    if (std::fabs(static_cast<double>(r->sample_count) - expected_samples) > 2)
        r->faults.push_back(std::to_string(r->sample_count) +
                            " sound samples where the rate gives " +
                            std::to_string(expected_samples));
    if (!r->faults.empty()) {
        for (const auto& f : r->faults)
            std::fprintf(stderr, "qfgolden: %s: %s\n", c.name, f.c_str());
        return false;
    }

    char summary[160];
    std::snprintf(summary, sizeof summary,
                  "summary status=%d ended=%d virtual_us=%" PRIu64 " frames=%" PRIu64
                  " samples=%" PRIu64,
                  result.status, result.program_ended ? 1 : 0,
                  static_cast<uint64_t>(now / PS_PER_US), r->frames_seen, r->sample_count);
    std::string name = c.name;
    out.push_back(name + " keys \"" + c.keys + "\"");
    out.push_back(name + " " + summary);
    for (const auto& l : r->lines) out.push_back(name + " " + l);
    out.push_back(name + " frame last " + geometry(machine_last_frame(*m)) + " " +
                  frame_digest(machine_last_frame(*m), r->rgb));
    out.push_back(name + " frames-all " + std::to_string(r->frames_seen) + " " +
                  r->all_frames.hex());
    out.push_back(name + " sound " + std::to_string(r->sample_count) + " " + r->sound.hex());
    out.push_back(name + " trace - " + r->trace.hex());
    out.push_back(name + " report - " + report_sha);
    return true;
}

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The RGB24 digest of a PNG file, as frame_digest gives it for a frame; "" when unreadable.
std::string png_digest(const std::string& path, std::string& geometry_out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return "";
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return "";
    geometry_out = std::to_string(image.width) + "x" + std::to_string(image.height);
    Sha256 sha;
    sha.add(rgb.data(), rgb.size());
    return sha.hex();
}

// Runs the program itself with the case's keys and clock and gives the digest lines of its
// output files that the in-process run also gives (trace, report, the digested frames).
bool run_binary(const GoldenCase& c, const std::string& binary, const std::string& data_dir,
                const std::vector<std::string>& expected, std::vector<std::string>& out) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("qfgolden-" + std::to_string(getpid()) + "-" + c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::vector<uint64_t> frames;
    std::string name = c.name;
    for (const auto& l : expected) {
        unsigned long long n;
        if (std::sscanf(l.c_str() + name.size(), " frame %llu ", &n) == 1) frames.push_back(n);
    }
    std::string frame_at;
    for (uint64_t n : frames) frame_at += (frame_at.empty() ? "" : ",") + std::to_string(n);
    std::string trace = (dir / "trace.txt").string(), report = (dir / "report.json").string();
    char rtc[32];
    std::snprintf(rtc, sizeof rtc, "%04d-%02d-%02d %02d:%02d:%02d", RTC.year, RTC.month, RTC.day,
                  RTC.hour, RTC.minute, RTC.second);
    std::string cmd = shell_quote(binary) + " --headless --data " + shell_quote(data_dir) +
                      " --rtc " + shell_quote(rtc) + " --keys " + shell_quote(c.keys) +
                      " --trace-io " + shell_quote(trace) + " --report " + shell_quote(report);
    if (c.machine) cmd += std::string(" --machine ") + c.machine;
    if (!frames.empty())
        cmd += " --frames " + shell_quote((dir / "frames").string()) + " --frame-at " + frame_at;
    cmd += " >/dev/null";
    int st = std::system(cmd.c_str());
    if (st == -1) {
        std::fprintf(stderr, "qfgolden: cannot run %s\n", binary.c_str());
        return false;
    }
    for (uint64_t n : frames) {
        char file[32];
        std::snprintf(file, sizeof file, "frame-%06llu.png", static_cast<unsigned long long>(n));
        std::string g;
        std::string d = png_digest((dir / "frames" / file).string(), g);
        out.push_back(name + " frame " + std::to_string(n) + " " + g + " " + d);
    }
    out.push_back(name + " trace - " + file_digest(trace));
    out.push_back(name + " report - " + file_digest(report));
    std::filesystem::remove_all(dir);
    return true;
}

const char* HEADER =
    "# Golden digests of whole runs of the show (SHA-256), written by `make golden`.\n"
    "# A commit that changes them says in its message why the output changed.\n"
    "# case what detail digest\n";

std::vector<std::string> case_lines(const std::vector<std::string>& all, const std::string& name) {
    std::vector<std::string> out;
    for (const auto& l : all)
        if (l.compare(0, name.size() + 1, name + " ") == 0) out.push_back(l);
    return out;
}

int usage() {
    std::fprintf(stderr,
                 "usage: qfgolden --data DIR (--write FILE | --check FILE [--case NAME]...)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string data_dir, file, binary;
    bool write = false, check = false;
    std::vector<std::string> only;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        std::string v = argv[++i];
        if (a == "--data")
            data_dir = v;
        else if (a == "--write")
            write = true, file = v;
        else if (a == "--check")
            check = true, file = v;
        else if (a == "--case")
            only.push_back(v);
        else if (a == "--binary")
            binary = v;
        else
            return usage();
    }
    if (data_dir.empty() || write == check || (write && !only.empty()) ||
        (write && !binary.empty()))
        return usage();

    std::vector<std::string> expected;
    if (check) {
        std::ifstream in(file);
        if (!in) {
            std::fprintf(stderr, "qfgolden: cannot read %s\n", file.c_str());
            return 2;
        }
        std::string l;
        while (std::getline(in, l))
            if (!l.empty() && l[0] != '#') expected.push_back(l);
    }

    std::vector<std::string> got;
    int failed = 0;
    // The cases in the order given (a name given twice runs twice), or all of them.
    std::vector<const GoldenCase*> cases;
    for (const auto& c : CASES)
        if (only.empty()) cases.push_back(&c);
    for (const auto& name : only) {
        const GoldenCase* found = nullptr;
        for (const auto& c : CASES)
            if (name == c.name) found = &c;
        if (!found) {
            std::fprintf(stderr, "qfgolden: no case %s\n", name.c_str());
            return 2;
        }
        cases.push_back(found);
    }
    for (const GoldenCase* c : cases) {
        std::vector<std::string> lines;
        if (!run_case(*c, data_dir, lines)) return 1;
        if (!binary.empty()) {
            std::vector<std::string> want = case_lines(expected, c->name), from_binary;
            if (!run_binary(*c, binary, data_dir, want, from_binary)) return 1;
            for (const auto& l : from_binary) {
                if (std::find(want.begin(), want.end(), l) != want.end()) continue;
                failed++;
                std::fprintf(stderr,
                             "qfgolden: %s: the program's own output differs from %s:\n  + %s\n",
                             c->name, file.c_str(), l.c_str());
            }
        }
        if (check) {
            std::vector<std::string> want = case_lines(expected, c->name);
            if (want != lines) {
                failed++;
                std::fprintf(stderr, "qfgolden: %s: the output differs from %s:\n", c->name,
                             file.c_str());
                for (const auto& l : want)
                    if (std::find(lines.begin(), lines.end(), l) == lines.end())
                        std::fprintf(stderr, "  - %s\n", l.c_str());
                for (const auto& l : lines)
                    if (std::find(want.begin(), want.end(), l) == want.end())
                        std::fprintf(stderr, "  + %s\n", l.c_str());
            }
        }
        got.insert(got.end(), lines.begin(), lines.end());
    }
    if (check) {
        if (failed) {
            std::fprintf(stderr, "qfgolden: if the change is meant, run `make golden` and say why "
                                 "in the commit\n");
            return 1;
        }
        return 0;
    }
    std::string tmp = file + ".tmp";
    {
        std::ofstream out(tmp);
        out << HEADER;
        for (const auto& l : got) out << l << "\n";
        if (!out.flush()) {
            std::fprintf(stderr, "qfgolden: cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    std::filesystem::rename(tmp, file);
    std::printf("qfgolden: wrote %zu lines to %s\n", got.size(), file.c_str());
    return 0;
}
