// Every output holds the whole run, whichever others are written beside it: the WAV file
// is the run's virtual seconds of sound at 48 kHz (within one sample), and the I/O trace
// ends with the last access before the power went off. Each combination takes the sound
// and the trace along another path (a video takes the sound with every frame, a WAV
// alone in batches), so each is run.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/shell.h"

namespace fs = std::filesystem;

namespace {

// The converter's show, to its end, then half a second at DOS's prompt.
const std::string SHOW =
    "--headless --keys '0.1:2 0.2:1 0.3:y 5:esc 7:esc' --rtc '1994-12-24 18:00:00'";

struct Dir {
    fs::path dir;
    Dir() {
        dir = fs::temp_directory_path() / ("qf_complete_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Dir() { fs::remove_all(dir); }
    std::string operator/(const std::string& n) const { return (dir / n).string(); }
};

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

double virtual_seconds(const std::string& report) {
    std::ifstream in(report);
    return nlohmann::json::parse(in)["virtual_seconds"].get<double>();
}

// "time_us r|w port value [xCOUNT]": the time in microseconds.
double trace_time(const std::string& line) {
    return std::stod(line.substr(0, line.find(' ')));
}

TEST(OutputCompleteness, EveryCombinationHoldsTheWholeRun) {
    Dir d;
    // the trace of a longer run, of which every shorter run's trace is the beginning
    ShellResult ref = run_shell("'" QF_BINARY "' " + SHOW + " --linger 1.5 --trace-io '" +
                                d / "ref.txt" + "' >/dev/null");
    ASSERT_EQ(ref.status, 0);
    const std::vector<std::string> longer = lines_of(d / "ref.txt");
    const struct {
        const char* what;
        std::string extra;
        bool trace;
    } cases[] = {
        {"WAV alone", "", false},
        {"WAV and video", " --video '" + d / "v.mkv" + "'", false},
        {"WAV and frames", " --frames '" + d / "frames" + "' --frame-every 100", false},
        {"WAV and trace", " --trace-io '" + d / "t.txt" + "'", true},
        {"everything",
         " --trace-io '" + d / "t.txt" + "' --video '" + d / "v.mkv" + "' --frames '" +
             d / "frames" + "' --frame-every 100",
         true},
    };
    for (const auto& c : cases) {
        fs::remove(d / "t.txt");
        ShellResult r =
            run_shell("'" QF_BINARY "' " + SHOW + " --linger 0.5 --wav '" + d / "a.wav" +
                      "' --report '" + d / "r.json" + "'" + c.extra + " >/dev/null");
        ASSERT_EQ(r.status, 0) << c.what;
        const double secs = virtual_seconds(d / "r.json");
        const double samples = static_cast<double>(fs::file_size(d / "a.wav") - 44) / 2;
        EXPECT_LE(std::fabs(samples - secs * 48000), 1.0)
            << c.what << ": " << samples << " samples for " << secs << " s";
        if (!c.trace) continue;
        const std::vector<std::string> t = lines_of(d / "t.txt");
        ASSERT_FALSE(t.empty()) << c.what;
        ASSERT_LT(t.size(), longer.size()) << c.what;
        for (size_t i = 0; i + 1 < t.size(); i++)
            ASSERT_EQ(t[i], longer[i]) << c.what << " line " << i;
        // the last line may be a run of reads that the longer run carries on
        const std::string& last = t.back();
        EXPECT_EQ(last.substr(0, last.find(" x")),
                  longer[t.size() - 1].substr(0, longer[t.size() - 1].find(" x")))
            << c.what;
        // and the longer run's next access came after this run's power went off
        EXPECT_GT(trace_time(longer[t.size()]), secs * 1e6)
            << c.what << ": lost " << longer[t.size()];
    }
}

} // namespace
