// After the whole show with each sound device, the machine is as the program found it:
// the report's vectors at power-off equal those at power-on (every vector it reports),
// and the PIC masks, the timer's divisor and the speaker's bits of port 61h equal their
// power-on values. Where the report gives those values at power-on they are compared;
// else with a run that ends at the first question, before the show touches anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>

#include "support/shell.h"

namespace fs = std::filesystem;

namespace {

nlohmann::json report_of(const std::string& keys, const std::string& name) {
    const fs::path report =
        fs::temp_directory_path() / ("qf_as_found_" + std::to_string(getpid()) + "_" + name);
    ShellResult s = run_shell(std::string(QF_BINARY) + " --headless --data " + QF_DATA_DIR +
                              " --rtc \"1994-12-24 18:00:00\" --keys \"" + keys + "\" --report " +
                              report.string() + " >/dev/null 2>&1");
    EXPECT_EQ(s.status, 0) << keys;
    std::ifstream in(report);
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    fs::remove(report);
    return j.is_object() ? j["machine"] : nlohmann::json{};
}

unsigned speaker_bits(const nlohmann::json& port61) {
    return std::stoul(port61.get<std::string>(), nullptr, 16) & 0x03;
}

struct Device {
    const char* name;
    const char* keys;
};

class AsFound : public testing::TestWithParam<Device> {};

TEST_P(AsFound, AfterTheShow) {
    static const nlohmann::json untouched = report_of("0.1:esc", "menu");
    ASSERT_TRUE(untouched.is_object());
    const nlohmann::json m = report_of(GetParam().keys, GetParam().name);
    ASSERT_TRUE(m.is_object());
    EXPECT_EQ(m["vectors_at_power_on"], m["vectors_at_power_off"]);
    EXPECT_GE(m["vectors_at_power_on"].size(), 6u);
    EXPECT_EQ(m["pic_masks"], m.value("pic_masks_at_power_on", untouched["pic_masks"]));
    EXPECT_EQ(m["pit_channel0_divisor"],
              m.value("pit_channel0_divisor_at_power_on", nlohmann::json(65536)));
    EXPECT_EQ(speaker_bits(m["port_61h"]), speaker_bits(untouched["port_61h"]));
}

INSTANTIATE_TEST_SUITE_P(EachDevice, AsFound,
                         testing::Values(Device{"None", "0.1:4 0.2:y 20:esc 60:esc"},
                                         Device{"Speaker", "0.1:1 0.2:n 20:esc 60:esc"},
                                         Device{"Converter", "0.1:2 0.2:1 0.3:y 20:esc 60:esc"},
                                         Device{"Card", "0.1:3 0.2:n 20:esc 60:esc"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
