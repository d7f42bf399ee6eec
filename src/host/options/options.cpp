#include "host/options/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>

#include "host/files/output_file.h"
#include "host/files/video_writer.h"
#include "host/options/data_dir.h"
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

// A message as one line: each control character in it, which can only come from a value
// it quotes (a line break, a tab, the start of a terminal's escape sequence), shown as
// \xHH.
std::string one_line(const std::string& s) {
    std::string out;
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", b);
            out += esc;
        } else {
            out += c;
        }
    }
    return out;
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

const OptionDoc OPTION_DOCS[] = {
    // name, value, default, meaning
    {"--help", "", "", "this text (-h for short)"},
    {"--version", "", "", "the version (-V for short)"},
    {"--headless", "", "",
     "no window: runs as fast as the host allows (unless --realtime), keys from --keys or "
     "from the terminal"},
    {"--terminal", "", "when there is no display",
     "the show in the terminal: the picture drawn with characters (libchafa), text mode as "
     "text, keys from the terminal, sound through the sound device"},
    {"--data", "DIR",
     "the current directory when it holds any of them, else data/ or "
     "../share/quillfern/data beside the program",
     "the DOS current directory with quillf.000 to quillf.004"},
    {"--keys", "SCRIPT", "keys from the window or the terminal",
     "whitespace-separated T:KEY items, T in virtual seconds since power-on, KEY as listed "
     "below; each key is held 150 ms (let go 10 ms before the next scripted press when that "
     "is sooner), T:KEY/S for S seconds, T:KEY/down and T:KEY/up for the make or break code "
     "alone; @FILE reads the script from FILE (# starts a comment)"},
    {"--record-keys", "FILE", "",
     "the run's keys as a key script: every press and release at the virtual time the "
     "machine took it, so that --keys @FILE replays the run bit for bit"},
    {"--max-seconds", "N", "3600 headless, no limit otherwise",
     "power off after N virtual seconds"},
    {"--start-at", "SECONDS", "",
     "run the machine to this virtual time as fast as it can, with no picture and no sound, "
     "then go on as the front end does; the outputs start there (frames keep their numbers "
     "from power-on)"},
    {"--linger", "SECONDS", "2 headless, until a key in the window and the terminal",
     "virtual seconds at the DOS prompt after the program before the power goes off"},
    {"--report", "FILE", "",
     "JSON at power-off: exit status, virtual seconds, program_end_seconds, frames, console "
     "text, vectors 08h-0Fh and 70h-77h, PIC masks and timer divisor (each also at "
     "power-on), port 61h, DOS and RTC clocks, video mode"},
    {"--trace-io", "FILE", "",
     "one line per port access: time_us r|w port value, runs of identical reads folded with "
     "xCOUNT"},
    {"--realtime", "", "", "pace a headless run to the wall clock"},
    {"--frames", "DIR", "", "frames as PNG files frame-NNNNNN.png, as shown"},
    {"--frame-every", "N", "1", "with --frames: every Nth frame"},
    {"--frame-at", "LIST", "", "with --frames: only these frame numbers, comma-separated"},
    {"--wav", "FILE", "", "the sound as a WAV file: 16-bit mono, 48 kHz (silence is exactly zero)"},
    {"--video", "FILE", "",
     "picture and sound as a video through ffmpeg: every frame at the VGA's 70.086 Hz, 48 kHz "
     "mono sound; .mp4, .m4v, .mkv and .mov get H.264 and AAC, .webm and .avi ffmpeg's own "
     "codecs for them"},
    {"--video-scale", "N", "1", "the video is 640N x 480N, scaled by nearest neighbour"},
    {"--video-fps", "N", "the VGA's 70.086",
     "the video's frames a second, 1 to 240, each frame the one shown at its time (60 for "
     "sites that play at most 60)"},
    {"--capture-dir", "DIR", "the directory the program was started from",
     "where F12's pictures and F11's videos go"},
    {"--fullscreen", "", "", "start the window in full screen"},
    {"--scale", "N", "3", "a window of 320N x 240N"},
    {"--integer-scale", "", "",
     "every row of the picture the same number of screen rows, the rest letterboxed"},
    {"--volume", "N", "100", "the sound device's volume, 0 to 100 (the files keep the full level)"},
    {"--lpt", "LIST", "378,278,0,0", "the BIOS parallel-port table, four hex ports"},
    {"--dac-port", "PORT", "378", "the hex port where the D/A converter listens"},
    {"--sb", "PORT,IRQ", "220,7",
     "the Sound Blaster's hex base port and IRQ line (2, 3, 5, 7, 10)"},
    {"--no-sb", "", "", "no Sound Blaster in the machine"},
    {"--rtc", "\"YYYY-MM-DD HH:MM:SS\"", "the host's local time",
     "the real-time clock at power-on"},
    {"--free-memory", "KB", "600", "conventional memory free for the program, at most 608"},
    {"--machine", "NAME", "486",
     "the PC: at6 (80286, 6 MHz, 8-bit ISA VGA), at8 (8 MHz, 8-bit ISA), at286 (12 MHz, ISA "
     "VGA), 386sx (16 MHz, ISA), 386dx (33 MHz, ISA), 486 "
     "(80486DX2, 66 MHz, local bus VGA) or instant (the program's own work takes no time)"},
};
const size_t OPTION_DOC_COUNT = std::size(OPTION_DOCS);

