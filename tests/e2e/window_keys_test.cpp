// The window's own keys under Xvfb without a window manager, with keys from xdotool:
// Ctrl+Q ends the run as closing the window does, Pause shows in the title, Alt+Enter and
// --fullscreen take the display's size although no window manager does it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/shell.h"

namespace {

#ifdef QF_WINDOW

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path temp(const std::string& name) {
    return fs::temp_directory_path() / ("qf_wk_" + std::to_string(getpid()) + "_" + name);
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class WindowKeys : public ::testing::Test {
  protected:
    // Xvfb on a display from :200 to :799 that no server holds, tried again when another
    // took it first; no window manager runs on it.
    static void SetUpTestSuite() {
        for (int k = 0, n; k < 600; k++) {
            n = 200 + (getpid() + 7 + k) % 600;
            std::error_code ec;
            const std::string s = std::to_string(n);
            if (fs::exists("/tmp/.X11-unix/X" + s, ec) || fs::exists("/tmp/.X" + s + "-lock", ec))
                continue;
            display_ = ":" + s;
            xvfb_ = spawn("exec Xvfb " + display_ +
                          " -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null");
            bool gone = false;
            for (int i = 0; i < 200 && !x("getmouselocation"); i++) {
                if ((gone = waitpid(xvfb_, nullptr, WNOHANG) == xvfb_)) break;
                std::this_thread::sleep_for(50ms);
            }
            if (x("getmouselocation")) return;
            // a server that never answered goes before the next try: left running, it
            // would hold the test's output open long after the test
            if (!gone) {
                kill(xvfb_, SIGTERM);
                wait_for(xvfb_, 5s);
            }
            xvfb_ = -1;
        }
    }
    static void TearDownTestSuite() {
        if (xvfb_ <= 0) return;
        kill(xvfb_, SIGTERM);
        wait_for(xvfb_, 5s);
    }
    static ShellResult xdo(const std::string& args) {
        return run_shell("DISPLAY=" + display_ + " xdotool " + args + " 2>/dev/null");
    }
    static bool x(const std::string& args) { return xdo(args).status == 0; }
    // The show in a window; its standard error into err.
    pid_t show(const std::string& args, const fs::path& err) {
        pid_t p = spawn("DISPLAY=" + display_ + " SDL_AUDIODRIVER=dummy exec " + QF_BINARY +
                        " --data " + QF_DATA_DIR + " --rtc \"1994-12-24 18:00:00\" " + args +
                        " >/dev/null 2>" + err.string());
        for (int i = 0; i < 100; i++) {
            std::string id = xdo("search --sync --onlyvisible --name Quillfern").out;
            if (!id.empty()) {
                id_ = id.substr(0, id.find('\n'));
                if (x("windowfocus --sync " + id_)) break;
            }
            std::this_thread::sleep_for(50ms);
        }
        return p;
    }
    // The window's place and size as the X server has them: "X,Y WxH".
    std::string geometry() {
        std::string g = xdo("getwindowgeometry --shell " + id_).out;
        auto field = [&](const std::string& name) {
            size_t at = g.find(name + "=");
            return at == std::string::npos
                       ? std::string("?")
                       : g.substr(at + name.size() + 1, g.find('\n', at) - at - name.size() - 1);
        };
        return field("X") + "," + field("Y") + " " + field("WIDTH") + "x" + field("HEIGHT");
    }
    std::string title() {
        std::string t = xdo("getwindowname " + id_).out;
        return t.substr(0, t.find('\n'));
    }
    static std::string display_;
    static pid_t xvfb_;
    std::string id_;
};

std::string WindowKeys::display_;
pid_t WindowKeys::xvfb_ = -1;

// Ctrl+Q in the scroller and in the first question: status 0, the report complete, one
// line; the Q reaches no machine (the show would take it as no answer at all).
TEST_F(WindowKeys, CtrlQEndsTheRunWithItsOutputs) {
    for (const char* keys : {"--keys 0.1:4", "--keys \"0.1:4 0.2:y\""}) {
        SCOPED_TRACE(keys);
        fs::path report = temp("quit.json"), err = temp("quit.err");
        pid_t p = show(std::string(keys) + " --report " + report.string(), err);
        std::this_thread::sleep_for(1500ms);
        x("key ctrl+q");
        ASSERT_EQ(wait_for(p, 10s), 0);
        nlohmann::json j = nlohmann::json::parse(slurp(report));
        EXPECT_EQ(j["exit_status"], 0);
        std::string said = slurp(err);
        EXPECT_NE(said.find("quillfern: Ctrl+Q ended the run\n"), std::string::npos) << said;
        fs::remove(report);
        fs::remove(err);
    }
}

// Pause: the title says so while paused, and a line says so at each turn.
TEST_F(WindowKeys, PauseShowsInTheTitleAndResumeIsSaid) {
    fs::path err = temp("pause.err");
    pid_t p = show("--keys 0.1:esc", err);
    EXPECT_EQ(title(), "Quillfern");
    x("key Pause");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(title(), "Quillfern (paused)");
    x("key Pause");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(title(), "Quillfern");
    x("key ctrl+q");
    EXPECT_EQ(wait_for(p, 10s), 0);
    std::string said = slurp(err);
    EXPECT_NE(said.find("quillfern: paused (Pause resumes)\nquillfern: resumed\n"),
              std::string::npos)
        << said;
    fs::remove(err);
}

// Without a window manager the window is moved and sized to the display for full screen,
// and put back where it was: by Alt+Enter, and by --fullscreen from the start.
TEST_F(WindowKeys, FullScreenTakesTheDisplayWithoutAWindowManager) {
    const struct {
        const char* args;
        const char* first; // after the start
        const char* then;  // after Alt+Enter
    } cases[] = {
        {"", "160,152 960x720", "0,0 1280x1024"},
        {"--fullscreen", "0,0 1280x1024", "160,152 960x720"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        fs::path err = temp("full.err");
        pid_t p = show(std::string("--keys 0.1:4 ") + c.args, err);
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(geometry(), c.first);
        x("key alt+Return");
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(geometry(), c.then);
        x("key ctrl+q");
        EXPECT_EQ(wait_for(p, 10s), 0);
        fs::remove(err);
    }
}

// A live run in the window, recorded with --record-keys (taps of the set-up's answers and
// ESC, + and - in the dialogue, a long hold with the X server's typematic repeat), then
// replayed headless with --keys @FILE to the same virtual second: every frame and the
// sound are the live run's, bit for bit.
TEST_F(WindowKeys, ARecordedRunReplaysHeadlessBitForBit) {
    const fs::path record = temp("rec.txt"), live = temp("live"), again = temp("again"),
                   err = temp("rec.err");
    const std::string outputs = " --frame-every 35 ";
    pid_t p =
        show("--record-keys " + record.string() + " --report " + live.string() + ".json --frames " +
                 live.string() + " --wav " + live.string() + ".wav" + outputs,
             err);
    for (const char* step : {"key 1", "key n", "sleep 1.5", "key Escape", "sleep 3", "key KP_Add",
                             "sleep 0.3", "key KP_Subtract", "sleep 0.3", "keydown x", "sleep 1",
                             "keyup x", "sleep 0.3", "key ctrl+q"}) {
        if (std::string(step).rfind("sleep", 0) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(
                static_cast<int>(std::stod(std::string(step).substr(6)) * 1000)));
        else
            ASSERT_TRUE(x(step)) << step;
        if (std::string(step).rfind("key ", 0) == 0) std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(wait_for(p, 10s), 0) << slurp(err);
    const std::string script = slurp(record);
    for (const char* item : {":1/", ":n/", ":esc/", ":plus/", ":minus/", ":x/", ":x/down\n"})
        EXPECT_NE(script.find(item), std::string::npos) << item << "\n" << script;
    const double seconds = nlohmann::json::parse(slurp(live.string() + ".json"))["virtual_seconds"];

    char limit[32];
    // a little past the live run's end (the report rounds it): its last frame included
    std::snprintf(limit, sizeof limit, "%.6f", seconds + 0.001);
    ASSERT_EQ(run_shell(std::string(QF_BINARY) + " --headless --data " + QF_DATA_DIR +
                        " --rtc \"1994-12-24 18:00:00\" --keys @" + record.string() +
                        " --max-seconds " + limit + " --frames " + again.string() + " --wav " +
                        again.string() + ".wav" + outputs + " >/dev/null 2>&1")
                  .status,
              0);
    int frames = 0;
    for (const auto& e : fs::directory_iterator(live)) {
        ++frames;
        EXPECT_EQ(slurp(e.path()), slurp(again / e.path().filename())) << e.path().filename();
    }
    EXPECT_GT(frames, 10);
    // the sound, but for the last milliseconds (the live run ends at the picosecond, the
    // replay at the microsecond)
    const std::string a = slurp(live.string() + ".wav"), b = slurp(again.string() + ".wav");
    const size_t n = std::min(a.size(), b.size());
    ASSERT_GT(n, 200000u);
    EXPECT_TRUE(a.compare(44, n - 44 - 2000, b, 44, n - 44 - 2000) == 0) << "the sound differs";
    for (const fs::path& f : {record, err, fs::path(live.string() + ".json"),
                              fs::path(live.string() + ".wav"), fs::path(again.string() + ".wav")})
        fs::remove(f);
    fs::remove_all(live);
    fs::remove_all(again);
}

// Left seeks 5 s back and Page Down 30 s on: the machine runs again from power-on with
// the keys so far, so every frame written, before and after each seek (a frame's file is
// written again when the run passes it again), is the frame of an uninterrupted headless
// run with the same keys.
TEST_F(WindowKeys, SeeksGiveTheFramesOfAnUninterruptedRun) {
    const fs::path live = temp("seek"), again = temp("seek_again"), err = temp("seek.err");
    const std::string keys = " --keys \"0.1:4 0.2:y 20:esc\" --frame-every 7 ";
    pid_t p =
        show(keys + "--frames " + live.string() + " --report " + live.string() + ".json", err);
    std::this_thread::sleep_for(6s);
    ASSERT_TRUE(x("key Left"));
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(x("key Next"));
    std::this_thread::sleep_for(1s);
    x("key ctrl+q");
    ASSERT_EQ(wait_for(p, 10s), 0) << slurp(err);
    const double seconds = nlohmann::json::parse(slurp(live.string() + ".json"))["virtual_seconds"];
    EXPECT_GT(seconds, 30) << "Page Down did not seek";
    EXPECT_LT(seconds, 40) << "Left did not seek back";
    char limit[32];
    // a little past the live run's end (the report rounds it): its last frame included
    std::snprintf(limit, sizeof limit, "%.6f", seconds + 0.001);
    ASSERT_EQ(run_shell(std::string(QF_BINARY) + " --headless --data " + QF_DATA_DIR +
                        " --rtc \"1994-12-24 18:00:00\"" + keys + " --max-seconds " + limit +
                        " --frames " + again.string() + " >/dev/null 2>&1")
                  .status,
              0);
    int frames = 0, late = 0;
    for (const auto& e : fs::directory_iterator(live)) {
        ++frames;
        late += e.path().filename().string() > "frame-002000.png";
        EXPECT_EQ(slurp(e.path()), slurp(again / e.path().filename())) << e.path().filename();
    }
    EXPECT_GT(late, 5) << "no frames after the seek forward";
    EXPECT_GT(frames, 50);
    fs::remove_all(live);
    fs::remove_all(again);
    fs::remove(live.string() + ".json");
    fs::remove(err);
}

#endif

} // namespace
