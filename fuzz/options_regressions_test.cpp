// The option parser's kept fuzz inputs replayed as tests: every command line kept in
// fuzz/regressions/options/ goes on silently or ends with its one line of message, leaving
// nothing behind (fuzz/options_harness.h). Beside its harness, as tests/show cannot see a
// front end.
#include <gtest/gtest.h>

#include <unistd.h>

#include "kept_inputs.h"
#include "options_harness.h"

namespace {

TEST(OptionsFuzzRegressions, KeptCommandLinesKeepEveryInvariant) {
    const std::vector<KeptInput> inputs = kept_inputs("options");
    EXPECT_GE(inputs.size(), 12u) << "too few kept command lines: the corpus was not replayed";
    int accepted = 0;
    for (const KeptInput& in : inputs) {
        SCOPED_TRACE(in.path.string());
        const ParserVerdict v = fuzz_options(in.bytes.data(), in.bytes.size());
        EXPECT_EQ(v.problem, "");
        if (v.accepted) accepted++;
    }
    // the corpus covers both ends: command lines that go on and ones that are refused
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, static_cast<int>(inputs.size()));
}

// The harness keeps the parser's files in its own folder: an absolute path, or one that
// climbs out through "..", given to the options that make a folder or try a file there,
// reaches nothing outside it.
TEST(OptionsFuzzHarness, PathsStayInItsFolder) {
    namespace fs = std::filesystem;
    const std::string name = "qf_options_harness_" + std::to_string(::getpid());
    const fs::path outside = fs::temp_directory_path() / name;
    fs::remove_all(outside);
    const std::string abs = (outside / "frames").string();
    const std::string up = "../" + name + "/frames"; // from a folder beside it
    const std::vector<std::string> lines[] = {
        {"--frames", abs},         {"--frames=" + abs},        {"--report", abs + ".json"},
        {"--frames", up},          {"--frames", "./../" + up}, {"--wav=" + up + ".wav"},
        {"--trace-io", abs + "x"}, {"--frames", "a/../" + up},
    };
    for (const std::vector<std::string>& args : lines) {
        std::string input;
        for (const std::string& a : args) input += (input.empty() ? "" : std::string(1, '\0')) + a;
        SCOPED_TRACE(input);
        const ParserVerdict v =
            fuzz_options(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        EXPECT_EQ(v.problem, "");
        EXPECT_FALSE(fs::exists(outside));
    }
    fs::remove_all(outside);
}

} // namespace