namespace {

const char* doc(const char* name) {
    for (const OptionDoc& d : OPTION_DOCS) {
        if (std::string(d.name) == name) return d.meaning;
    }
    std::fprintf(stderr, "quillfern: no help for %s\n", name);
    std::abort(); // every option is in OPTION_DOCS (a test checks it)
}

// Appends text wrapped to lines of at most width, each starting with indent.
void wrap(std::string& out, const std::string& text, const std::string& indent, size_t width) {
    std::istringstream words(text);
    std::string word, line;
    while (words >> word) {
        if (!line.empty() && indent.size() + line.size() + 1 + word.size() > width) {
            out += indent + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) out += indent + line + "\n";
}

// Everything the parser takes, bound to the options; used by parse_options and by
// parser_option_names.
// Numbers are taken as text and read strictly by parse_options (plain decimal digits in
// their ranges), so that no "1e30", "inf", "0x10" or "7x" slips through.
struct Raw {
    std::string lpt = "378,278,0,0", dac = "378", sb = "220,7", rtc, frame_at, machine = "486";
    std::string max_seconds, start_at, video_fps, linger, frame_every, video_scale, scale, volume,
        free_kb;
    bool no_sb = false, version = false, help = false;
    CLI::Option* keys = nullptr;
    CLI::Option* data = nullptr;
    CLI::Option* capture = nullptr;
    CLI::Option* record = nullptr;
    CLI::Option *report = nullptr, *trace = nullptr, *frames = nullptr, *wav = nullptr,
                *video = nullptr, *rtc_opt = nullptr, *frame_at_opt = nullptr,
                *frame_every_opt = nullptr;
};

void build_parser(CLI::App& app, Options& o, Raw& raw) {
    app.set_help_flag(); // --help is ours (help_text)
    app.add_flag("-h,--help", raw.help, std::string(doc("--help")));
    app.add_flag("-V,--version", raw.version, doc("--version"));
    app.add_flag("--headless", o.headless, doc("--headless"));
    app.add_flag("--terminal", o.terminal, doc("--terminal"));
    raw.data = app.add_option("--data", o.data_dir, doc("--data"));
    raw.keys = app.add_option("--keys", o.keys, doc("--keys"));
    raw.record = app.add_option("--record-keys", o.record_keys_file, doc("--record-keys"));
    app.add_option("--max-seconds", raw.max_seconds, doc("--max-seconds"));
    app.add_option("--start-at", raw.start_at, doc("--start-at"));
    app.add_option("--linger", raw.linger, doc("--linger"));
    raw.report = app.add_option("--report", o.report_file, doc("--report"));
    raw.trace = app.add_option("--trace-io", o.trace_io_file, doc("--trace-io"));
    app.add_flag("--realtime", o.realtime, doc("--realtime"));
    raw.frames = app.add_option("--frames", o.frames_dir, doc("--frames"));
    raw.frame_every_opt = app.add_option("--frame-every", raw.frame_every, doc("--frame-every"));
    raw.frame_at_opt = app.add_option("--frame-at", raw.frame_at, doc("--frame-at"));
    raw.wav = app.add_option("--wav", o.wav_file, doc("--wav"));
    raw.video = app.add_option("--video", o.video_file, doc("--video"));
    app.add_option("--video-scale", raw.video_scale, doc("--video-scale"));
    app.add_option("--video-fps", raw.video_fps, doc("--video-fps"));
    raw.capture = app.add_option("--capture-dir", o.capture_dir, doc("--capture-dir"));
    app.add_flag("--fullscreen", o.fullscreen, doc("--fullscreen"));
    app.add_option("--scale", raw.scale, doc("--scale"));
    app.add_flag("--integer-scale", o.integer_scale, doc("--integer-scale"));
    app.add_option("--volume", raw.volume, doc("--volume"));
    app.add_option("--lpt", raw.lpt, doc("--lpt"));
    app.add_option("--dac-port", raw.dac, doc("--dac-port"));
    app.add_option("--sb", raw.sb, doc("--sb"));
    app.add_flag("--no-sb", raw.no_sb, doc("--no-sb"));
    raw.rtc_opt = app.add_option("--rtc", raw.rtc, doc("--rtc"));
    app.add_option("--free-memory", raw.free_kb, doc("--free-memory"));
    app.add_option("--machine", raw.machine, doc("--machine"));
}

} // namespace

namespace {

// What the help and the manual page say beside the options, one table each.
constexpr const char* ABOUT_TITLE = "a 1994 VGA intro on a virtual PC";
constexpr const char* ABOUT = "It opens a window, or runs in the terminal when there is no "
                              "display; --headless runs it without either.";
constexpr const char* KEY_NAMES =
    "a printable character (a-z, A-Z, 0-9 and the punctuation of a US keyboard; capitals and "
    "shifted signs are typed with shift), or one of: esc enter space backspace plus minus "
    "shift ctrl alt, in any case (ESC, Enter), or any key by its make code in hex, #HH or "
    "#E0HH";
const struct {
    const char* key; // "" for the rest of the keys
    const char* meaning;
} FRONT_END_KEYS[] = {
    {"Alt+Enter", "full screen on and off (window)"},
    {"F11", "start and stop a video (window)"},
    {"F12", "a picture of the screen at 640x480 (window)"},
    {"Pause", "pause and resume the machine (window)"},
    {"Left, Right", "seek 5 s of virtual time back and forth (window, terminal)"},
    {"Page Up, Page Down", "seek 30 s back and forth (window, terminal)"},
    {"Home", "start again from power-on, with the key script (window, terminal)"},
    {"", "Any other key goes to the machine; a quick tap is held 150 ms of virtual time. When "
         "the show has ended, a key powers the machine off."},
};
const struct {
    const char* status;
    const char* meaning;
} EXIT_STATUSES[] = {
    {"0", "every ending of the show, and a run stopped by --max-seconds"},
    {"2", "a bad option (nothing is written)"},
    {"3", "the show waits for a key and none can come (the key script has run out, or "
          "standard input is no terminal)"},
    {"4", "the machine halted with nothing left to wake it"},
    {"5", "a machine fault"},
    {"6", "an output could not be written"},
    {"128 + N", "signal N ended the run (130 for Ctrl+C), its outputs complete"},
};

// Text for roff: backslashes and hyphens escaped, a line that would start a request
// protected.
std::string roff(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (out.empty() && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

} // namespace

std::string help_text() {
    std::string h = "Usage: quillfern [OPTIONS]\n\n";
    wrap(h, "Quillfern: " + std::string(ABOUT_TITLE) + ". " + ABOUT, "", 88);
    h += "\nOptions:\n";
    for (const OptionDoc& d : OPTION_DOCS) {
        h += "  " + std::string(d.name) + (*d.value ? " " + std::string(d.value) : "") + "\n";
        std::string meaning = d.meaning;
        if (*d.fallback) meaning += " [default: " + std::string(d.fallback) + "]";
        wrap(h, meaning, "      ", 88);
    }
    h += "\nKeys for --keys:\n";
    wrap(h, KEY_NAMES, "  ", 88);
    h += "\nKeys in the window and the terminal:\n";
    for (const auto& k : FRONT_END_KEYS)
        wrap(h, *k.key ? std::string(k.key) + ": " + k.meaning : k.meaning, "  ", 88);
    h += "\nExit status:\n";
    for (const auto& e : EXIT_STATUSES) wrap(h, std::string(e.status) + "  " + e.meaning, "  ", 88);
    return h;
}

std::string man_page() {
    std::string m = ".TH QUILLFERN 6 \"\" \"quillfern " QF_VERSION "\" \"Quillfern\"\n";
    m += ".SH NAME\nquillfern \\- " + roff(ABOUT_TITLE) + "\n";
    m += ".SH SYNOPSIS\n.B quillfern\n[\\fIOPTIONS\\fR]\n";
    m += ".SH DESCRIPTION\n.B quillfern\nplays the intro on a virtual PC of its own. " +
         roff(ABOUT) + "\n.PP\n" +
         roff("The show asks for the sound output (the PC speaker, a D/A converter on the "
              "parallel port, a Sound Blaster or none) and whether the machine is a slow AT, "
              "then runs the wave scroller until ESC, fades out, runs the dialogue scene until "
              "ESC (+ and - shorten and lengthen the pause between lines), wipes the picture "
              "away and says goodbye.") +
         "\n.PP\n" +
         roff("The show's files, quillf.000 to quillf.004, are read from --data DIR; without "
              "it from the current directory when it holds any of them, else from data/ or "
              "../share/quillfern/data beside the program.") +
         "\n";
    m += ".SH OPTIONS\n";
    for (const OptionDoc& d : OPTION_DOCS) {
        m += ".TP\n.B " + roff(d.name) + (*d.value ? " \\fI" + roff(d.value) + "\\fR" : "") + "\n" +
             roff(d.meaning) + (*d.fallback ? " [default: " + roff(d.fallback) + "]" : "") + "\n";
    }
    m += ".SH KEYS\nThe keys of \\fB\\-\\-keys\\fR: " + roff(KEY_NAMES) + ".\n";
    m += ".PP\nIn the window and the terminal:\n";
    for (const auto& k : FRONT_END_KEYS) {
        m += *k.key ? ".TP\n.B " + roff(k.key) + "\n" + roff(k.meaning) + "\n"
                    : ".PP\n" + roff(k.meaning) + "\n";
    }
    m += ".SH EXIT STATUS\n";
    for (const auto& e : EXIT_STATUSES)
        m += ".TP\n.B " + roff(e.status) + "\n" + roff(e.meaning) + "\n";
    m += ".SH FILES\n.TP\n.I ../share/quillfern/data\n" +
         roff("beside the program: the default quillf.000 to quillf.004 of an install") + "\n";
    m += ".SH SEE ALSO\n.BR qfasset (1),\n.BR tunegen (1)\n";
    return m;
}

std::vector<std::string> parser_option_names() {
    CLI::App app;
    Options o;
    Raw raw;
    build_parser(app, o, raw);
    std::vector<std::string> names;
    for (const CLI::Option* opt : app.get_options()) {
        for (const std::string& n : opt->get_lnames()) names.push_back("--" + n);
    }
    return names;
}

namespace {

// The video files written, by the name's ending (any case).
constexpr const char* VIDEO_EXTENSIONS[] = {".mp4", ".m4v", ".mkv", ".mov", ".webm", ".avi"};
constexpr const char* VIDEO_EXTENSIONS_TEXT = ".mp4, .m4v, .mkv, .mov, .webm or .avi";

bool video_extension_known(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* ext : VIDEO_EXTENSIONS) {
        size_t n = std::strlen(ext);
        if (name.size() > n && name.compare(name.size() - n, n, ext) == 0) return true;
    }
    return false;
}

// Why the outputs cannot be written as given ("" when they can): two of them name one
// file (through ./, a link or another path), one lies where the frames go, or one names
// a data file of the data folder, which the run reads (and which the next run would read
// in its place).
std::string outputs_overlap(const std::string& frames_dir,
                            std::span<const std::pair<CLI::Option*, const std::string*>> files,
                            const std::string& data_dir) {
    std::vector<std::pair<std::string, OutputIdentity>> given;
    for (const auto& [opt, path] : files)
        if (opt->count()) given.emplace_back(opt->get_name(), output_identity(*path));
    for (size_t i = 0; i < given.size(); i++) {
        for (size_t j = i + 1; j < given.size(); j++) {
            if (output_same_file(given[i].second, given[j].second))
                return given[i].first + " and " + given[j].first +
                       " name the same file: " + given[j].second.path;
        }
    }
    if (!frames_dir.empty()) {
        OutputIdentity frames = output_identity(frames_dir);
        for (const auto& [name, id] : given) {
            if (output_same_file(id, frames))
                return name + " and --frames name the same place: " + frames.path;
        }
    }
    OutputIdentity data = output_identity(data_dir.empty() ? "." : data_dir);
    for (const auto& [name, id] : given) {
        std::filesystem::path p(id.path);
        std::string base = p.filename().string();
        std::transform(base.begin(), base.end(), base.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        bool data_name = base.size() == 10 && base.compare(0, 9, "quillf.00") == 0 &&
                         base[9] >= '0' && base[9] <= '4';
        if (data_name && output_same_file(output_identity(p.parent_path().string()), data))
            return name + " names the data file " + id.path + ", which the show reads";
        for (char k = '0'; k <= '4' && id.exists; k++) {
            for (const char* form : {"quillf.00", "QUILLF.00"}) {
                std::string file =
                    (std::filesystem::path(data_dir.empty() ? "." : data_dir) / form).string() + k;
                OutputIdentity d = output_identity(file);
                if (d.exists && output_same_file(id, d))
                    return name + " names the data file " + d.path + ", which the show reads";
            }
        }
    }
    return "";
}

} // namespace

namespace {

// The number of single-letter insertions, deletions, substitutions and swaps of two
// neighbours between a and b.
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        for (size_t j = 1; j <= b.size(); j++) {
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Every name the parser takes, as typed: "-h", "--help", "--headless", ...
std::vector<std::string> typed_names(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* opt : app.get_options()) {
        for (const std::string& s : opt->get_snames()) names.push_back("-" + s);
        for (const std::string& l : opt->get_lnames()) names.push_back("--" + l);
    }
    return names;
}

// The option a mistyped one most likely meant, or "": the same name in another case, else
// the only option that starts with it ("--head" for --headless), else the nearest within
// two slips of the keyboard (and fewer than a third of its letters).
std::string nearest_option(const std::string& word, const CLI::App& app) {
    const std::vector<std::string> names = typed_names(app);
    for (const std::string& n : names)
        if (lower(n) == lower(word)) return n;
    std::string best;
    if (word.size() >= 4 && word.rfind("--", 0) == 0) {
        size_t starting = 0;
        for (const std::string& n : names)
            if (n.rfind(word, 0) == 0) starting++, best = n;
        if (starting == 1) return best;
        best.clear();
    }
    size_t best_distance = 3;
    for (const std::string& n : names) {
        const size_t d = edit_distance(word, n);
        if (d < best_distance && d * 3 < n.size()) best = n, best_distance = d;
    }
    return best;
}

// "--scale N": an option with the value its help shows.
std::string with_value(const std::string& name) {
    for (const OptionDoc& d : OPTION_DOCS) {
        if (name == d.name) return name + (*d.value ? " " + std::string(d.value) : "");
    }
    return name;
}

// The option that name is typed for ("-h" is --help), or nullptr.
const CLI::Option* option_typed(const CLI::App& app, const std::string& name) {
    for (const CLI::Option* opt : app.get_options()) {
        for (const std::string& s : opt->get_snames())
            if (name == "-" + s) return opt;
        for (const std::string& l : opt->get_lnames())
            if (name == "--" + l) return opt;
    }
    return nullptr;
}

// An option that takes a value but is followed by another option (or by nothing) instead:
// its name, or "". CLI11 would take "--headless" as the value of "--scale --headless".
std::string value_missing(const CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        const CLI::Option* opt = option_typed(app, arg);
        if (!opt || opt->get_items_expected_max() == 0) continue; // a flag, or not ours
        if (i + 1 == argc) return arg;
        const std::string next = argv[i + 1];
        if (option_typed(app, next.substr(0, next.find('=')))) return arg;
        i++; // its value
    }
    return "";
}

// What was wrong with the command line when the parser refused it, in the program's words:
// an option it does not know (with the one most likely meant), an argument that is no
// option, a value missing, an option given twice; anything else as CLI11 says it.
std::string parse_problem(const CLI::App& app, const CLI::ParseError& e) {
    const std::vector<std::string> left = app.remaining();
    if (!left.empty()) {
        const std::string word = left.front().substr(0, left.front().find('='));
        if (word.size() < 2 || word[0] != '-')
            return "unexpected argument " + left.front() + ": quillfern takes options only";
        const std::string near = nearest_option(word, app);
        return "unknown option " + word + (near.empty() ? "" : " (did you mean " + near + "?)");
    }
    const std::string what = e.what();
    const std::string name = what.substr(0, what.find(':'));
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && option_typed(app, name)) {
        if (what.find("At Most") != std::string::npos) return name + " is given more than once";
        return name + " needs a value: " + with_value(name);
    }
    return what;
}

} // namespace

int parse_options(int argc, char** argv, Options& o) {
    CLI::App app{"Quillfern: a 1994 VGA intro on a virtual PC"};
    Raw raw;
    build_parser(app, o, raw);
    std::string &lpt = raw.lpt, &dac = raw.dac, &sb = raw.sb, &rtc = raw.rtc,
                &frame_at = raw.frame_at;
    bool& no_sb = raw.no_sb;
    auto* keys = raw.keys;
    auto* data = raw.data;
    // every bad option is one line, with where to read about the options
    auto bad = [](const std::string& what) {
        std::fprintf(stderr, "quillfern: %s; see quillfern --help\n", one_line(what).c_str());
        return 2;
    };
    if (std::string name = value_missing(app, argc, argv); !name.empty())
        return bad(name + " needs a value: " + with_value(name));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version are flags of ours, so every error of the parser's is a bad
        // option, told in the one line of every other
        return bad(parse_problem(app, e));
    }
    if (raw.help) {
        std::fputs(help_text().c_str(), stdout);
        return 0;
    }
    if (raw.version) {
        std::printf("quillfern %s\n", QF_VERSION);
        return 0;
    }
    if (raw.capture->count() == 0) {
        std::error_code ec;
        o.capture_dir = std::filesystem::current_path(ec).string();
    }
    o.have_keys = keys->count() > 0;
    o.data_given = data->count() > 0;
    if (data->count() == 0) {
        o.data_dir = default_data_dir();
    } else if (std::string why = data_dir_problem(o.data_dir); !why.empty()) {
        return bad(why);
    }
    uint64_t n = 0;
    if (app.count("--max-seconds") &&
        !parse_seconds(raw.max_seconds, MAX_VIRTUAL_SECONDS, o.max_seconds)) {
        return bad("--max-seconds wants virtual seconds from 0 to 10000000, such as 90 or 2.5: " +
                   raw.max_seconds);
    }
    if (app.count("--start-at") && !parse_seconds(raw.start_at, MAX_VIRTUAL_SECONDS, o.start_at)) {
        return bad("--start-at wants virtual seconds from 0 to 10000000, such as 45 or 2.5: " +
                   raw.start_at);
    }
    if (app.count("--linger") && !parse_seconds(raw.linger, MAX_VIRTUAL_SECONDS, o.linger))
        return bad("--linger wants virtual seconds from 0 to 10000000: " + raw.linger);
    if (raw.frame_every_opt->count()) {
        if (!parse_count(raw.frame_every, 1, UINT64_MAX / 2, n))
            return bad("--frame-every wants a whole number of frames from 1: " + raw.frame_every);
        o.frame_every = n;
    }
    const struct {
        const char* name;
        const std::string& text;
        uint64_t min, max;
        int& out;
    } counts[] = {{"--video-scale", raw.video_scale, 1, VIDEO_MAX_SCALE, o.video_scale},
                  {"--scale", raw.scale, 1, 16, o.scale},
                  {"--volume", raw.volume, 0, 100, o.volume}};
    for (const auto& c : counts) {
        if (!app.count(c.name)) continue;
        if (!parse_count(c.text, c.min, c.max, n)) {
            return bad(std::string(c.name) + " wants a whole number from " + std::to_string(c.min) +
                       " to " + std::to_string(c.max) + ": " + c.text);
        }
        c.out = static_cast<int>(n);
    }
    if (app.count("--video-fps") && !parse_count(raw.video_fps, 1, 240, o.video_fps))
        return bad("--video-fps wants a whole number of frames a second from 1 to 240: " +
                   raw.video_fps);
    unsigned free_kb = 600;
    if (app.count("--free-memory")) {
        if (!parse_count(raw.free_kb, 0, MAX_FREE_MEMORY_KB, n)) {
            return bad("--free-memory wants KB from 0 to " + std::to_string(MAX_FREE_MEMORY_KB) +
                       ": " + raw.free_kb);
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
    const MachineProfile* profile = machine_profile_named(raw.machine.c_str());
    if (!profile) {
        return bad("--machine: no machine called '" + raw.machine +
                   "'; the machines are at6, at8, at286, 386sx, 386dx, 486 and instant");
    }
    o.machine.profile = static_cast<MachineProfileId>(profile - MACHINE_PROFILES);
    if (raw.rtc_opt->count()) {
        if (!parse_civil_time(rtc, o.machine.rtc))
            return bad("--rtc wants \"YYYY-MM-DD HH:MM:SS\" from 1980 to 2099: \"" + rtc + "\"");
    } else {
        o.machine.rtc = host_local_time();
    }
    if (raw.frame_at_opt->count()) {
        for (const std::string& f : split(frame_at, ',')) {
            if (!parse_count(f, 0, UINT64_MAX / 2, n))
                return bad("--frame-at: not a frame number: \"" + f + "\"");
            o.frame_at.push_back(n);
        }
    }
    if ((raw.frame_at_opt->count() || raw.frame_every_opt->count()) && !raw.frames->count()) {
        return bad(std::string(raw.frame_at_opt->count() ? "--frame-at" : "--frame-every") +
                   " chooses frames for --frames, which is not given");
    }
    if (o.have_keys) {
        std::string err;
        if (o.keys.rfind("@", 0) == 0) {
            const std::string file = o.keys.substr(1);
            std::ifstream in(file, std::ios::binary);
            std::error_code ec;
            if (file.empty() || std::filesystem::is_directory(file, ec) || !in)
                return bad("--keys @FILE: cannot read the key script " + file);
            o.keys.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (!parse_key_script(o.keys, o.key_script, err)) return bad(file + ": " + err);
        } else if (!parse_key_script(o.keys, o.key_script, err)) {
            return bad(err);
        }
    }
    // every output's folder, before anything is written
    std::string err;
    const std::pair<CLI::Option*, const std::string*> files[] = {{raw.report, &o.report_file},
                                                                 {raw.trace, &o.trace_io_file},
                                                                 {raw.wav, &o.wav_file},
                                                                 {raw.video, &o.video_file},
                                                                 {raw.record, &o.record_keys_file}};
    for (const auto& [opt, path] : files) {
        if (opt->count() && !output_check_path(opt->get_name(), *path, err)) return bad(err);
    }
    if (std::string why =
            outputs_overlap(raw.frames->count() ? o.frames_dir : "", files, o.data_dir);
        !why.empty())
        return bad(why);
    if (raw.video->count() && !video_extension_known(o.video_file)) {
        return bad("--video: " + o.video_file + " does not end in " + VIDEO_EXTENSIONS_TEXT +
                   ", the kinds of video it writes");
    }
    if (raw.video->count() && find_ffmpeg().empty()) {
        return bad("cannot write the video " + o.video_file +
                   ": ffmpeg is not installed (on Debian: apt-get install -y ffmpeg)");
    }
    // the data folder's own texts, refused as the build refuses them
    if (const std::vector<std::string> text_errors = data_dir_texts(o.data_dir, o.texts);
        !text_errors.empty()) {
        for (const std::string& e : text_errors)
            std::fprintf(stderr, "quillfern: %s\n", one_line(e).c_str());
        return 2;
    }
    // last, as it makes the folder when it is missing
    if (raw.frames->count() && !output_check_folder("--frames", o.frames_dir, err)) return bad(err);
    return -1;
}
