// The quillfern program run headless, as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "support/shell.h"

namespace {

struct Result {
    int status;
    std::string out;
};

Result run(const std::string& args) {
    std::string cmd = std::string(QF_BINARY) + " --headless --data " + QF_DATA_DIR +
                      " --rtc \"1994-12-24 18:00:00\" " + args + " 2>/dev/null";
    ShellResult s = run_shell(cmd);
    return Result{s.status, s.out};
}

std::filesystem::path temp(const std::string& name) {
    return std::filesystem::temp_directory_path() /
           ("qf_e2e_" + std::to_string(getpid()) + "_" + name);
}

const std::string MENU = "\n-Quillfern 1 intro by Vrask & Trellum-\n"
                         "Specify your sound hardware:\n"
                         "1   - PC speaker    (...)\n"
                         "2   - D/A converter (YEAAAH!)\n"
                         "3   - SoundBlaster  (Joo)\n"
                         "4   - No sound      (Shame...)\n"
                         "ESC - Get outta here!\n\n";

TEST(Headless, EscapeAtTheMenu) {
    Result r = run("--keys \"0.1:esc\"");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, MENU + "Zuz and Zov say bye-bye.\n");
}

TEST(Headless, EscapeAtThePortMenuPrintsNothingMore) {
    Result r = run("--keys \"0.1:2 0.2:esc\"");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, MENU +
                         "Where is your converter??\n1-4  - In LPTx\n5    - In user defined port\n"
                         "ESC  - In the Hell (=Get outta here!)\n\n");
}

TEST(Headless, OutOfKeysWhileWaitingEndsWithStatus3) {
    Result r = run("--keys \"0.1:a 0.2:5 0.3:enter 0.4:4\"");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, MENU + "Is your AT _REALLY_ slow (<10 MHz) Y/N? \n");
}

TEST(Headless, WholeRunLeavesTheMachineAsFound) {
    auto report = temp("report.json");
    auto trace = temp("trace.txt");
    Result r = run("--keys \"0.1:a 0.2:5 0.3:enter 0.4:4 0.5:x 0.6:y 20:esc 40:esc\" --report " +
                   report.string() + " --trace-io " + trace.string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(r.out.size() - 55),
              "\nOh what fun it is to ride in a one horse open sleigh!\n");
    std::ifstream in(report);
    nlohmann::json j = nlohmann::json::parse(in);
    EXPECT_EQ(j["exit_status"], 0);
    EXPECT_EQ(j["program_ended"], true);
    EXPECT_EQ(j["machine"]["vectors_at_power_on"], j["machine"]["vectors_at_power_off"]);
    EXPECT_EQ(j["machine"]["video_mode"], "02h");
    EXPECT_EQ(j["machine"]["pic_masks"]["master"], "B8h");
    EXPECT_EQ(j["machine"]["pit_channel0_divisor"], 65536);
    EXPECT_EQ(j["machine"]["dos_date"], "1994-12-24");
    EXPECT_EQ(j["waiting_for_key"], false);
    double secs = j["virtual_seconds"];
    EXPECT_GT(secs, 40.0);
    EXPECT_LT(secs, 60.0);
    // the trace folds the retrace polling into counted lines
    std::ifstream t(trace);
    std::string line;
    bool folded = false, eoi = false;
    while (std::getline(t, line)) {
        if (line.find(" r 03DA ") != std::string::npos && line.find(" x") != std::string::npos)
            folded = true;
        if (line.find(" w 0020 20") != std::string::npos) eoi = true;
    }
    EXPECT_TRUE(folded);
    EXPECT_TRUE(eoi);
    std::filesystem::remove(report);
    std::filesystem::remove(trace);
}

TEST(Headless, SameKeysSameRun) {
    auto a = temp("a.txt"), b = temp("b.txt");
    const std::string keys = "--keys \"0.1:4 0.2:y 1.1:esc 8:esc\" --trace-io ";
    run(keys + a.string());
    run(keys + b.string());
    std::ifstream fa(a), fb(b);
    std::stringstream sa, sb;
    sa << fa.rdbuf();
    sb << fb.rdbuf();
    EXPECT_GT(sa.str().size(), 1000u);
    EXPECT_EQ(sa.str(), sb.str());
    std::filesystem::remove(a);
    std::filesystem::remove(b);
}

