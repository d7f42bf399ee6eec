// The fuzz harnesses' inputs replayed as tests: every input kept in fuzz/regressions/
// <harness>/ (what the fuzzers once found) and the default data files must load with
// every invariant of the harness holding. And the chain check the harnesses rely on
// must see a broken chain.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"
#include "pc/runtime.h"
#include "support/test_machine.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct HarnessCase {
    const char* name; // the folder under fuzz/regressions
    std::string (*run)(const uint8_t*, size_t);
    std::vector<const char*> default_files;
    int default_loads; // loaders that accept a default file
};

class FuzzRegressions : public testing::TestWithParam<HarnessCase> {};

TEST_P(FuzzRegressions, KeptInputsAndDefaultFilesKeepEveryInvariant) {
    const HarnessCase& h = GetParam();
    std::vector<fs::path> inputs;
    const fs::path kept = fs::path(QF_FUZZ_REGRESSIONS) / h.name;
    if (fs::is_directory(kept)) {
        for (const auto& e : fs::directory_iterator(kept)) {
            if (e.is_regular_file() && e.path().filename().string()[0] != '.')
                inputs.push_back(e.path());
        }
    }
    for (const fs::path& p : inputs) {
        SCOPED_TRACE(p.string());
        const std::vector<uint8_t> data = read_bytes(p);
        EXPECT_EQ(h.run(data.data(), data.size()), "");
    }
    for (const char* f : h.default_files) {
        const fs::path p = fs::path(QF_DATA_DIR) / f;
        SCOPED_TRACE(p.string());
        ASSERT_TRUE(fs::exists(p));
        const std::vector<uint8_t> data = read_bytes(p);
        EXPECT_EQ(h.run(data.data(), data.size()), "");
        EXPECT_EQ(fuzz_loaded_count(), h.default_loads);
    }
    // and the empty file
    EXPECT_EQ(h.run(nullptr, 0), "");
}

INSTANTIATE_TEST_SUITE_P(
    , FuzzRegressions,
    // a Picture file is no IFF picture (no "CMAP"), but loads raw; a font file's
    // edge byte is no decimal number
    testing::Values(HarnessCase{"picture", fuzz_pictures, {"quillf.001", "quillf.004"}, 2},
                    HarnessCase{"font", fuzz_fonts, {"quillf.002", "quillf.003"}, 2},
                    HarnessCase{"module", fuzz_module, {"quillf.000"}, 1}),
    [](const testing::TestParamInfo<HarnessCase>& i) { return std::string(i.param.name); });

// A block is allocated, then one byte of the memory control block behind it is changed,
// as a loader writing one byte past its block would.
struct ChainCase {
    const char* name;
    uint16_t at;   // offset in the control block after the allocated one
    uint8_t value; // written there
    const char* problem_starts;
};

class McbChainCheck : public testing::TestWithParam<ChainCase> {};

TEST_P(McbChainCheck, SeesAByteWrittenPastABlock) {
    const ChainCase& c = GetParam();
    auto tm = make_test_machine();
    run_on(*tm, [&] {
        uint16_t a = dos_allocate(10);
        uint16_t b = dos_allocate(20);
        ASSERT_NE(a, 0);
        ASSERT_NE(b, 0);
        McbChain whole = mcb_chain(*tm->m);
        EXPECT_EQ(whole.problem, "");
        EXPECT_EQ(whole.owned_blocks, 2);
        EXPECT_EQ(whole.blocks, 3);
        far_byte(static_cast<uint16_t>(a + 10), c.at) = c.value; // b's control block
        McbChain broken = mcb_chain(*tm->m);
        EXPECT_EQ(broken.problem.rfind(c.problem_starts, 0), 0u) << broken.problem;
    });
}

INSTANTIATE_TEST_SUITE_P(, McbChainCheck,
                         testing::Values(ChainCase{"Type", 0, 0x00, "no memory control block"},
                                         ChainCase{"TypeLast", 0, 'Z', "the last block ends"},
                                         ChainCase{"SizeLow", 3, 0x13, "no memory control block"},
                                         ChainCase{"SizeHigh", 4, 0xFF, "the chain runs past"}),
                         [](const testing::TestParamInfo<ChainCase>& i) {
                             return std::string(i.param.name);
                         });

} // namespace
