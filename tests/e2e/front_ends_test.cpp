// The window under Xvfb with keys from xdotool, and the terminal front end in tmux, as a
// person meets them: quick key taps, the last screen, captures, the terminal put back.
// They run in real time (a few seconds each).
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

#include "host/window/window.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path temp(const std::string& name) {
    return fs::temp_directory_path() / ("qf_fe_" + std::to_string(getpid()) + "_" + name);
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

#ifdef QF_WINDOW // a build without the window has no window to test (nor these helpers)

bool running(pid_t pid) {
    int st = 0;
    return waitpid(pid, &st, WNOHANG) == 0;
}

// ---- the window ----------------------------------------------------------------------

class Window : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_xvfb(""); }
    // A display from :200 to :799, starting at `from`, that no X server holds: neither its
    // socket nor its lock file is there. -1 when every one is taken.
    static int free_display(int from) {
        for (int k = 0; k < 600; k++) {
            const int n = 200 + (from + k) % 600;
            const std::string s = std::to_string(n);
            std::error_code ec;
            if (!fs::exists("/tmp/.X11-unix/X" + s, ec) && !fs::exists("/tmp/.X" + s + "-lock", ec))
                return n;
        }
        return -1;
    }
    // Xvfb on a display of its own, with `options` besides the screen's. Test programs run
    // side by side (and other builds' with them), so a display that was free when chosen
    // may be taken by the time Xvfb starts: then Xvfb ends at once and the next free one is
    // tried.
    static void start_xvfb(const std::string& options) {
        int from = getpid() % 600;
        for (int attempt = 0; attempt < 5; attempt++) {
            const int n = free_display(from);
            if (n < 0) break;
            display_ = ":" + std::to_string(n);
            xvfb_ = spawn("exec Xvfb " + display_ + " -screen 0 1280x1024x24 -nolisten tcp " +
                          options + " 2>/dev/null");
            for (int i = 0; i < 100; i++) {
                if (x("getmouselocation")) return;
                if (!running(xvfb_)) break;
                std::this_thread::sleep_for(50ms);
            }
            from = n - 200 + 1;
        }
    }
    static void TearDownTestSuite() {
        kill(xvfb_, SIGTERM);
        wait_for(xvfb_, 5s);
    }
    // An xdotool command on the virtual display.
    static bool x(const std::string& args) {
        return run_shell("DISPLAY=" + display_ + " xdotool " + args + " >/dev/null 2>&1").status ==
               0;
    }
    // The show in a window on the virtual display, sound to SDL's dummy device.
    static pid_t show(const std::string& args) {
        pid_t p =
            spawn("DISPLAY=" + display_ + " SDL_AUDIODRIVER=dummy exec " + QF_BINARY + " --data " +
                  QF_DATA_DIR + " --rtc \"1994-12-24 18:00:00\" " + args + " >/dev/null 2>&1");
        // keys go to the window with the focus: wait for it
        for (int i = 0; i < 100; i++) {
            if (x("search --sync --onlyvisible --name Quillfern windowfocus --sync")) break;
            std::this_thread::sleep_for(50ms);
        }
        return p;
    }
    static std::string display_;
    static pid_t xvfb_;
};

std::string Window::display_;
pid_t Window::xvfb_ = -1;

// The first scene looks at the keyboard once per character (8 frames): a tap shorter
// than that must still end it. The report at power-off tells whether the show's
// keyboard handler was still on vector 9 (the scene still running).
TEST_F(Window, QuickEscapeTapsEndTheFirstScene) {
    for (int tap_ms : {20, 20}) {
        SCOPED_TRACE(std::to_string(tap_ms) + " ms");
        fs::path report = temp("tap.json");
        fs::remove(report);
        pid_t p = show("--max-seconds 4.5 --report " + report.string());
        x("key 4");
        std::this_thread::sleep_for(200ms);
        x("key y");
        std::this_thread::sleep_for(2500ms); // the scroller runs
        x("keydown Escape");
        std::this_thread::sleep_for(std::chrono::milliseconds(tap_ms));
        x("keyup Escape");
        ASSERT_EQ(wait_for(p, 15s), 0);
        std::ifstream in(report);
        nlohmann::json j = nlohmann::json::parse(in);
        EXPECT_EQ(j["machine"]["vectors_at_power_off"]["09h"],
                  j["machine"]["vectors_at_power_on"]["09h"]);
        fs::remove(report);
    }
}

