// The command line: every value checked before the machine powers on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/options/options.h"
#include "support/shell.h"

namespace fs = std::filesystem;

namespace {

// parse_options on "quillfern ARGS..."; -1 when the run may go on.
int parse(std::vector<std::string> args, Options& o) {
    args.insert(args.begin(), "quillfern");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return parse_options(static_cast<int>(argv.size()), argv.data(), o);
}

int parse(const std::vector<std::string>& args) {
    Options o;
    return parse(args, o);
}

struct OptionCase {
    std::vector<std::string> args;
    bool accepted;
};

TEST(Options, EveryValueIsChecked) {
    const std::string dir = fs::temp_directory_path() / ("qf_options_" + std::to_string(getpid()));
    const OptionCase cases[] = {
        {{}, true},
        // virtual seconds: plain decimals up to the clock's range
        {{"--max-seconds", "90"}, true},
        {{"--max-seconds", "0.5"}, true},
        {{"--max-seconds", "0"}, true},
        {{"--max-seconds", "10000000"}, true},
        {{"--max-seconds", "18446745"}, false}, // past 2^64 picoseconds
        {{"--max-seconds", "10000000.1"}, false},
        {{"--max-seconds", "1e30"}, false},
        {{"--max-seconds", "inf"}, false},
        {{"--max-seconds", "nan"}, false},
        {{"--max-seconds", "-5"}, false},
        {{"--max-seconds", "5s"}, false},
        {{"--max-seconds", " 5"}, false},
        {{"--max-seconds", "0x10"}, false},
        {{"--max-seconds", "."}, false},
        {{"--max-seconds", ""}, false},
        // the card
        {{"--sb", "220,7"}, true},
        {{"--sb", "240,10"}, true},
        {{"--sb", "220,7x"}, false},
        {{"--sb", "220,+7"}, false},
        {{"--sb", "220,4"}, false},
        {{"--sb", "220,99999999999"}, false},
        {{"--sb", "220"}, false},
        {{"--sb", "2200Z,7"}, false},
        // frames
        {{"--frames", dir, "--frame-at", "1,70,140"}, true},
        {{"--frames", dir, "--frame-at", "-1"}, false},
        {{"--frames", dir, "--frame-at", "1,,2"}, false},
        {{"--frames", dir, "--frame-at", "18446744073709551615"}, false},
        {{"--frame-at", "3"}, false},
        {{"--frames", dir, "--frame-every", "7"}, true},
        {{"--frames", dir, "--frame-every", "0"}, false},
        {{"--frames", dir, "--frame-every", "-1"}, false},
        {{"--frame-every", "7"}, false},
        // counts with their ranges
        {{"--free-memory", "608"}, true},
        {{"--free-memory", "609"}, false},
        {{"--free-memory", "0"}, true},
        {{"--free-memory", "620"}, false},
        {{"--free-memory", "0x10"}, false},
        {{"--free-memory", "600k"}, false},
        {{"--video-scale", "8"}, true},
        {{"--video-scale", "9"}, false},
        {{"--video-scale", "2x"}, false},
        {{"--scale", "4"}, true},
        {{"--scale", "17"}, false},
        {{"--scale", "0x4"}, false},
        {{"--volume", "0"}, true},
        {{"--volume", "101"}, false},
        {{"--volume", "-1"}, false},
        {{"--linger", "0.5"}, true},
        {{"--linger", "inf"}, false},
        {{"--linger", "-1"}, false},
        {{"--linger", "nan"}, false},
        // the clock
        {{"--rtc", "1994-12-24 18:00:00"}, true},
        {{"--rtc", ""}, false},
        {{"--rtc", "1994-02-30 18:00:00"}, false},
        {{"--rtc", "1994-12-24 18:00:00x"}, false},
        // the key script, checked here rather than after power-on
        {{"--keys", "0.1:esc 2.5:y"}, true},
        {{"--keys", "0x1:esc"}, false},
        {{"--keys", "1e1:esc"}, false},
        {{"--keys", "inf:esc"}, false},
        {{"--keys", "-1:esc"}, false},
        {{"--keys", "10000001:esc"}, false},
        {{"--keys", "1:nokey"}, false},
        {{"--keys", "0.1:ESC 1:Enter 2:SPACE"}, true}, // key names in any case
        // outputs: the folder must exist and take a new file
        {{"--report", dir + "/r.json"}, true},
        {{"--report", "/nonexistent/r.json"}, false},
        {{"--wav", "/nonexistent/x.wav"}, false},
        {{"--trace-io", "/nonexistent/t.txt"}, false},
        {{"--report", dir}, false}, // a folder
        {{"--wav", ""}, false},
        {{"--wav", "/dev/null"}, true}, // a device is written in place
        {{"--frames", "/dev/null/frames"}, false},
    };
    fs::create_directories(dir);
    for (const OptionCase& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += "[" + a + "] ";
        EXPECT_EQ(parse(c.args), c.accepted ? -1 : 2) << line;
    }
    EXPECT_FALSE(fs::exists(dir + "/r.json")) << "checking a path writes nothing under its name";
    EXPECT_TRUE(fs::is_empty(dir)) << "the probe of a folder leaves nothing behind";
    fs::remove_all(dir);
}

// Every bad option is one line in the program's words, naming the option (and for one it
// does not know, the one most likely meant) and where the options are told; status 2.
TEST(Options, BadOptionsAreOneLineThatNamesTheOption) {
    const struct {
        const char* args;
        const char* says; // standard error, whole
    } cases[] = {
        // options it does not know, with the nearest: a slip, another case, a beginning
        {"--hepl", "unknown option --hepl (did you mean --help?)"},
        {"--vidoe x.mp4", "unknown option --vidoe (did you mean --video?)"},
        {"-v", "unknown option -v (did you mean -V?)"},
        {"--HEADLESS", "unknown option --HEADLESS (did you mean --headless?)"},
        {"--head", "unknown option --head (did you mean --headless?)"},
        {"--frame-e 2", "unknown option --frame-e (did you mean --frame-every?)"},
        {"--fr 2", "unknown option --fr"}, // too short to say which
        {"--bogus=3", "unknown option --bogus"},
        {"-x", "unknown option -x"},
        {"report.json", "unexpected argument report.json: quillfern takes options only"},
        // a value missing: at the end, or another option where it should be
        {"--scale", "--scale needs a value: --scale N"},
        {"--data --headless", "--data needs a value: --data DIR"},
        {"--rtc --no-sb", "--rtc needs a value: --rtc \"YYYY-MM-DD HH:MM:SS\""},
        // given twice
        {"--machine 486 --machine at286", "--machine is given more than once"},
        {"--scale 2 --scale=3", "--scale is given more than once"},
        // values, checked by the program itself, end the same way
        {"--scale 0", "--scale wants a whole number from 1 to 16: 0"},
        {"--keys 0.1:F1", "key script item \"0.1:F1\": unknown key \"F1\""},
        {"--data /nonexistent", "--data: no such folder: /nonexistent"},
    };
    for (const auto& c : cases) {
        const ShellResult r =
            run_shell(std::string(QF_BINARY) + " --headless " + c.args + " 2>&1 >/dev/null");
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.out, "quillfern: " + std::string(c.says) + "; see quillfern --help\n")
            << c.args;
    }
    // the short help and version
    for (const char* args : {"-h", "--help", "-V", "--version"}) {
        const ShellResult r = run_shell(std::string(QF_BINARY) + " " + args + " 2>&1");
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_EQ(
            r.out.rfind(args[1] == 'h' || args[2] == 'h' ? "Usage: quillfern" : "quillfern ", 0),
            0u)
            << args << ": " << r.out;
    }
}

TEST(Options, ValuesAsGiven) {
    Options o;
    ASSERT_EQ(parse({"--max-seconds", "2.25", "--sb", "2a0,10", "--free-memory", "512"}, o), -1);
    EXPECT_EQ(o.max_seconds, 2.25);
    EXPECT_EQ(o.machine.sb_port, 0x2A0);
    EXPECT_EQ(o.machine.sb_irq, 10);
    EXPECT_EQ(o.machine.free_memory_kb, 512u);
}

} // namespace
