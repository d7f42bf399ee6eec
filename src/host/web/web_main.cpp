// The web front end: the machine in WebAssembly under Asyncify, driven by the page
// (web/quillfern.js).
//
// The show is a blocking program, so the machine runs on the wasm stack from qf_start
// until the show ends, through the machine's part of the session (host/session/session.h:
// power-on, the slices, DOS's prompt; the page writes no files). Its steps (each frame,
// and each slice of the host timer, every 10 ms of virtual time) compare virtual time with
// the target the page last set; once the
// target is reached they hand the page the newest frame and the sound up to now, and
// wait in qf_js_yield, an asynchronous import: Asyncify unwinds the stack to the
// browser, and the page resumes the machine at its next animation frame with a new
// target (paced by the audio clock while sound plays, else by the wall clock). So the
// page in effect calls "run until T" once per animation frame.
//
// Keys from the page go to the keyboard at the virtual time at which the machine
// resumes, a release no sooner than 150 ms after its press (host_key_byte); each byte is
// logged with the time at which it goes, so a native run can replay exactly the same
// bytes at exactly the same times. When the show has ended, DOS's prompt stays on the
// page until the page powers the machine off (a key the show reads, or a click on the
// picture, which starts a new run).
//
// The data files are the ones the page could fetch; a file it could not is missing from
// the DOS directory, and the show says so as it does on the native front ends. The
// folder's own texts (scroll.txt, dialogue.txt), when the page could fetch them, are
// checked with the build's rules and replace the built-in ones.
#include <emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/text_rules.h"
#include "host/session/session.h"
#include "host/web/web_sound.h"
#include "pc/front_end.h"
#include "pc/key_script.h"

// The page's side (web/quillfern.js). Module.qfFrame gets each new frame as RGBA with its
// number and the virtual time at which it completed. Module.qfYield gets the virtual
// time, the sound since the last call and the index of its first sample in the stream;
// it returns the next target in virtual microseconds, or a negative number to power the
// machine off.
EM_JS(void, qf_js_frame,
      (const uint8_t* rgba, int width, int height, double frame, double frame_us), {
          Module.qfFrame(HEAPU8.slice(rgba, rgba + width * height * 4), width, height, frame,
                         frame_us);
      });
EM_ASYNC_JS(double, qf_js_yield,
            (double now_us, const float* audio, int audio_n, double audio_first), {
                const sound = HEAPF32.slice(audio >> 2, (audio >> 2) + audio_n);
                return await Module.qfYield(now_us, sound, audio_first);
            });
EM_JS(int, qf_js_next_key, (), { return Module.qfNextKey(); });
EM_JS(void, qf_js_at_prompt, (), { Module.qfAtPrompt(); });
EM_JS(void, qf_js_console, (const char* text), { Module.qfConsole(UTF8ToString(text)); });

