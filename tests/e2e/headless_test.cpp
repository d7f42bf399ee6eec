// The quillfern program run headless, as a user runs it.
#include <gtest/gtest.h>

#include <cstdio>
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

} // namespace