TEST(Headless, BadOptionsAreRefused) {
    for (const char* bad : {"--keys \"1:nokey\"", "--lpt 378", "--rtc 1994-13-01",
                            "--free-memory 700", "--sb 220,x"}) {
        Result r = run(bad);
        EXPECT_EQ(r.status, 2) << bad;
    }
}

// Width and height of a PNG file, from its header.
std::pair<int, int> png_size(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    unsigned char h[24] = {};
    in.read(reinterpret_cast<char*>(h), sizeof h);
    auto be32 = [&](int i) { return h[i] << 24 | h[i + 1] << 16 | h[i + 2] << 8 | h[i + 3]; };
    return {be32(16), be32(20)};
}

TEST(Headless, LastScreenLingersAtTheDosPrompt) {
    struct Case {
        const char* keys;
        const char* linger; // the option, or "" for the default of 2 s
        double lingered;
        int frame_every;
    };
    const Case cases[] = {
        {"0.1:esc", "", 2.0, 5},
        {"0.1:esc", "--linger 0", 0.0, 1},
        {"0.1:4 0.2:y 20:esc 60:esc", "--linger 0.5", 0.5, 35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " " + c.linger);
        auto dir = temp("linger");
        auto report = temp("linger.json");
        std::filesystem::remove_all(dir);
        Result r =
            run(std::string("--keys \"") + c.keys + "\" " + c.linger + " --frames " + dir.string() +
                " --frame-every " + std::to_string(c.frame_every) + " --report " + report.string());
        EXPECT_EQ(r.status, 0);
        std::ifstream in(report);
        nlohmann::json j = nlohmann::json::parse(in);
        double end = j["program_end_seconds"], off = j["virtual_seconds"];
        // exactly the linger, unless the prompt's own output takes longer (its 40 accesses
        // to the local bus VGA's ports, 302.121 ns each)
        EXPECT_NEAR(off - end, std::max(c.lingered, 40 * 302.121e-9), 1e-9);
        // the frames go on to the power-off, and the last one is the text screen
        uint64_t frames = j["frames"];
        EXPECT_NEAR(static_cast<double>(frames) / 70.086, off, 0.05);
        std::filesystem::path last;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (last.empty() || e.path() > last) last = e.path();
        EXPECT_EQ(png_size(last), std::make_pair(720, 400));
        std::filesystem::remove_all(dir);
        std::filesystem::remove(report);
    }
}

// Where the show's files come from: --data, else the current directory when it holds
// any of them, else the built set beside the program; a --data that is no folder is a
// bad option.
TEST(Headless, DataFolder) {
    auto cwd = temp("cwd");
    std::filesystem::remove_all(cwd);
    std::filesystem::create_directories(cwd / "sub");
    std::ofstream(cwd / "a-file") << "x";
    struct Case {
        const char* setup; // files made in the current directory first
        std::string data;  // the --data option, or ""
        int status;
        const char* out; // the end of standard output, or the start of the one error line
    };
    const std::string whole = "--keys \"0.1:4 0.2:y 20:esc 60:esc\"";
    const Case cases[] = {
        {"", "", 0, "one horse open sleigh!\n"}, // the built set beside the program
        {"QUILLF.003", "", 0, "ckligt minne! (Or sth like that)\n"}, // the directory's own
        {"", "--data .", 0, "ckligt minne! (Or sth like that)\n"},
        {"", "--data /nonexistent", 2,
         "quillfern: --data: no such folder: /nonexistent; see quillfern --help\n"},
        {"", "--data a-file", 2, "quillfern: --data: not a folder: a-file; see quillfern --help\n"},
        {"", "--data sub", 0, "ckligt minne! (Or sth like that)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setup) + " " + c.data);
        std::filesystem::remove(cwd / "QUILLF.003");
        if (*c.setup) std::ofstream(cwd / c.setup) << "";
        ShellResult r = run_shell("cd " + cwd.string() + " && " + QF_BINARY + " --headless " +
                                  c.data + " " + whole + " 2>&1");
        EXPECT_EQ(r.status, c.status);
        if (c.status == 2) {
            EXPECT_EQ(r.out, c.out); // one line, and nothing from the show
        } else {
            ASSERT_GE(r.out.size(), std::strlen(c.out));
            EXPECT_EQ(r.out.substr(r.out.size() - std::strlen(c.out)), c.out);
        }
    }
    std::filesystem::remove_all(cwd);
}

} // namespace
