// The terminal front end as a person meets it in tmux, started from an interactive shell
// with job control: Ctrl+Z, fg, Ctrl+C and Ctrl+Q in several orders leave the terminal as
// it was found (stty -g), a terminal without colours gets the text only, one smaller than
// the text page gets it scaled; without a terminal to draw on the show runs headless.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class TerminalKeys : public ::testing::Test {
  protected:
    void TearDown() override {
        tmux("kill-server");
        fs::remove_all(dir_);
    }
    // bash in a pane of cols x rows, with TERM as given; the show typed at its prompt, so
    // that the shell's job is the program itself, with `extra` options (no single quotes).
    // With through_sh, the job is an sh that runs the program (as `make run` is a make):
    // the shell then sees the job stop as soon as sh stops, before the program has.
    void start(int cols, int rows, const std::string& term, bool through_sh = false,
               const std::string& extra = "") {
        dir_ = fs::temp_directory_path() / ("qf_tk_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // a server of its own each time: one just killed may still hold the last socket
        static int starts = 0;
        sock_ = "qftk" + std::to_string(getpid()) + "_" + std::to_string(starts++);
        tmux("new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
             " -s qf 'PS1=\"$ \" bash --norc -i'");
        // the shell's prompt first: keys typed before it may be lost on a loaded machine
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             screen().find("$") == std::string::npos && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(50ms);
        std::string show = std::string("env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy "
                                       "TERM=") +
                           term + " " + QF_BINARY + " --data " + QF_DATA_DIR +
                           (extra.empty() ? "" : " " + extra);
        if (through_sh) show = "sh -c \"" + show + "; exit \\$?\"";
        std::string line = "stty -g > " + dir_.string() + "/before; " + show;
        tmux("send-keys -t qf '" + line + "' Enter");
    }
    int tmux(const std::string& args) {
        return run_shell("tmux -L " + sock_ + " " + args + " >/dev/null 2>&1").status;
    }
    std::string screen() { return run_shell("tmux -L " + sock_ + " capture-pane -p -t qf").out; }
    bool shows(const std::string& text, std::chrono::milliseconds within) {
        auto until = std::chrono::steady_clock::now() + within;
        do {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }
    size_t blocks() {
        std::string s = screen();
        size_t n = 0;
        for (size_t at = 0; (at = s.find("\xe2\x96", at)) != std::string::npos; at += 2) n++;
        return n;
    }
    // The program gone from the terminal's foreground, then its status and the terminal's
    // modes as the shell has them (in files status and after).
    bool drawn_within(std::chrono::milliseconds within) {
        auto until = std::chrono::steady_clock::now() + within;
        do {
            if (blocks() > 50) return true;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }
    // The program gone from the terminal's foreground, then its status and the terminal's
    // modes as the shell has them (in files status and after).
    bool ended(std::chrono::milliseconds within) {
        auto until = std::chrono::steady_clock::now() + within;
        bool asked = false;
        while (std::chrono::steady_clock::now() < until) {
            if (!asked && foreground_command() == "bash\n") {
                tmux("send-keys -t qf 'echo $? > " + dir_.string() + "/status; stty -g > " +
                     dir_.string() + "/after' Enter");
                asked = true;
            }
            if (fs::exists(dir_ / "after") && fs::file_size(dir_ / "after") > 0) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // The program itself stopped (not only the job's first process), as ps shows it.
    bool stopped_within(std::chrono::milliseconds within) {
        std::string tty =
            run_shell("tmux -L " + sock_ + " display -p -t qf '#{pane_tty}' | tr -d '\\n'").out;
        auto until = std::chrono::steady_clock::now() + within;
        do {
            if (!run_shell("ps -o stat=,comm= -t " + tty +
                           " | awk '$1 ~ /^T/ && $2 == \"quillfern\"'")
                     .out.empty())
                return true;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }
    std::string foreground_command() {
        return run_shell("tmux -L " + sock_ + " display -p -t qf '#{pane_current_command}'").out;
    }
    fs::path dir_;
    std::string sock_;
};

// How long a screen may take to show what it must: generous, as a loaded machine (two
// cores running the tests side by side) takes seconds where an idle one takes tenths.
constexpr auto PATIENCE = std::chrono::seconds(20);

TEST_F(TerminalKeys, StopsResumesAndEndingsLeaveTheTerminalAsFound) {
    const struct {
        // "fg" is typed to the shell after the stop, and the show must be drawn again;
        // "pictures" waits until the show draws pictures
        std::vector<const char*> keys;
        const char* status;
        const char* says;
        bool through_sh = false;
    } cases[] = {
        {{"C-z", "fg", "C-c"}, "130\n", "interrupted by SIGINT"},
        {{"C-z", "fg", "C-z", "fg", "C-q"}, "0\n", "Ctrl+Q ended the run"},
        {{"4", "y", "pictures", "C-z", "fg", "C-c"}, "130\n", "interrupted by SIGINT"},
        {{"C-z", "fg", "C-z", "fg", "C-c"}, "130\n", "interrupted by SIGINT", true},
        {{"C-c"}, "130\n", "interrupted by SIGINT"},
        {{"C-q"}, "0\n", "Ctrl+Q ended the run"},
    };
    for (const auto& c : cases) {
        std::string trace = c.through_sh ? "through sh:" : "keys:";
        for (const char* k : c.keys) trace += std::string(" ") + k;
        SCOPED_TRACE(trace);
        start(120, 40, "xterm-256color", c.through_sh);
        ASSERT_TRUE(shows("Specify your sound hardware:", PATIENCE)) << screen();
        bool pictures = false;
        for (const char* k : c.keys) {
            std::string key = k;
            if (key == "fg") {
                // (through sh, the shell may say so while the program still puts the
                // terminal back, which then hides the shell's line)
                if (c.through_sh)
                    ASSERT_TRUE(stopped_within(PATIENCE)) << screen();
                else
                    ASSERT_TRUE(shows("Stopped", PATIENCE)) << screen();
                tmux("send-keys -t qf clear Enter fg Enter");
                // drawn again after fg
                if (pictures)
                    EXPECT_TRUE(drawn_within(PATIENCE)) << screen();
                else
                    EXPECT_TRUE(shows("ESC - Get outta here!", PATIENCE)) << screen();
            } else if (key == "pictures") {
                pictures = true;
                ASSERT_TRUE(drawn_within(PATIENCE)) << screen();
            } else {
                tmux("send-keys -t qf " + key);
            }
            std::this_thread::sleep_for(300ms);
        }
        ASSERT_TRUE(ended(PATIENCE)) << screen();
        EXPECT_EQ(slurp(dir_ / "status"), c.status);
        EXPECT_EQ(slurp(dir_ / "after"), slurp(dir_ / "before"));
        EXPECT_TRUE(shows(c.says, PATIENCE)) << screen();
        EXPECT_EQ(blocks(), 0u) << "no picture left over the shell's screen\n" << screen();
        TearDown();
    }
}

// TERM=dumb has no colours: the console's text as it comes and one line about the
// pictures, never a block character.
TEST_F(TerminalKeys, ATerminalWithoutColoursGetsTheTextOnly) {
    start(120, 40, "dumb");
    ASSERT_TRUE(shows("Specify your sound hardware:", PATIENCE)) << screen();
    tmux("send-keys -t qf 4");
    ASSERT_TRUE(shows("Y/N?", PATIENCE)) << screen();
    tmux("send-keys -t qf y");
    ASSERT_TRUE(shows("quillfern: the pictures need a colour terminal", PATIENCE)) << screen();
    EXPECT_EQ(blocks(), 0u) << screen();
    tmux("send-keys -t qf C-q");
    ASSERT_TRUE(ended(PATIENCE));
    EXPECT_EQ(slurp(dir_ / "status"), "0\n");
    EXPECT_EQ(slurp(dir_ / "after"), slurp(dir_ / "before"));
}

// Left seeks 5 s back and Page Down 30 s on, as in the window: the frames written are those
// of a headless run that replays the keys typed (--record-keys), frame for frame.
TEST_F(TerminalKeys, SeeksGiveTheFramesOfAnUninterruptedRun) {
    const fs::path out = fs::temp_directory_path() / ("qf_tk_seek_" + std::to_string(getpid()));
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string o = out.string();
    start(120, 40, "xterm-256color", false,
          "--rtc \"1994-12-24 18:00:00\" --frame-every 7 --frames " + o + "/live --report " + o +
              "/r.json --record-keys " + o + "/keys.txt");
    ASSERT_TRUE(shows("Specify your sound hardware:", PATIENCE)) << screen();
    tmux("send-keys -t qf 4");
    ASSERT_TRUE(shows("Y/N?", PATIENCE)) << screen();
    tmux("send-keys -t qf y");
    std::this_thread::sleep_for(6s);
    tmux("send-keys -t qf Left");
    std::this_thread::sleep_for(1500ms);
    tmux("send-keys -t qf NPage");
    std::this_thread::sleep_for(1s);
    tmux("send-keys -t qf C-q");
    ASSERT_TRUE(ended(PATIENCE));
    const std::string report = slurp(out / "r.json");
    const size_t at = report.find("\"virtual_seconds\":");
    ASSERT_NE(at, std::string::npos) << report;
    const double seconds = std::stod(report.substr(at + 18));
    EXPECT_GT(seconds, 30) << "Page Down did not seek";
    EXPECT_LT(seconds, 40) << "Left did not seek back";
    char limit[32];
    // a little past the live run's end (the report rounds it): its last frame included
    std::snprintf(limit, sizeof limit, "%.6f", seconds + 0.001);
    ASSERT_EQ(run_shell(std::string(QF_BINARY) + " --headless --data " + QF_DATA_DIR +
                        " --rtc '1994-12-24 18:00:00' --keys @" + o + "/keys.txt --max-seconds " +
                        limit + " --frame-every 7 --frames " + o + "/again >/dev/null 2>&1")
                  .status,
              0);
    int frames = 0;
    for (const auto& e : fs::directory_iterator(out / "live")) {
        ++frames;
        EXPECT_EQ(slurp(e.path()), slurp(out / "again" / e.path().filename()))
            << e.path().filename();
    }
    EXPECT_GT(frames, 50);
    fs::remove_all(out);
}

// A terminal smaller than 80x25 gets the text page as the picture it makes, scaled.
TEST_F(TerminalKeys, ATerminalSmallerThanTheTextPageGetsItScaled) {
    start(60, 20, "xterm-256color");
    bool drawn = false;
    for (int i = 0; i < 60 && !drawn; i++) {
        drawn = blocks() > 50;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(drawn) << screen();
    EXPECT_EQ(screen().find("Get outta"), std::string::npos) << "cut text, not a picture";
    tmux("send-keys -t qf C-q");
    ASSERT_TRUE(ended(PATIENCE));
    EXPECT_EQ(slurp(dir_ / "after"), slurp(dir_ / "before"));
}

// No display and standard output not a terminal: a headless run, said in one line, its
// keys from --keys (here none, and standard input is /dev/null).
TEST(TerminalChoice, WithoutATerminalToDrawOnTheShowRunsHeadless) {
    ShellResult r = run_shell(std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") + QF_BINARY +
                              " --data " + QF_DATA_DIR + " </dev/null 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "quillfern: no display here and standard output is not a terminal: the "
                     "show runs headless\n"
                     "quillfern: the show waits for a key and none can come: no --keys, and "
                     "standard input is /dev/null\n");
}

} // namespace