namespace {

struct Web {
    std::map<std::string, std::vector<uint8_t>> files; // the data directory
    CivilTime rtc = {1994, 12, 24, 18, 0, 0};
    MachinePtr m;
    Time target = 0;
    std::unique_ptr<WebSound> sound;
    double audio_index = 0; // index in the core stream of the next sample handed over
    std::vector<float> core, out;
    std::vector<uint8_t> rgba;
    uint64_t rgba_frame = UINT64_MAX; // the last frame handed to the page
    std::string key_log;              // "time_ps byte" lines
    HostKeys keys;
    Options options{}; // none of the command line's: no key script, no time limit, the
                       // prompt until the page powers the machine off; the folder's texts
    std::string text_errors;
    FrontEnd fe;
    SessionRun run;
    RunResult result;
};

Web g;

void hand_over(Machine& m) {
    g.core.clear();
    g.out.clear();
    machine_audio_take(m, g.core);
    g.sound->process(g.core.data(), g.core.size(), g.out);
    double first = g.audio_index;
    g.audio_index += static_cast<double>(g.out.size());
    double t = qf_js_yield(static_cast<double>(machine_now(m)) / PS_PER_US, g.out.data(),
                           static_cast<int>(g.out.size()), first);
    if (t < 0) throw PowerOff{0, "the page stopped the machine"};
    g.target = static_cast<Time>(t) * PS_PER_US;
    for (int b; (b = qf_js_next_key()) >= 0;) {
        bool prefix = g.keys.e0;
        Time at = host_key_byte(g.keys, m, static_cast<uint8_t>(b));
        if (b == 0xE0) continue; // logged with the byte it prefixes, at that byte's time
        if (prefix) g.key_log += std::to_string(at) + " 224\n";
        g.key_log += std::to_string(at) + " " + std::to_string(b) + "\n";
    }
}

void maybe_yield(Machine& m) {
    while (machine_now(m) >= g.target) hand_over(m);
}

void on_frame(void*, Machine& m) {
    const VgaFrame& f = machine_last_frame(m);
    if (f.number != g.rgba_frame && !f.pixels.empty()) {
        g.rgba.resize(f.pixels.size() * 4);
        for (size_t i = 0; i < f.pixels.size(); i++) {
            uint32_t p = f.pixels[i];
            g.rgba[4 * i] = static_cast<uint8_t>(p >> 16);
            g.rgba[4 * i + 1] = static_cast<uint8_t>(p >> 8);
            g.rgba[4 * i + 2] = static_cast<uint8_t>(p);
            g.rgba[4 * i + 3] = 255;
        }
        g.rgba_frame = f.number;
        qf_js_frame(g.rgba.data(), f.width, f.height, static_cast<double>(f.number),
                    static_cast<double>(machine_now(m)) / PS_PER_US);
    }
    maybe_yield(m);
}

void on_slice(void*, Machine& m) {
    maybe_yield(m);
}

void on_console(void*, const std::string& s) {
    qf_js_console(s.c_str());
}

void on_prompt(void*, Machine&) {
    qf_js_at_prompt();
}

const FrontEndCalls WEB_CALLS = {on_frame, on_slice, on_console, on_prompt};

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void* qf_alloc(int n) {
    return std::malloc(static_cast<size_t>(n));
}
EMSCRIPTEN_KEEPALIVE void qf_free(void* p) {
    std::free(p);
}

// A file of the data directory (the name as DOS asks for it, e.g. "QUILLF.000").
EMSCRIPTEN_KEEPALIVE void qf_add_file(const char* name, const uint8_t* data, int n) {
    std::string key(name);
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    g.files[key].assign(data, data + n);
}

// A text of the data folder, "scroll.txt" or "dialogue.txt" (UTF-8): read with the
// build's rules into the texts of the next runs. Returns "" or the lines that break a
// rule, as the build and the native program name them.
EMSCRIPTEN_KEEPALIVE const char* qf_add_text(const char* name, const char* text, int n) {
    const std::string file(name), content(text, static_cast<size_t>(n));
    std::vector<std::string> errors;
    if (file == SCROLL_TEXT_FILE) {
        std::string scroll = scroll_text_of(file, content, errors);
        if (errors.empty()) g.options.texts.scroll = std::move(scroll);
    } else if (file == DIALOGUE_TEXT_FILE) {
        std::vector<std::string> lines = dialogue_lines_of(file, content, errors);
        if (errors.empty()) g.options.texts.dialogue = std::move(lines);
    }
    g.text_errors.clear();
    for (const std::string& e : errors) g.text_errors += e + "\n";
    return g.text_errors.c_str();
}

EMSCRIPTEN_KEEPALIVE void qf_set_rtc(int year, int month, int day, int hour, int minute,
                                     int second) {
    g.rtc = {year, month, day, hour, minute, second};
}

// The make code (bits 0-7) and whether it needs shift (bit 8) for a character; 0: none.
EMSCRIPTEN_KEEPALIVE int qf_key_for_char(int c) {
    KeyStroke k;
    if (c <= 0 || c >= 0x7F || !key_from_char(static_cast<char>(c), k)) return 0;
    return k.scancode | (k.shift ? 0x100 : 0);
}

EMSCRIPTEN_KEEPALIVE const char* qf_key_log() {
    return g.key_log.c_str();
}
EMSCRIPTEN_KEEPALIVE double qf_audio_rate() {
    return AUDIO_RATE;
}
EMSCRIPTEN_KEEPALIVE int qf_sound_delay() {
    return WEB_SOUND_DELAY;
}
// Whether the show ended on its own (then DOS's prompt followed), for the page's last words.
EMSCRIPTEN_KEEPALIVE int qf_program_ended() {
    return g.result.program_ended ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE const char* qf_result_reason() {
    return g.result.reason.c_str();
}

// Powers the machine on and runs the show to its end (asynchronously for the page);
// returns the exit status.
EMSCRIPTEN_KEEPALIVE int qf_start() {
    MachineConfig config;
    config.rtc = g.rtc;
    config.read_file = machine_memory_files(&g.files);
    g.m = machine_new();
    g.sound = std::make_unique<WebSound>(AUDIO_RATE);
    g.audio_index = 0;
    g.rgba_frame = UINT64_MAX;
    g.key_log.clear();
    g.keys = HostKeys{};
    g.target = 0;
    g.fe = FrontEnd{&WEB_CALLS, nullptr};
    session_power_on(g.run, *g.m, config, g.options, g.fe);
    g.result = session_run_show(g.run, *g.m).run;
    return g.result.status;
}

} // extern "C"
