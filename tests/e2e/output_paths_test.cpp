// Where the outputs go: names that would make two outputs one file, or an output a data
// file of the run, are refused before power-on with status 2 and one line naming both;
// a video must end in a kind the program writes; a link, dangling or not, is written
// through and stays a link; a FIFO is written in place once its reader comes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/shell.h"

namespace fs = std::filesystem;

namespace {

struct Dir {
    fs::path dir;
    explicit Dir(const std::string& name) {
        dir = fs::temp_directory_path() / ("qf_paths_" + std::to_string(getpid()) + "_" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Dir() { fs::remove_all(dir); }
};

// Runs the program in dir with args after a short headless run's; status and stderr.
ShellResult run_in(const fs::path& dir, const std::string& args) {
    return run_shell("cd '" + dir.string() +
                     "' && '" QF_BINARY "' --headless --keys 0.1:esc --linger 0.1 " + args +
                     " 2>&1 >/dev/null");
}

size_t lines(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

TEST(OutputPaths, OverlappingNamesAreRefusedBeforePowerOn) {
    Dir d("overlap");
    fs::path data = d.dir / "data";
    fs::create_directories(data);
    std::ofstream(data / "quillf.000") << "a module";
    std::ofstream(d.dir / "old") << "earlier";
    fs::create_symlink("old", d.dir / "link");
    const struct {
        const char* args;
        const char* says;
    } cases[] = {
        {"--wav x --report x", "--report and --wav name the same file"},
        {"--wav x --trace-io ./x", "--trace-io and --wav name the same file"},
        {"--report old --wav link", "--report and --wav name the same file"},
        {"--wav v.mp4 --video v.mp4", "--wav and --video name the same file"},
        {"--frames f --report f", "--report and --frames name the same place"},
        {"--data data --wav data/quillf.000", "--wav names the data file"},
        {"--data data --wav data/QUILLF.000", "--wav names the data file"},
        {"--data data --report data/../data/quillf.001", "--report names the data file"},
        {"--video clip.unknownext", "does not end in .mp4"},
    };
    for (const auto& c : cases) {
        ShellResult r = run_in(d.dir, c.args);
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.out;
        EXPECT_EQ(lines(r.out), 1u) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.rfind("quillfern: ", 0), std::string::npos) << r.out;
    }
    // nothing was written: the module and the earlier file are as they were
    std::ifstream m(data / "quillf.000"), o(d.dir / "old");
    std::string ms, os;
    std::getline(m, ms);
    std::getline(o, os);
    EXPECT_EQ(ms, "a module");
    EXPECT_EQ(os, "earlier");
    EXPECT_FALSE(fs::exists(d.dir / "x"));
}

TEST(OutputPaths, LinksAreWrittenThroughAndStayLinks) {
    Dir d("links");
    fs::create_directories(d.dir / "sub");
    fs::create_symlink("sub/target.json", d.dir / "dangling.json");
    fs::create_symlink("sub/there.wav", d.dir / "live.wav");
    std::ofstream(d.dir / "sub" / "there.wav") << "earlier";
    ShellResult r = run_in(d.dir, "--report dangling.json --wav live.wav");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::is_symlink(d.dir / "dangling.json"));
    EXPECT_TRUE(fs::is_symlink(d.dir / "live.wav"));
    EXPECT_GT(fs::file_size(d.dir / "sub" / "target.json"), 100u);
    EXPECT_GT(fs::file_size(d.dir / "sub" / "there.wav"), 1000u);
    for (const auto& e : fs::recursive_directory_iterator(d.dir))
        EXPECT_NE(e.path().filename().string().rfind(".quillfern-", 0), 0u) << e.path();
}

TEST(OutputPaths, LongNamesAreWrittenAndARefusedFolderLeavesNothing) {
    Dir d("long");
    const std::string name = std::string(245, 'n') + ".wav"; // the longest names but a few
    ShellResult r = run_in(d.dir, "--wav " + name);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists(d.dir / name));
    // a --frames folder that cannot be made: none of the folders before it stays
    r = run_in(d.dir, "--frames a/b/" + std::string(300, 'c'));
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_FALSE(fs::exists(d.dir / "a"));
}

TEST(OutputPaths, AFifoIsWrittenInPlaceForItsReader) {
    Dir d("fifo");
    fs::path fifo = d.dir / "r.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // the reader comes a little after the run has started to wait for it
    ShellResult r = run_shell(
        "cd '" + d.dir.string() + "' && (sleep 0.3; cat r.json > got) & cd '" + d.dir.string() +
        "' && '" QF_BINARY "' --headless --keys 0.1:esc --report r.json >/dev/null 2>&1; "
        "s=$?; wait; exit $s");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::is_fifo(fifo));
    std::ifstream got(d.dir / "got");
    std::string first;
    std::getline(got, first);
    EXPECT_EQ(first, "{");
}

} // namespace