// When the show has ended, DOS's prompt stays until a key; F12 writes a 4:3 picture
// into the capture folder; the files asked for hold what the window showed.
TEST_F(Window, LastScreenStaysUntilAKeyAndTheOutputsAreWritten) {
    fs::path dir = temp("window");
    fs::remove_all(dir);
    fs::create_directories(dir / "captures");
    pid_t p = show("--keys 0.1:esc --frames " + (dir / "frames").string() +
                   " --frame-every 35 --wav " + (dir / "sound.wav").string() + " --trace-io " +
                   (dir / "trace.txt").string() + " --report " + (dir / "report.json").string() +
                   " --capture-dir " + (dir / "captures").string());
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(running(p)) << "the window closed without a key";
    x("key F12");
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(running(p)) << "F12 is no key for the machine";
    x("key space");
    EXPECT_EQ(wait_for(p, 5s), 0);

    std::ifstream in(dir / "report.json");
    nlohmann::json j = nlohmann::json::parse(in);
    double end = j["program_end_seconds"], off = j["virtual_seconds"];
    EXPECT_LT(end, 0.2);
    EXPECT_GT(off, end + 2.5);
    std::string png;
    for (const auto& e : fs::directory_iterator(dir / "captures")) png = e.path().string();
    ASSERT_FALSE(png.empty()) << "no picture from F12";
    std::string head = slurp(png).substr(16, 8); // the PNG header's width and height
    EXPECT_EQ(head, std::string("\0\0\x02\x80\0\0\x01\xe0", 8)) << "not 640x480";
    EXPECT_GT(std::distance(fs::directory_iterator(dir / "frames"), fs::directory_iterator{}), 3);
    EXPECT_GT(fs::file_size(dir / "sound.wav"), 48000u * 2 * 2); // over two seconds
    EXPECT_NE(slurp(dir / "trace.txt").find(" w 03D4 "), std::string::npos);
    fs::remove_all(dir);
}

// Pause holds the machine: virtual time stands still while it is paused.
TEST_F(Window, PauseStopsVirtualTime) {
    fs::path report = temp("pause.json");
    fs::remove(report);
    auto start = std::chrono::steady_clock::now();
    pid_t p = show("--keys 0.1:esc --report " + report.string());
    std::this_thread::sleep_for(1s);
    x("key Pause");
    std::this_thread::sleep_for(2s);
    x("key Pause");
    std::this_thread::sleep_for(500ms);
    x("key space");
    ASSERT_EQ(wait_for(p, 5s), 0);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ifstream in(report);
    nlohmann::json j = nlohmann::json::parse(in);
    double virt = j["virtual_seconds"];
    EXPECT_LT(virt, wall - 1.5) << "the two seconds of pause went on in virtual time";
    EXPECT_GT(virt, 1.0);
    fs::remove(report);
}

// One case of the picture check below.
struct ShownCase {
    const char* args;
    int resize_w, resize_h; // 0: as opened
    bool integer;
};

