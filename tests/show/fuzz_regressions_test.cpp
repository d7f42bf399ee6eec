// The fuzz harnesses' inputs replayed as tests: every input kept in fuzz/regressions/
// <harness>/ (a minimised corpus of the fuzz targets, set-up bytes first, reaching the
// loaders' failing opens, short reads and lack of memory as well as their successes) and
// the default data files must load with every invariant of the harness holding. And the chain check
// the harnesses rely on must see a broken chain. The key-script parser's kept scripts keep
// its promises (fuzz/key_script_harness.h); the option parser's command lines are replayed
// by qftests_host, as a front end's (fuzz/options_regressions_test.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"
#include "kept_inputs.h"
#include "key_script_harness.h"
#include "pc/runtime.h"
#include "support/test_machine.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct HarnessCase {
    const char* name;                                      // the folder under fuzz/regressions
    std::string (*run)(const uint8_t*, size_t);            // the file as it is
    std::string (*run_controlled)(const uint8_t*, size_t); // set-up bytes, then the file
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
    EXPECT_GE(inputs.size(), 12u) << "too few kept inputs in " << kept.string()
                                  << ": the corpus was not replayed";
    int loaded = 0;
    for (const fs::path& p : inputs) {
        SCOPED_TRACE(p.string());
        const std::vector<uint8_t> data = read_bytes(p);
        EXPECT_EQ(h.run_controlled(data.data(), data.size()), "");
        if (fuzz_loaded_count() > 0) loaded++;
    }
    // the corpus covers both ends: inputs that load and inputs that are refused
    EXPECT_GT(loaded, 0);
    EXPECT_LT(loaded, static_cast<int>(inputs.size()));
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
    testing::Values(
        HarnessCase{
            "picture", fuzz_pictures, fuzz_pictures_controlled, {"quillf.001", "quillf.004"}, 2},
        HarnessCase{"font", fuzz_fonts, fuzz_fonts_controlled, {"quillf.002", "quillf.003"}, 2},
        HarnessCase{"module", fuzz_module, fuzz_module_controlled, {"quillf.000"}, 1}),
    [](const testing::TestParamInfo<HarnessCase>& i) { return std::string(i.param.name); });

TEST(KeyScriptFuzzRegressions, KeptScriptsKeepEveryInvariant) {
    const std::vector<KeptInput> inputs = kept_inputs("key_script");
    EXPECT_GE(inputs.size(), 12u) << "too few kept scripts: the corpus was not replayed";
    int accepted = 0;
    for (const KeptInput& in : inputs) {
        SCOPED_TRACE(in.path.string());
        const ParserVerdict v = fuzz_key_script(in.bytes.data(), in.bytes.size());
        EXPECT_EQ(v.problem, "");
        if (v.accepted) accepted++;
    }
    // the corpus covers both ends: scripts that are taken and scripts that are refused
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, static_cast<int>(inputs.size()));
}

// The set-up bytes reach each failure path: the default file with the most memory and
// whole reads, with its open failing, with no memory, and with its first read short.
TEST(FuzzSetup, BytesChooseMemoryOpenAndShortReads) {
    struct Case {
        const char* what;
        uint8_t memory, faults;
        int picture_loads, module_loads;
    } cases[] = {
        {"as it is", 0xFF, 0x00, 2, 1},
        {"the open fails", 0xFF, 0xC0, 0, 0},
        {"no memory", 0x00, 0x00, 0, 0},
        {"the first read gives nothing", 0xFF, 0x01, 1, 0},
        {"the first read gives three quarters", 0xFF, 0x31, 1, 0},
        {"the fifteenth read is short: none of the pictures' is", 0xFF, 0x0F, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const struct {
            const char* file;
            std::string (*run)(const uint8_t*, size_t);
            int loads;
        } harnesses[] = {{"quillf.001", fuzz_pictures_controlled, c.picture_loads},
                         {"quillf.000", fuzz_module_controlled, c.module_loads}};
        for (const auto& h : harnesses) {
            std::vector<uint8_t> data = {c.memory, c.faults};
            const std::vector<uint8_t> file = read_bytes(fs::path(QF_DATA_DIR) / h.file);
            data.insert(data.end(), file.begin(), file.end());
            EXPECT_EQ(h.run(data.data(), data.size()), "") << h.file;
            EXPECT_EQ(fuzz_loaded_count(), h.loads) << h.file;
        }
    }
}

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
