// The program's output files when things go wrong: each output on a full disk (a file
// size limit, which holds for root too, and /dev/full) and each run interrupted by a
// signal. A failed output ends the run with status 6 and one line naming the file, and
// leaves no partial file under its name and an earlier file of that name untouched; a
// signal ends it with 128 + the signal and every output complete.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const CONVERTER_SHOW = "0.1:2 0.2:1 0.3:y 60:esc 90:esc";
const std::string EARLIER = "an earlier file of that name\n";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool have_ffmpeg() {
    return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

// A folder of its own for each case.
struct Dir {
    fs::path dir;
    explicit Dir(const std::string& name) {
        dir = fs::temp_directory_path() / ("qf_outputs_" + std::to_string(getpid()) + "_" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Dir() { fs::remove_all(dir); }
    fs::path operator/(const std::string& n) const { return dir / n; }
    // Files the program left under a temporary name anywhere below.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            if (e.path().filename().string().rfind(".quillfern-", 0) == 0)
                found.push_back(e.path().string());
        }
        return found;
    }
};

struct Child {
    pid_t pid = -1;
    fs::path out, err;
};

// Starts quillfern headless with args, standard output and error to files in d; with a
// file size limit in bytes when limit > 0.
Child start(const Dir& d, const std::vector<std::string>& args, rlim_t limit = 0) {
    Child c;
    c.out = d / "stdout.txt";
    c.err = d / "stderr.txt";
    std::vector<std::string> all = {QF_BINARY,   "--headless", "--data",
                                    QF_DATA_DIR, "--rtc",      "1994-12-24 18:00:00"};
    all.insert(all.end(), args.begin(), args.end());
    c.pid = fork();
    if (c.pid == 0) {
        if (chdir(d.dir.c_str()) != 0) _exit(126);
        int o = open(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        if (limit) {
            rlimit rl{limit, limit};
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return c;
}

int wait_for(const Child& c) {
    int st = 0;
    waitpid(c.pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> l;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) l.push_back(line);
    return l;
}

// --- an output on a full disk ------------------------------------------------------------

struct FullCase {
    const char* name;
    const char* option; // the output's option
    const char* file;   // its name in the case's folder ("" for the folder itself), or a device
    rlim_t limit;       // file size limit, 0 when the file is a device
    const char* keys;
    const char* reason;
    bool video;
};

const FullCase FULL[] = {
    {"Wav", "--wav", "sound.wav", 64 << 10, CONVERTER_SHOW, "File too large", false},
    {"Trace", "--trace-io", "trace.txt", 64 << 10, CONVERTER_SHOW, "File too large", false},
    {"Report", "--report", "report.json", 512, "0.1:esc", "File too large", false},
    {"Frames", "--frames", "", 512, "0.1:esc", "File too large", false},
    {"Video", "--video", "clip.mkv", 16 << 10, CONVERTER_SHOW, "", true},
    {"WavDevice", "--wav", "/dev/full", 0, CONVERTER_SHOW, "No space left on device", false},
    {"TraceDevice", "--trace-io", "/dev/full", 0, CONVERTER_SHOW, "No space left on device", false},
    {"ReportDevice", "--report", "/dev/full", 0, "0.1:esc", "No space left on device", false},
};

class FullDisk : public testing::TestWithParam<FullCase> {};

TEST_P(FullDisk, EndsWithStatus6AndLeavesTheEarlierFile) {
    const FullCase& c = GetParam();
    if (c.video && !have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    Dir d(c.name);
    const bool device = c.limit == 0;
    const bool frames = std::string(c.option) == "--frames";
    fs::path target = device ? fs::path(c.file) : frames ? d / "frames" : d / c.file;
    fs::path earlier = frames ? target / "frame-000001.png" : target;
    if (frames) fs::create_directories(target);
    if (!device) std::ofstream(earlier) << EARLIER;
    std::vector<std::string> args = {"--keys",        c.keys,          c.option,
                                     target.string(), "--max-seconds", "30"};
    // a report beside the output, where the size limit leaves room for it: the run
    // ended at once, long before its 30 s
    const bool report = std::string(c.option) != "--report" && (device || c.limit >= 4096);
    if (report) args.insert(args.end(), {"--report", (d / "report.json").string()});
    Child ch = start(d, args, c.limit);
    EXPECT_EQ(wait_for(ch), 6);
    if (report) {
        nlohmann::json j = nlohmann::json::parse(slurp(d / "report.json"), nullptr, false);
        ASSERT_TRUE(j.is_object());
        EXPECT_EQ(j["exit_status"], 6);
        EXPECT_LT(j["virtual_seconds"], 10.0);
    }
    const std::string err = slurp(ch.err);
    std::vector<std::string> lines = lines_of(err);
    ASSERT_EQ(lines.size(), 1u) << err;
    EXPECT_NE(lines[0].find(frames ? earlier.parent_path().string() : target.string()),
              std::string::npos)
        << err;
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << err;
    if (!device) {
        EXPECT_EQ(slurp(earlier), EARLIER);
    }
    EXPECT_EQ(d.leftovers(), std::vector<std::string>{});
    if (frames) { // no frame after the one that failed, none half-written
        for (const auto& e : fs::directory_iterator(target))
            EXPECT_EQ(e.path(), earlier) << "a frame was written";
    }
}

INSTANTIATE_TEST_SUITE_P(EachOutput, FullDisk, testing::ValuesIn(FULL),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused option writes nothing: the other outputs keep what they had.
TEST(Outputs, RefusedRunLeavesEveryFileAlone) {
    Dir d("refused");
    for (const char* f : {"keep.txt", "keep.wav", "keep.json"}) std::ofstream(d / f) << EARLIER;
    Child ch = start(d, {"--keys", "0.1:esc", "--trace-io", (d / "keep.txt").string(), "--wav",
                         (d / "keep.wav").string(), "--report", (d / "keep.json").string(),
                         "--video", "/nonexistent/x.mkv"});
    EXPECT_EQ(wait_for(ch), 2);
    for (const char* f : {"keep.txt", "keep.wav", "keep.json"})
        EXPECT_EQ(slurp(d / f), EARLIER) << f;
    EXPECT_EQ(slurp(ch.out), "") << "the machine was never powered on";
    EXPECT_EQ(d.leftovers(), std::vector<std::string>{});
}

// Names that ffmpeg would take for a protocol or an option are files like any other.
TEST(Outputs, VideoNamesAreAlwaysFiles) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    Dir d("videonames");
    for (const char* name : {"clip:1.mkv", "-clip.mkv"}) {
        Child ch = start(d, {"--keys", "0.1:esc", "--video", name});
        EXPECT_EQ(wait_for(ch), 0) << name << ": " << slurp(ch.err);
        EXPECT_GT(fs::file_size(d / name), 0u) << name;
    }
    EXPECT_EQ(d.leftovers(), std::vector<std::string>{});
}

// --- interrupted runs --------------------------------------------------------------------

// The WAV's header agrees with its length: 44 bytes, then 2 per sample; the sound ends at
// zero, however the run ended.
void expect_complete_wav(const fs::path& p) {
    std::string w = slurp(p);
    ASSERT_GE(w.size(), 44u);
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(w[at])) |
               static_cast<uint32_t>(static_cast<uint8_t>(w[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(w[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(w[at + 3])) << 24;
    };
    EXPECT_EQ(u32(40), w.size() - 44);
    EXPECT_EQ(u32(4), w.size() - 8);
    EXPECT_GT(w.size(), 44u + 48000u) << "at least half a second of sound";
    EXPECT_EQ(w[w.size() - 2], 0);
    EXPECT_EQ(w[w.size() - 1], 0);
}

class Interrupted : public testing::TestWithParam<int> {};

TEST_P(Interrupted, KeepsCompleteOutputsAndEndsWith128PlusTheSignal) {
    const int sig = GetParam();
    Dir d("signal" + std::to_string(sig));
    const bool video = sig == SIGINT && have_ffmpeg();
    for (const char* f : {"sound.wav", "report.json", "trace.txt"}) std::ofstream(d / f) << EARLIER;
    std::vector<std::string> args = {"--keys",
                                     CONVERTER_SHOW,
                                     "--realtime",
                                     "--wav",
                                     (d / "sound.wav").string(),
                                     "--report",
                                     (d / "report.json").string(),
                                     "--trace-io",
                                     (d / "trace.txt").string(),
                                     "--frames",
                                     (d / "frames").string(),
                                     "--frame-every",
                                     "35"};
    if (video) {
        args.push_back("--video");
        args.push_back((d / "clip.mkv").string());
    }
    Child ch = start(d, args);
    // once a second of the show is there (frame 70 written), however slow the host is
    for (int i = 0; i < 3000 && !fs::exists(d / "frames" / "frame-000070.png"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(ch.pid, sig);
    EXPECT_EQ(wait_for(ch), 128 + sig);
    EXPECT_EQ(slurp(ch.err),
              "quillfern: interrupted by SIG" + std::string(sigabbrev_np(sig)) + "\n");

    nlohmann::json report = nlohmann::json::parse(slurp(d / "report.json"), nullptr, false);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["interrupted"], true);
    EXPECT_EQ(report["exit_status"], 128 + sig);
    EXPECT_EQ(report["program_ended"], false);
    expect_complete_wav(d / "sound.wav");
    std::string trace = slurp(d / "trace.txt");
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), '\n');
    EXPECT_FALSE(fs::is_empty(d / "frames"));
    if (video) {
        EXPECT_GT(fs::file_size(d / "clip.mkv"), 0u);
        EXPECT_EQ(std::system(("ffprobe -v error " + (d / "clip.mkv").string()).c_str()), 0);
    }
    EXPECT_EQ(d.leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EachSignal, Interrupted, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) {
                             switch (info.param) {
                             case SIGINT:
                                 return "Sigint";
                             case SIGTERM:
                                 return "Sigterm";
                             case SIGHUP:
                                 return "Sighup";
                             default:
                                 return "Sigquit";
                             }
                         });

} // namespace