class WindowShown : public Window {
  protected:
    // The window's picture against the newest --frames file, pixel for pixel.
    static void expect_frame_as_made(const ShownCase& c) {
        SCOPED_TRACE(std::string(c.args) + " " + std::to_string(c.resize_w));
        fs::path dir = temp("shown");
        fs::remove_all(dir);
        fs::create_directories(dir);
        pid_t p = show("--keys \"0.1:4 0.2:y\" --frames " + dir.string() + " " + c.args);
        std::this_thread::sleep_for(2500ms); // the scroller runs
        std::string maps = slurp("/proc/" + std::to_string(p) + "/maps");
        EXPECT_NE(maps.find("libSDL2"), std::string::npos);
        EXPECT_EQ(maps.find("libLLVM"), std::string::npos) << "a GL rasteriser was loaded";
        x("key Pause");
        std::this_thread::sleep_for(700ms);
        if (c.resize_w) {
            x("search --name Quillfern windowmove 0 0 windowsize " + std::to_string(c.resize_w) +
              " " + std::to_string(c.resize_h));
            std::this_thread::sleep_for(700ms);
        }
        std::string id =
            run_shell("DISPLAY=" + display_ + " xdotool search --onlyvisible --name Quillfern").out;
        id = id.substr(0, id.find('\n'));
        std::string geometry =
            run_shell("DISPLAY=" + display_ + " xdotool getwindowgeometry --shell " + id).out;
        auto field = [&](const std::string& name) {
            size_t at = geometry.find(name + "=");
            return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + name.size() + 1));
        };
        int ww = field("WIDTH"), wh = field("HEIGHT");
        if (c.resize_w) {
            EXPECT_EQ(ww, c.resize_w);
            EXPECT_EQ(wh, c.resize_h);
        }
        fs::path screen = dir / "screen.rgb", frame = dir / "frame.rgb";
        run_shell("DISPLAY=" + display_ + " import -window " + id +
                  " -depth 8 rgb:" + screen.string());
        std::string newest;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".png") newest = std::max(newest, e.path().string());
        ASSERT_FALSE(newest.empty()) << "no frames";
        run_shell("convert " + newest + " -depth 8 rgb:" + frame.string());
        x("key Pause");
        kill(p, SIGTERM);
        wait_for(p, 5s);

        std::string got = slurp(screen), made = slurp(frame);
        const int FW = 640, FH = 400;
        ASSERT_EQ(made.size(), static_cast<size_t>(FW) * FH * 3);
        ASSERT_EQ(got.size(), static_cast<size_t>(ww) * wh * 3);
        Placement pl = window_placement(ww, wh, FH, c.integer);
        int wrong = 0;
        for (int y = 0; y < wh; y++)
            for (int x = 0; x < ww; x++) {
                bool inside = x >= pl.x && x < pl.x + pl.w && y >= pl.y && y < pl.y + pl.h;
                size_t src = inside ? (static_cast<size_t>((y - pl.y) * FH / pl.h) * FW +
                                       static_cast<size_t>((x - pl.x) * FW / pl.w)) *
                                          3
                                    : 0;
                for (int k = 0; k < 3; k++) {
                    char want = inside ? made[src + k] : 0;
                    wrong += got[(static_cast<size_t>(y) * ww + x) * 3 + k] != want;
                }
            }
        EXPECT_EQ(wrong, 0) << "of " << ww << "x" << wh << " pixels' channels, picture at " << pl.x
                            << "," << pl.y << " " << pl.w << "x" << pl.h;
        fs::remove_all(dir);
    }
};

// The same on a server without shared memory: the window's own X11 image cannot be had
// there, and SDL's surface (which then sends the pixels) draws instead.
class WindowShownWithoutShm : public WindowShown {
  protected:
    static void SetUpTestSuite() { start_xvfb("-extension MIT-SHM"); }
};

// The picture in the window is the frame the machine made, scaled by nearest neighbour
// into its 4:3 place with black bars, after seconds of redrawing only the rows that
// changed: the scroller paused (its last frame is the newest --frames file) at the
// default size, at --scale 2 --integer-scale and after a resize. Xvfb has no hardware GL,
// so the window draws without any: no libLLVM (llvmpipe) in the process.
TEST_F(WindowShown, ShowsTheFrameAsMadeAtEverySizeWithoutGl) {
    const ShownCase cases[] = {
        {"", 0, 0, false},                         // 960x720, three columns a pixel
        {"--scale 2 --integer-scale", 0, 0, true}, // 640x480: 533x400 letterboxed
        {"", 1280, 1000, false}, // resized: four columns a pixel, bars above and below
    };
    for (const ShownCase& c : cases) expect_frame_as_made(c);
}

