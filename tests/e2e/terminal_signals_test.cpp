// Keys from a terminal and signals: the program runs on a pseudo-terminal in a process
// group of its own in the foreground, as a shell starts it. Raw mode (no echo, no line
// editing) is on while it runs; each ending signal puts the terminal back; Ctrl+Z
// (SIGTSTP) puts it back while the program is stopped and SIGCONT makes it raw again.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; i++) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The program on a pseudo-terminal: a session leader that stands for the shell puts it
// in a process group of its own and gives it the terminal.
struct OnTerminal {
    int master = -1, slave = -1;
    pid_t shell = -1, program = -1;

    OnTerminal() {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        int pids[2];
        if (pipe(pids) != 0) return;
        shell = fork();
        if (shell == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            for (int fd : {0, 1, 2}) dup2(slave, fd);
            pid_t p = fork();
            if (p == 0) {
                setpgid(0, 0);
                while (tcgetpgrp(0) != getpid()) usleep(1000);
                execl(QF_BINARY, QF_BINARY, "--headless", "--data", QF_DATA_DIR, "--rtc",
                      "1994-12-24 18:00:00", static_cast<char*>(nullptr));
                _exit(127);
            }
            setpgid(p, p);
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(0, p);
            if (write(pids[1], &p, sizeof p) != sizeof p) _exit(120);
            int st = 0;
            while (waitpid(p, &st, 0) < 0 && errno == EINTR) {
            }
            _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st));
        }
        close(pids[1]);
        if (read(pids[0], &program, sizeof program) != sizeof program) program = -1;
        close(pids[0]);
    }

    ~OnTerminal() {
        if (program > 0) kill(program, SIGKILL);
        if (shell > 0) waitpid(shell, nullptr, 0);
        close(master);
        close(slave);
    }

    bool raw() const {
        termios t{};
        tcgetattr(slave, &t);
        drain();
        return !(t.c_lflag & (ECHO | ICANON));
    }
    bool cooked() const {
        termios t{};
        tcgetattr(slave, &t);
        drain();
        return (t.c_lflag & ECHO) && (t.c_lflag & ICANON);
    }
    // What the program wrote, read so that it never waits on a full terminal.
    void drain() const {
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && read(master, buf, sizeof buf) > 0) {
        }
    }
    char state() const {
        std::ifstream in("/proc/" + std::to_string(program) + "/stat");
        std::string pid, name, st;
        in >> pid >> name >> st;
        return st.empty() ? '?' : st[0];
    }
    // The program's exit status, as the shell saw it.
    int status() {
        int st = 0;
        drain();
        waitpid(shell, &st, 0);
        shell = -1;
        program = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

class EndingSignal : public testing::TestWithParam<int> {};

TEST_P(EndingSignal, PutsTheTerminalBack) {
    OnTerminal t;
    ASSERT_GT(t.program, 0);
    ASSERT_TRUE(wait_until([&] { return t.raw(); })) << "raw mode while the show runs";
    kill(t.program, GetParam());
    EXPECT_EQ(t.status(), 128 + GetParam());
    EXPECT_TRUE(t.cooked());
}

INSTANTIATE_TEST_SUITE_P(Each, EndingSignal, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(TerminalSignals, StopPutsTheTerminalBackAndContinueMakesItRawAgain) {
    OnTerminal t;
    ASSERT_GT(t.program, 0);
    ASSERT_TRUE(wait_until([&] { return t.raw(); }));
    for (int round = 0; round < 2; round++) { // Ctrl+Z and fg, twice
        kill(t.program, SIGTSTP);
        EXPECT_TRUE(wait_until([&] { return t.state() == 'T'; })) << "stopped";
        EXPECT_TRUE(t.cooked()) << "the terminal as it was while stopped";
        kill(t.program, SIGCONT);
        EXPECT_TRUE(wait_until([&] { return t.raw(); })) << "raw again after SIGCONT";
    }
    kill(t.program, SIGINT);
    EXPECT_EQ(t.status(), 130);
    EXPECT_TRUE(t.cooked());
}

} // namespace
