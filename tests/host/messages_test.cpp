// The program's own lines: seconds as a person writes them, why no key can come, and a
// line on standard error that never joins the console's text on the terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "host/session/session.h"

namespace {

TEST(Messages, SecondsAsAPersonWritesThem) {
    const struct {
        double seconds;
        const char* want;
    } cases[] = {
        {5, "5 virtual seconds"},
        {4.25, "4.25 virtual seconds"},
        {1, "1 virtual second"},
        {0.1, "0.1 virtual seconds"},
        {0.000001, "0.000001 virtual seconds"}, // the clock's microsecond stays
        {0, "0 virtual seconds"},
        {3600, "3600 virtual seconds"}, // zeros before the point are no trailing zeros
        {10.5, "10.5 virtual seconds"},
    };
    for (const auto& c : cases) EXPECT_EQ(session_seconds_text(c.seconds), c.want) << c.seconds;
}

// Standard input replaced for one call, and put back.
struct StdinAs {
    int saved = dup(STDIN_FILENO);
    explicit StdinAs(int fd) {
        if (fd < 0) {
            close(STDIN_FILENO);
        } else {
            dup2(fd, STDIN_FILENO);
            close(fd);
        }
    }
    ~StdinAs() {
        dup2(saved, STDIN_FILENO);
        close(saved);
    }
};

TEST(Messages, AKeyWaitNamesWhyNoKeyComes) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[1]);
    const struct {
        const char* what;
        bool script;
        int fd; // standard input; -1: closed
        KeyWait want;
        const char* says;
    } cases[] = {
        {"the script ran out", true, open("/dev/null", O_RDONLY), KeyWait::script_ran_out,
         "the key script (--keys) has run out"},
        {"no script, /dev/null", false, open("/dev/null", O_RDONLY), KeyWait::input_null,
         "none can come: no --keys, and standard input is /dev/null"},
        {"no script, closed", false, -1, KeyWait::input_closed,
         "none can come: no --keys, and standard input is closed"},
        {"no script, a pipe", false, p[0], KeyWait::input_not_terminal,
         "none can come: no --keys, and standard input is not a terminal"},
        {"no script, a file", false, open("/proc/self/cmdline", O_RDONLY),
         KeyWait::input_not_terminal, "standard input is not a terminal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeyWait got;
        {
            StdinAs in(c.fd);
            got = session_key_wait(c.script);
        }
        EXPECT_EQ(got, c.want);
        std::string reason = session_key_wait_reason(got);
        EXPECT_EQ(reason.rfind("the show waits for a key and ", 0), 0u) << reason;
        EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
    }
}

// Standard output on a pseudo-terminal and standard error on it too, or on a pipe: what the
// terminal (and the pipe) got from console text and then one line of the program's.
struct Captured {
    std::string terminal, pipe;
};

std::string read_all(int fd) {
    std::string s;
    char buf[256];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

Captured console_then_say(const std::string& console, bool stderr_on_terminal) {
    Captured got;
    int master = -1, slave = -1;
    termios raw{};
    cfmakeraw(&raw); // no line-end translation: the bytes as written
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return got;
    int p[2];
    if (pipe(p) != 0) return got;
    std::fflush(stdout);
    std::fflush(stderr);
    int out = dup(STDOUT_FILENO), err = dup(STDERR_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(stderr_on_terminal ? slave : p[1], STDERR_FILENO);
    session_write_console(console);
    session_say("a line of its own");
    session_say("and the next");
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    close(out);
    close(err);
    close(p[1]);
    got.terminal = read_all(master);
    got.pipe = read_all(p[0]);
    close(p[0]);
    close(slave);
    close(master);
    return got;
}

TEST(Messages, ALineOfTheProgramsStartsOnANewLineOfTheTerminal) {
    const std::string lines = "quillfern: a line of its own\nquillfern: and the next\n";
    const struct {
        const char* what;
        const char* console;
        bool same_terminal;
        std::string terminal, pipe;
    } cases[] = {
        {"a question left open", "Y/N? ", true, "Y/N? \n" + lines, ""},
        {"a line ended", "bye-bye.\n", true, "bye-bye.\n" + lines, ""},
        {"no text at all", "", true, lines, ""},
        // standard error elsewhere: the console's bytes as the program wrote them
        {"standard error on a pipe", "Y/N? ", false, "Y/N? ", lines},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Captured got = console_then_say(c.console, c.same_terminal);
        EXPECT_EQ(got.terminal, c.terminal);
        EXPECT_EQ(got.pipe, c.pipe);
    }
}

} // namespace