TEST_F(WindowShownWithoutShm, ShowsTheFrameAsMadeThroughSdlsSurface) {
    expect_frame_as_made({"", 0, 0, false});
    expect_frame_as_made({"", 1280, 1000, false});
}

#endif

// ---- the terminal --------------------------------------------------------------------

// The show in a tmux pane without a display, as `make run` starts it on such a machine.
class Terminal : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = temp("tmux");
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        sock_ = "qf" + std::to_string(getpid());
        std::string d = dir_.string();
        // the shell outlives a Ctrl+C of the show (a handler, not an ignored signal, so
        // the show gets the default)
        std::ofstream(dir_ / "run.sh")
            << "trap true INT\nstty -a > " << d << "/before\n"
            << "env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy " << QF_BINARY << " --data "
            << QF_DATA_DIR << "\necho $? > " << d << "/status\nstty -a > " << d << "/after\n";
        tmux("new-session -d -x 120 -y 40 -s qf 'sh " + d + "/run.sh; sleep 30'");
    }
    void TearDown() override {
        tmux("kill-server");
        fs::remove_all(dir_);
    }
    int tmux(const std::string& args) {
        return run_shell("tmux -L " + sock_ + " " + args + " >/dev/null 2>&1").status;
    }
    std::string screen() { return run_shell("tmux -L " + sock_ + " capture-pane -p -t qf").out; }
    // Waits until the pane shows text, at most the time given.
    bool shows(const std::string& text, std::chrono::milliseconds within) {
        auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    bool ended(std::chrono::milliseconds within) {
        auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            if (fs::exists(dir_ / "after") && fs::file_size(dir_ / "after") > 0) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    fs::path dir_;
    std::string sock_;
};

TEST_F(Terminal, TextModeAsTextThePromptAndTheTerminalPutBack) {
    ASSERT_TRUE(shows("Specify your sound hardware:", 3s)) << screen();
    EXPECT_TRUE(shows("ESC - Get outta here!", 1s));
    tmux("send-keys -t qf Escape");
    ASSERT_TRUE(shows("C:\\QUILLF>", 3s)) << screen();
    EXPECT_TRUE(shows("Zuz and Zov say bye-bye.", 1s));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(ended(0ms)) << "the last screen must wait for a key";
    tmux("send-keys -t qf q");
    ASSERT_TRUE(ended(3s));
    EXPECT_EQ(slurp(dir_ / "status"), "0\n");
    EXPECT_EQ(slurp(dir_ / "after"), slurp(dir_ / "before")); // stty settings
    // back on the main screen, with what the program wrote and one line about the display
    std::string s = screen();
    EXPECT_NE(s.find("no display here: the show runs in the terminal"), std::string::npos) << s;
    EXPECT_NE(s.find("Zuz and Zov say bye-bye."), std::string::npos) << s;
    EXPECT_EQ(s.find("ALSA"), std::string::npos) << s;
    EXPECT_EQ(s.find("XDG_RUNTIME_DIR"), std::string::npos) << s;
}

TEST_F(Terminal, TheScrollerIsDrawnWithBlockCharactersAndCtrlCPutsTheTerminalBack) {
    ASSERT_TRUE(shows("Specify your sound hardware:", 3s)) << screen();
    tmux("send-keys -t qf 4");
    ASSERT_TRUE(shows("Y/N?", 2s)) << screen();
    tmux("send-keys -t qf y");
    // chafa's blocks and eighths (U+2580 to U+259F start with E2 96)
    bool drawn = false;
    for (int i = 0; i < 100 && !drawn; i++) {
        std::string s = screen();
        size_t blocks = 0;
        for (size_t at = 0; (at = s.find("\xe2\x96", at)) != std::string::npos; at += 2) blocks++;
        drawn = blocks > 100;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(drawn) << screen();
    tmux("send-keys -t qf C-c");
    ASSERT_TRUE(ended(3s));
    EXPECT_EQ(slurp(dir_ / "after"), slurp(dir_ / "before"));
}

} // namespace
