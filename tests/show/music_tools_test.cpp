// qfasset's module commands: the windows and the rendering are the show's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

#include "music_fixture.h"

using namespace music_fixture;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int qfasset(const std::string& args, const fs::path& err) {
    const std::string cmd =
        std::string(QFASSET_BINARY) + " " + args + " >/dev/null 2>" + err.string();
    int raw = std::system(cmd.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Three patterns of different lengths played 2, 0, 2, 1 (pattern 1's length is 0, so
// the rendering plays its whole window).
FixtureModule tool_module() {
    FixtureModule m;
    std::vector<uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 5);
    m.sample(1, bytes).repeat_length_words = 150;
    m.cell(0, 0, 0, 1, 428);
    m.cell(0, 3, 0, 0, 0, 0x0D, 0);
    m.cell(1, 0, 0, 1, 404, 0x0D, 0);
    m.cell(2, 0, 0, 1, 214);
    m.cell(2, 0, 1, 0, 0, 0x0F, 1);
    m.song_length = 4;
    m.orders = {2, 0, 2, 1};
    return m;
}

TEST(MusicTools, PremixAndRenderAreTheShowsWindows) {
    const fs::path dir = fs::temp_directory_path() / ("qf_music_tools_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const FixtureModule m = tool_module();
    {
        std::ofstream(dir / "tune.mod", std::ios::binary)
            .write(reinterpret_cast<const char*>(module_bytes(m).data()),
                   static_cast<long>(module_bytes(m).size()));
    }
    const Rendered want = render_all(m);
    ASSERT_EQ(want.lengths, (std::vector<uint16_t>{3060, 0, 64 * 170}));

    const std::string mod = (dir / "tune.mod").string();
    ASSERT_EQ(qfasset("module premix " + mod + " " + (dir / "out").string(), dir / "err"), 0);
    for (int k = 0; k < 3; k++) {
        std::vector<uint8_t> got = slurp(dir / "out" / ("pattern-" + std::to_string(k) + ".u8"));
        EXPECT_EQ(got, std::vector<uint8_t>(want.windows[k].begin(),
                                            want.windows[k].begin() + want.lengths[k]))
            << k;
    }
    EXPECT_FALSE(fs::exists(dir / "out" / "pattern-3.u8"));

    ASSERT_EQ(qfasset("module render " + mod + " " + (dir / "tune.wav").string(), dir / "err"), 0);
    std::vector<uint8_t> wav = slurp(dir / "tune.wav");
    ASSERT_GE(wav.size(), 44u);
    auto le = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++) v |= static_cast<uint32_t>(wav[at + i]) << (8 * i);
        return v;
    };
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(le(22, 2), 1u);    // mono
    EXPECT_EQ(le(24, 4), 8372u); // the mixing rate
    EXPECT_EQ(le(34, 2), 8u);    // bits
    std::vector<uint8_t> pcm;
    for (int k : {2, 0, 2, 1}) {
        size_t n = want.lengths[k] ? want.lengths[k] : 65536;
        pcm.insert(pcm.end(), want.windows[k].begin(),
                   want.windows[k].begin() + static_cast<long>(n));
    }
    EXPECT_EQ(le(40, 4), pcm.size());
    EXPECT_TRUE(std::vector<uint8_t>(wav.begin() + 44, wav.end()) == pcm);

    ASSERT_EQ(qfasset("module info " + mod, dir / "err"), 0);

    FixtureModule bad = m;
    bad.song_length = 200;
    {
        std::ofstream(dir / "bad.mod", std::ios::binary)
            .write(reinterpret_cast<const char*>(module_bytes(bad).data()),
                   static_cast<long>(module_bytes(bad).size()));
    }
    EXPECT_EQ(qfasset("module info " + (dir / "bad.mod").string(), dir / "err"), 1);
    std::vector<uint8_t> err = slurp(dir / "err");
    EXPECT_NE(std::string(err.begin(), err.end()).find("Bad module!"), std::string::npos);
    fs::remove_all(dir);
}

} // namespace
