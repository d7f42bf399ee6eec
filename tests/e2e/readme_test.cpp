// The README's commands run as written from the repository root after the build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/shell.h"

namespace {

namespace fs = std::filesystem;

struct Section {
    std::string title;
    std::vector<std::string> commands;
};

// The lines of the README's code blocks (indented by four spaces or more after a blank
// line, as in a list), by section ("## " headings), in order. The `make` lines are left
// out: the tests run under `make test`, `make run` is the interactive show, the web
// targets need a browser and the install targets change the machine, as the `sudo` lines
// do, which are left out too.
std::vector<Section> readme_sections() {
    std::ifstream in(std::string(QF_SOURCE_DIR) + "/README.md");
    std::vector<Section> sections(1);
    std::string line;
    bool in_block = false, after_blank = true;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) sections.push_back({line.substr(3), {}});
        bool blank = line.find_first_not_of(' ') == std::string::npos;
        bool indented = line.rfind("    ", 0) == 0 && !blank;
        in_block = indented && (in_block || after_blank);
        after_blank = blank;
        if (!in_block) continue;
        std::string cmd = line.substr(line.find_first_not_of(' '));
        if (cmd.rfind("make", 0) == 0 || cmd.rfind("sudo ", 0) == 0) continue;
        sections.back().commands.push_back(cmd);
    }
    return sections;
}

// A copy of the repository's root as a fresh clone has it after the build: the files git
// tracks (whatever else lies in the root, such as what a reader made by following the
// README there, stays out) and the build's folder. Outside a git checkout, every file of
// the root but the build folders.
fs::path copy_of_root(const std::string& name) {
    fs::path root = fs::temp_directory_path() / ("qf_readme_" + std::to_string(getpid()) + name);
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path source = QF_SOURCE_DIR;
    ShellResult tracked = run_shell("git -C '" + source.string() + "' ls-files -z 2>/dev/null");
    if (tracked.status == 0 && !tracked.out.empty()) {
        for (size_t at = 0, end; at < tracked.out.size(); at = end + 1) {
            end = tracked.out.find('\0', at);
            if (end == std::string::npos) end = tracked.out.size();
            const fs::path file = tracked.out.substr(at, end - at);
            std::error_code ec;
            if (!fs::is_regular_file(fs::symlink_status(source / file, ec))) continue; // deleted
            fs::create_directories((root / file).parent_path());
            fs::copy_file(source / file, root / file);
            fs::permissions(root / file, fs::status(source / file).permissions());
        }
    } else {
        for (const auto& e : fs::directory_iterator(source)) {
            std::string n = e.path().filename().string();
            if (n.rfind("build", 0) == 0 || n == ".git") continue;
            fs::copy(e.path(), root / n, fs::copy_options::recursive);
        }
    }
    fs::create_directory_symlink(QF_BUILD_DIR, root / "build");
    return root;
}

// Each section's commands in order, in a copy of its own, as a reader follows it.
TEST(Readme, EveryCommandRunsAsWrittenFromTheRepositoryRoot) {
    // what some commands make, where they say
    const std::map<std::string, std::vector<const char*>> made = {
        {"Running", {"work/r.json", "work/frames/frame-000140.png"}},
        {"Changing the art, the text and the tune",
         {"work/first.png", "work/art/quillf.001", "work/art/quillf.002", "work/tune.wav",
          "work/windows/pattern-0.u8"}},
        {"Make your own intro",
         {"work/edited.png", "work/font.txt", "work/my/scroll.txt", "work/preview.wav",
          "work/at45/frame-003154.png", "work/keys.txt", "work/my.mp4"}},
    };
    size_t count = 0;
    for (const Section& s : readme_sections()) {
        if (s.commands.empty()) continue;
        SCOPED_TRACE(s.title);
        fs::path root = copy_of_root(std::to_string(count));
        std::set<std::string> before;
        for (const auto& e : fs::directory_iterator(root)) before.insert(e.path().filename());
        for (const std::string& cmd : s.commands) {
            ShellResult r = run_shell("cd '" + root.string() + "' && " + cmd + " >/dev/null 2>&1");
            EXPECT_EQ(r.status, 0) << cmd;
            count++;
        }
        auto it = made.find(s.title);
        if (it != made.end()) {
            for (const char* f : it->second) EXPECT_TRUE(fs::exists(root / f)) << f;
        }
        // what the commands make goes into work/, which git ignores: a reader who follows
        // them in the repository's root leaves it as git has it
        for (const auto& e : fs::directory_iterator(root)) {
            const std::string n = e.path().filename().string();
            EXPECT_TRUE(n == "work" || before.count(n)) << n << " made outside work/";
        }
        fs::remove_all(root);
    }
    EXPECT_GE(count, 20u) << "the README's code blocks were not found";
    if (run_shell("git -C '" QF_SOURCE_DIR "' rev-parse 2>/dev/null").status == 0) {
        EXPECT_EQ(run_shell("git -C '" QF_SOURCE_DIR "' check-ignore -q work/my/quillf.001").status,
                  0)
            << "git does not ignore work/";
    }
}

} // namespace
