// The README's commands run as written from the repository root after the build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/shell.h"

namespace {

namespace fs = std::filesystem;

// The lines of the README's code blocks (indented by four spaces, after a blank line)
// that run a program of the build. The `make` lines are left out: the tests run under
// `make test`, `make run` is the interactive show and the web targets need a browser.
std::vector<std::string> readme_commands() {
    std::ifstream in(std::string(QF_SOURCE_DIR) + "/README.md");
    std::vector<std::string> cmds;
    std::string line;
    bool in_block = false, after_blank = true;
    while (std::getline(in, line)) {
        bool indented =
            line.rfind("    ", 0) == 0 && line.find_first_not_of(' ') != std::string::npos;
        in_block = indented && (in_block || after_blank);
        after_blank = line.find_first_not_of(' ') == std::string::npos;
        if (!in_block) continue;
        std::string cmd = line.substr(4);
        if (cmd.rfind("make", 0) == 0) continue;
        cmds.push_back(cmd);
    }
    return cmds;
}

TEST(Readme, EveryCommandRunsAsWrittenFromTheRepositoryRoot) {
    std::vector<std::string> cmds = readme_commands();
    ASSERT_GE(cmds.size(), 8u) << "the README's code blocks were not found";
    // a copy of the root: the build's folder and nothing of the show's files in it
    fs::path root = fs::temp_directory_path() / ("qf_readme_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    fs::create_directory_symlink(QF_BUILD_DIR, root / "build");
    fs::copy_file(std::string(QF_SOURCE_DIR) + "/README.md", root / "README.md");
    for (const std::string& cmd : cmds) {
        ShellResult r = run_shell("cd '" + root.string() + "' && " + cmd + " >/dev/null 2>&1");
        EXPECT_EQ(r.status, 0) << cmd;
    }
    // what the commands made is where they say
    for (const char* made : {"r.json", "first.png", "my/quillf.001", "my/quillf.002", "tune.wav",
                             "frames/frame-000140.png", "windows/pattern-0.u8"}) {
        EXPECT_TRUE(fs::exists(root / made)) << made;
    }
    fs::remove_all(root);
}

} // namespace
