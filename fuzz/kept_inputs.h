// The inputs kept for one harness in fuzz/regressions/<harness>/, for the tests that
// replay them (QF_FUZZ_REGRESSIONS is the folder fuzz/regressions).
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct KeptInput {
    std::filesystem::path path;
    std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Every plain file of the harness's folder but hidden ones, in no set order.
inline std::vector<KeptInput> kept_inputs(const std::string& harness) {
    std::vector<KeptInput> inputs;
    const std::filesystem::path kept = std::filesystem::path(QF_FUZZ_REGRESSIONS) / harness;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(kept, ec)) {
        if (e.is_regular_file() && e.path().filename().string()[0] != '.')
            inputs.push_back({e.path(), file_bytes(e.path())});
    }
    return inputs;
}
