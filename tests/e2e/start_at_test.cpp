// --start-at: the machine runs to the moment unseen and unheard, then the run goes on as
// the front end does, with the outputs starting there and the frames numbered from
// power-on; what follows is what a whole run shows at that moment.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unistd.h>

#include "support/shell.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The README's keys, started at 45 s (the dialogue scene) and at 12.5 s (the scroller):
// the first frames written are those of the whole run, the WAV starts at the moment, and
// the report says where the run started.
TEST(StartAt, TheFirstFramesAreThoseOfTheWholeRun) {
    const fs::path dir = fs::temp_directory_path() / ("qf_start_at_" + std::to_string(getpid()));
    const std::string run = std::string(QF_BINARY) + " --headless --data " + QF_DATA_DIR +
                            " --keys \"0.1:4 0.2:y 20:esc 60:esc\" --rtc \"1994-12-24 18:00:00\" ";
    for (const char* start : {"45", "12.5"}) {
        SCOPED_TRACE(start);
        fs::remove_all(dir);
        fs::create_directories(dir);
        const double at = std::stod(start);
        ASSERT_EQ(run_shell(run + "--start-at " + start + " --max-seconds " +
                            std::to_string(at + 0.2) + " --frames " + (dir / "from").string() +
                            " --wav " + (dir / "from.wav").string() + " --report " +
                            (dir / "r.json").string() + " 2>/dev/null >/dev/null")
                      .status,
                  0);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "from"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        ASSERT_GE(names.size(), 10u);
        // the first frame after the moment: frame N completes at N / 70.086 s
        const int first = std::stoi(names.front().substr(6, 6));
        EXPECT_GE(first / 70.086, at);
        EXPECT_LT((first - 1) / 70.086, at + 0.02);
        const std::string wanted = std::to_string(first) + "," + std::to_string(first + 9);
        ASSERT_EQ(run_shell(run + "--max-seconds " + std::to_string(at + 1) + " --frames " +
                            (dir / "whole").string() + " --frame-at " + wanted +
                            " 2>/dev/null >/dev/null")
                      .status,
                  0);
        for (const std::string& n : {names[0], names[9]})
            EXPECT_EQ(slurp(dir / "from" / n), slurp(dir / "whole" / n)) << n;
        const nlohmann::json j = nlohmann::json::parse(slurp(dir / "r.json"));
        EXPECT_EQ(j["started_at_seconds"], at);
        // 0.2 s of sound at 48 kHz, 16 bits, after the 44-byte header
        EXPECT_NEAR(static_cast<double>(fs::file_size(dir / "from.wav") - 44), 0.2 * 96000, 200);
    }
    fs::remove_all(dir);
}

} // namespace
