// Every way a run can end keeps what was made: a closed standard output, a FIFO nobody
// reads, the X server going away, a second signal, an output failing at the very end.
// Each ends with the status the README lists, one line on standard error, the outputs
// complete (or, after a second signal, no temporary file left), and a report whose
// exit_status is the process's.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/shell.h"

namespace fs = std::filesystem;

namespace {

const std::string SHOW = "--keys '0.1:2 0.2:1 0.3:y 5:esc 7:esc' --rtc '1994-12-24 18:00:00'";

struct Dir {
    fs::path dir;
    explicit Dir(const std::string& name) {
        dir = fs::temp_directory_path() / ("qf_endings_" + std::to_string(getpid()) + "_" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Dir() { fs::remove_all(dir); }
    std::string operator/(const std::string& n) const { return (dir / n).string(); }
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.path().filename().string().rfind(".quillfern-", 0) == 0)
                found.push_back(e.path().string());
        return found;
    }
};

std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

nlohmann::json report(const std::string& p) {
    std::ifstream in(p);
    return nlohmann::json::parse(in);
}

// Starts `sh -c cmd` in its own process group; its pid.
pid_t start(const std::string& cmd) {
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits at most `seconds` for pid; its exit status, 128 + a signal that ended it, or -1
// when it did not end (it is then killed).
int finish(pid_t pid, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int st = 0;
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

size_t lines(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

TEST(RunEndings, AClosedStandardOutputLosesNothing) {
    Dir d("pipe");
    // the reader of standard output leaves after its first byte
    ShellResult r =
        run_shell("cd '" + d.dir.string() + "' && { '" QF_BINARY "' --headless " + SHOW +
                  " --wav a.wav --report r.json 2>err.txt; echo $? > status; } "
                  "| head -c1 >/dev/null; cat status");
    EXPECT_EQ(r.out, "0\n");
    EXPECT_GT(fs::file_size(d / "a.wav"), 100000u);
    EXPECT_EQ(report(d / "r.json")["exit_status"], 0);
    EXPECT_EQ(lines(slurp(d / "err.txt")), 1u) << slurp(d / "err.txt");
    EXPECT_TRUE(d.leftovers().empty());
}

TEST(RunEndings, ASignalEndsTheWaitForAFifosReader) {
    const struct {
        const char* option;
        const char* name;
    } cases[] = {
        {"--report", "r.json"}, {"--wav", "a.wav"}, {"--trace-io", "t.txt"}, {"--video", "v.mkv"}};
    for (const auto& c : cases) {
        Dir d("fifo");
        ASSERT_EQ(mkfifo((d / c.name).c_str(), 0600), 0);
        pid_t pid = start("'" QF_BINARY "' --headless --keys 0.1:esc " + std::string(c.option) +
                          " '" + d / c.name + "' >/dev/null 2>'" + d / "err.txt" + "'");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        kill(pid, SIGTERM);
        EXPECT_EQ(finish(pid, 5), 128 + SIGTERM) << c.option;
        std::string err = slurp(d / "err.txt");
        EXPECT_EQ(lines(err), 1u) << c.option << ": " << err;
        EXPECT_NE(err.find(c.name), std::string::npos) << c.option << ": " << err;
        EXPECT_TRUE(fs::is_fifo(d / c.name));
        EXPECT_TRUE(d.leftovers().empty()) << c.option;
        // nothing of the run is left running (ffmpeg names the folder in its arguments)
        for (const auto& p : fs::directory_iterator("/proc")) {
            std::string cmd = slurp((p.path() / "cmdline").string());
            EXPECT_EQ(cmd.find(d.dir.string()), std::string::npos) << c.option << ": " << p.path();
        }
    }
}

TEST(RunEndings, ASecondSignalLeavesNoTemporaryFile) {
    for (int delay_ms : {5, 20, 60}) {
        Dir d("twice");
        pid_t pid = start("'" QF_BINARY "' --headless --realtime " + SHOW + " --wav '" +
                          d / "a.wav" + "' --trace-io '" + d / "t.txt" + "' --report '" +
                          d / "r.json" + "' >/dev/null 2>&1");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        kill(pid, SIGTERM);
        EXPECT_EQ(finish(pid, 10), 128 + SIGTERM) << delay_ms;
        EXPECT_TRUE(d.leftovers().empty()) << delay_ms << " ms: " << d.leftovers().front();
    }
}

TEST(RunEndings, TheReportCarriesTheStatusTheProcessEndsWith) {
    Dir d("late");
    fs::create_directories(d / "sub");
    // the WAV's folder goes away during the run: it cannot be put in place at the end
    pid_t pid = start("'" QF_BINARY "' --headless --realtime --max-seconds 1 " + SHOW + " --wav '" +
                      d / "sub/a.wav" + "' --report '" + d / "r.json" + "' >/dev/null 2>'" +
                      d / "err.txt" + "'");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fs::remove_all(d / "sub");
    EXPECT_EQ(finish(pid, 10), 6);
    EXPECT_EQ(report(d / "r.json")["exit_status"], 6);
    EXPECT_NE(slurp(d / "err.txt").find("a.wav"), std::string::npos) << slurp(d / "err.txt");
}

#ifdef QF_WINDOW // a build without the window has no display to lose

TEST(RunEndings, LosingTheDisplayCompletesEveryOutput) {
    ASSERT_EQ(std::system("command -v Xvfb >/dev/null"), 0) << "Xvfb is needed";
    Dir d("display");
    // Xvfb takes a free display itself and says which: no race with other tests' servers
    pid_t x = start("Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 3>'" + d / "display" +
                    "' 2>/dev/null");
    std::string num;
    for (int i = 0; i < 500 && (num = slurp(d / "display")).find('\n') == std::string::npos; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(num.find('\n'), std::string::npos) << "Xvfb did not start";
    const int n = std::stoi(num);
    pid_t pid =
        start("env DISPLAY=:" + std::to_string(n) + " SDL_AUDIODRIVER=dummy '" QF_BINARY "' " +
              SHOW + " --wav '" + d / "a.wav" + "' --report '" + d / "r.json" + "' --trace-io '" +
              d / "t.txt" + "' >/dev/null 2>'" + d / "err.txt" + "'");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    kill(-x, SIGKILL);
    waitpid(x, nullptr, 0);
    EXPECT_EQ(finish(pid, 10), 7) << slurp(d / "err.txt");
    EXPECT_EQ(lines(slurp(d / "err.txt")), 1u) << slurp(d / "err.txt");
    nlohmann::json r = report(d / "r.json");
    EXPECT_EQ(r["exit_status"], 7);
    EXPECT_EQ(r["display_lost"], true);
    const double secs = r["virtual_seconds"].get<double>();
    EXPECT_GT(secs, 0.5);
    EXPECT_NEAR(static_cast<double>(fs::file_size(d / "a.wav") - 44) / 2, secs * 48000, 1.0);
    EXPECT_GT(fs::file_size(d / "t.txt"), 1000u);
    EXPECT_TRUE(d.leftovers().empty());
}

#endif

} // namespace
