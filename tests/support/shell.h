// Running a command from a test: its exit status and standard output.
#pragma once
#include <cstdio>
#include <string>
#include <sys/wait.h>

struct ShellResult {
    int status = -1; // exit status, -1 when the command could not run or was killed
    std::string out; // standard output
};

inline ShellResult run_shell(const std::string& cmd) {
    ShellResult r;
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}
