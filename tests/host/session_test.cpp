// The session: how a run ends for each kind of front end, the slices, which frames are
// rendered, where the sound goes, and the keys typed on a terminal. The show runs on a
// data folder without its files: the dialogue still comes up, and ESC ends the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/session/session.h"
#include "host/session/tty.h"
#include "pc/key_script.h"
#include "pc/machine.h"

namespace fs = std::filesystem;

namespace {

struct EmptyFolder {
    fs::path dir = fs::temp_directory_path() / ("qf_session_" + std::to_string(getpid()));
    EmptyFolder() {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~EmptyFolder() { fs::remove_all(dir); }
};

// What a front end of the test's own was told.
struct Seen {
    int slices = 0, prompts = 0;
    std::vector<uint64_t> rendered; // frames whose picture was new when they came
    std::string console;
    bool hears = false;
    size_t sound_calls = 0, samples = 0;
};

void seen_frame(void* ctx, Machine& m) {
    if (machine_last_frame(m).number == machine_frame_count(m))
        static_cast<Seen*>(ctx)->rendered.push_back(machine_frame_count(m));
}
void seen_slice(void* ctx, Machine&) {
    static_cast<Seen*>(ctx)->slices++;
}
void seen_console(void* ctx, const std::string& s) {
    static_cast<Seen*>(ctx)->console += s;
}
void seen_prompt(void* ctx, Machine&) {
    static_cast<Seen*>(ctx)->prompts++;
}
void seen_sound(void* ctx, const std::vector<int16_t>& pcm) {
    auto& seen = *static_cast<Seen*>(ctx);
    seen.sound_calls++;
    seen.samples += pcm.size();
}
bool seen_hears(void* ctx) {
    return static_cast<Seen*>(ctx)->hears;
}
const FrontEndCalls SEEN = {seen_frame,  seen_slice, seen_console,
                            seen_prompt, seen_sound, seen_hears};

double seconds(Time t) {
    return static_cast<double>(t) / PS_PER_SECOND;
}

Options options_for(const EmptyFolder& f, const std::string& keys) {
    Options o;
    o.data_dir = f.dir.string();
    std::string err;
    EXPECT_TRUE(parse_key_script(keys, o.key_script, err)) << err;
    o.have_keys = true; // as --keys gives it, an empty one too
    return o;
}

// The machine's part alone, as the web page runs it.
TEST(Session, HowARunEndsForEachKindOfFrontEnd) {
    EmptyFolder folder;
    struct Case {
        const char* what;
        const char* keys;
        double max_seconds, linger;             // the options' (< 0: not given)
        bool script_keys;                       // the front end's
        double default_seconds, default_linger; // the front end's
        bool names_seconds;
        bool ended;
        int status;
        const char* reason;        // the run's, when the program did not end
        const char* prompt_reason; // DOS's prompt's, when it did
        double off_at;             // virtual seconds at power-off
        bool after_the_end;        // off_at counts from the program's end
    } cases[] = {
        {"ESC, then the prompt for --linger", "0.1:esc", -1, 0.5, true, -1, 2, false, true, 0, "",
         "", 0.5, true},
        {"the front end's own linger", "0.1:esc", -1, -1, true, -1, 0.2, false, true, 0, "", "",
         0.2, true},
        {"a prompt kept until the time limit", "0.1:esc", 0.3, -1, false, -1, -1, false, true, 0,
         "", "powered off at the time limit", 0.3, false},
        {"the key script runs out", "", -1, -1, true, -1, -1, false, false, SCRIPT_EXHAUSTED_STATUS,
         "the show waits for a key and the key script (--keys) has run out", "", 0, false},
        {"keys from elsewhere: the time limit", "", 0.25, -1, false, -1, -1, false, false, 0,
         "powered off at the time limit", "", 0.25, false},
        {"the front end's own time limit, named", "", -1, -1, false, 0.25, -1, true, false, 0,
         "powered off at the time limit of 0.25 virtual seconds", "", 0.25, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Options o = options_for(folder, c.keys);
        o.max_seconds = c.max_seconds;
        o.linger = c.linger;
        Seen seen;
        FrontEnd fe{&SEEN, &seen};
        fe.script_keys = c.script_keys;
        fe.default_seconds = c.default_seconds;
        fe.linger = c.default_linger;
        fe.limit_names_seconds = c.names_seconds;
        MachineConfig config;
        config.read_file = [](const std::string&, std::vector<uint8_t>&) { return false; };
        MachinePtr m = machine_new();
        SessionRun run;
        session_power_on(run, *m, config, o, fe);
        SessionEnd end = session_run_show(run, *m);
        EXPECT_EQ(end.run.program_ended, c.ended);
        EXPECT_EQ(end.run.status, c.status);
        if (!c.ended) {
            EXPECT_EQ(end.run.reason, c.reason);
        }
        EXPECT_EQ(end.prompt.reason, c.prompt_reason);
        EXPECT_EQ(seen.prompts, c.ended ? 1 : 0);
        double off_at = c.off_at + (c.after_the_end ? seconds(end.run.ended_at) : 0);
        EXPECT_NEAR(seconds(machine_now(*m)), off_at, 0.002);
        if (c.after_the_end) {
            EXPECT_NEAR(seconds(end.run.ended_at), 0.1, 0.05);
        }
        EXPECT_NE(seen.console.find("Specify your sound hardware:"), std::string::npos);
    }
}

// Without slices the host timer comes once, at the time limit.
TEST(Session, SlicesComeEveryTenMillisecondsWhenAskedFor) {
    EmptyFolder folder;
    for (bool slices : {true, false}) {
        SCOPED_TRACE(slices ? "slices" : "none");
        Options o = options_for(folder, "");
        o.max_seconds = 0.5;
        Seen seen;
        FrontEnd fe{&SEEN, &seen};
        fe.slices = slices;
        MachineConfig config;
        config.read_file = [](const std::string&, std::vector<uint8_t>&) { return false; };
        MachinePtr m = machine_new();
        SessionRun run;
        session_power_on(run, *m, config, o, fe);
        SessionEnd end = session_run_show(run, *m);
        EXPECT_EQ(end.run.reason, "powered off at the time limit"); // the limit holds either way
        EXPECT_EQ(seen.slices, slices ? 50 : 1);
    }
}

// A run with its outputs: a front end that shows no frame has only those the files take
// rendered (the headless runner, the terminal writing into a pipe), one that shows them
// every frame.
TEST(Session, RendersTheFramesTheFrontEndShowsAndTheFilesTake) {
    EmptyFolder folder;
    const fs::path frames = folder.dir / "frames";
    fs::create_directories(frames);
    for (bool shows : {false, true}) {
        SCOPED_TRACE(shows ? "shows every frame" : "shows none");
        Options o = options_for(folder, "");
        o.max_seconds = 0.5;
        o.frames_dir = frames.string();
        o.frame_at = {20, 30};
        Seen seen;
        FrontEnd fe{&SEEN, &seen};
        fe.shows_frames = shows;
        Session s;
        ASSERT_EQ(session_open(s, o), -1);
        session_run(s, fe);
        EXPECT_EQ(session_close(s), 0);
        if (shows) {
            EXPECT_EQ(seen.rendered.size(), machine_frame_count(*s.m));
        } else {
            // frame 1 is under way at power-on, when rendering is on
            EXPECT_EQ(seen.rendered, (std::vector<uint64_t>{1, 20, 30}));
        }
        EXPECT_TRUE(fs::exists(frames / "frame-000020.png"));
        EXPECT_TRUE(fs::exists(frames / "frame-000030.png"));
        fs::remove_all(frames);
        fs::create_directories(frames);
    }
}

// The front end gets the sound while it hears, all of it by the end (a second, and what
// the chain held back for its delay); handed on at each frame and slice, or in batches.
TEST(Session, TheSoundGoesToTheFrontEndWhileItHears) {
    EmptyFolder folder;
    struct Case {
        bool hears;
        Time every;
        size_t most_calls, least_calls;
    } cases[] = {
        {true, 0, 200, 100},           // 1 s: 70 frames and 100 slices
        {true, 250 * PS_PER_MS, 6, 4}, // four batches and the last of it
        {false, 0, 0, 0},              // nobody listens
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hears) + " every " + std::to_string(seconds(c.every)));
        Options o = options_for(folder, "");
        o.max_seconds = 1;
        Seen seen;
        seen.hears = c.hears;
        FrontEnd fe{&SEEN, &seen};
        fe.sound_every = c.every;
        Session s;
        ASSERT_EQ(session_open(s, o), -1);
        session_run(s, fe);
        EXPECT_EQ(session_close(s), 0);
        EXPECT_LE(seen.sound_calls, c.most_calls);
        EXPECT_GE(seen.sound_calls, c.least_calls);
        if (c.hears) {
            EXPECT_GE(seen.samples, static_cast<size_t>(HOST_AUDIO_RATE));
            EXPECT_LE(seen.samples, static_cast<size_t>(HOST_AUDIO_RATE + 256));
        } else {
            EXPECT_EQ(seen.samples, 0u);
        }
    }
}

// Characters typed on a terminal become presses now and releases KEY_HOLD later; the
// terminal's own sequences for arrows and function keys are passed over when asked.
TEST(Session, KeysTypedOnATerminal) {
    struct Case {
        const char* typed;
        bool sequences_skipped;
        std::vector<uint8_t> pressed; // make codes sent now
    } cases[] = {
        {"4y", true, {0x05, 0x15}},
        {"\x1b", true, {0x01}},                      // ESC alone
        {"\x7f\x08", true, {0x0E, 0x0E}},            // DEL and BS: backspace
        {"\x1b[A4", true, {0x05}},                   // an arrow, then 4
        {"\x1b[15~y", true, {0x15}},                 // F5, then y
        {"\x1bOPy", true, {0x15}},                   // F1 as ESC O P, then y
        {"\x1b[A", false, {0x01, 0x1A, 0x2A, 0x1E}}, // typed as ESC [ and A (with shift)
        {"\x01", true, {}},                          // no key of the show
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.typed)));
        MachinePtr m = machine_new();
        machine_power_on(*m, MachineConfig{}, HostHooks{});
        terminal_type_keys(*m, c.typed, c.sequences_skipped);
        std::vector<uint8_t> sent(m->keyboard.queue.begin(), m->keyboard.queue.end());
        std::vector<uint8_t> makes, releases;
        for (uint8_t b : sent)
            if (!(b & 0x80)) makes.push_back(b);
        EXPECT_EQ(makes, c.pressed);
        for (const ScheduledKey& k : m->key_schedule) {
            EXPECT_EQ(k.at, KEY_HOLD);
            releases.push_back(k.byte);
        }
        EXPECT_EQ(releases.size(), sent.size()) << "one release for every press";
    }
}

} // namespace
