// The default tune quillf.000 as the build makes it: a module that the show's loader and
// pre-mixer take as meant and that ordinary module players play the same way, within the
// memory that the show has while it loads.

#include "tune.h"

#include "assets/font.h"
#include "pc/machine.h"
#include "scenes/scroller_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

using namespace tunegen;
namespace fs = std::filesystem;

namespace {

Bytes read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const Bytes& tune_file() {
    static const Bytes b = read_bytes(fs::path(QF_DATA_DIR) / "quillf.000");
    return b;
}

// Output samples of one pass through the order table, at speed x 170 samples a row,
// following the speed and break commands in play order as a module player does.
std::size_t pass_samples(const LoadedModule& m) {
    std::size_t total = 0;
    int speed = 6;
    for (int i = 0; i < m.song_length; ++i) {
        for (int row = 0; row < ROWS; ++row) {
            bool brk = false;
            for (int c = 0; c < CHANNELS; ++c) {
                const RawCell cell = raw_cell(m, m.order[static_cast<std::size_t>(i)], row, c);
                if (cell.effect == EFFECT_SPEED) speed = cell.param;
                if (cell.effect == EFFECT_BREAK) brk = true;
            }
            if (brk) break;
            total += static_cast<std::size_t>(speed) * TICK_SAMPLES;
        }
    }
    return total;
}

// Signed samples of a PCM WAV file (8-bit unsigned or 16-bit), scaled to -1..1.
std::vector<double> wav_samples(const Bytes& b) {
    std::vector<double> out;
    int bits = 8;
    for (std::size_t i = 12; i + 8 <= b.size();) {
        const std::uint32_t n =
            static_cast<std::uint32_t>(b[i + 4] | b[i + 5] << 8 | b[i + 6] << 16 | b[i + 7] << 24);
        const std::string id(b.begin() + static_cast<long>(i),
                             b.begin() + static_cast<long>(i + 4));
        if (id == "fmt ") bits = b[i + 8 + 14];
        if (id == "data") {
            const std::size_t step = static_cast<std::size_t>(bits / 8);
            for (std::size_t k = i + 8; k + step <= i + 8 + n && k + step <= b.size(); k += step)
                out.push_back(bits == 8
                                  ? (b[k] - 128) / 128.0
                                  : static_cast<std::int16_t>(b[k] | b[k + 1] << 8) / 32768.0);
            break;
        }
        i += 8 + n + (n & 1);
    }
    return out;
}

// Loudness per tick (170 samples).
std::vector<double> envelope(const std::vector<double>& x) {
    std::vector<double> e;
    for (std::size_t i = 0; i + TICK_SAMPLES <= x.size(); i += TICK_SAMPLES) {
        double s = 0;
        for (int k = 0; k < TICK_SAMPLES; ++k)
            s += x[i + static_cast<std::size_t>(k)] * x[i + static_cast<std::size_t>(k)];
        e.push_back(std::sqrt(s / TICK_SAMPLES));
    }
    return e;
}

// Correlation of the rises in loudness (the note onsets) of two envelopes, b shifted.
double onset_correlation(const std::vector<double>& a, const std::vector<double>& b, int lag) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 8; i + 8 < std::min(a.size(), b.size()); ++i) {
        const std::size_t j = static_cast<std::size_t>(static_cast<long>(i) + lag);
        const double x = std::max(0.0, a[i] - a[i - 1]), y = std::max(0.0, b[j] - b[j - 1]);
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return ab / std::sqrt(aa * bb);
}

} // namespace

TEST(Tune, FileLayout) {
    const Bytes& f = tune_file();
    ASSERT_GE(f.size(), 1084u) << "build/data/quillf.000 is missing or short";
    const LoadedModule m = read_module(f);
    EXPECT_EQ(m.bytes_used, f.size()); // nothing behind the last sample
    EXPECT_EQ(m.tag, "M.K.");
    EXPECT_EQ(m.restart, 0x7F);
    EXPECT_EQ(m.header_length[2], static_cast<unsigned>(SAMPLE3_BYTES)); // 3283 words
    EXPECT_EQ(m.pattern_count, 6);
    ASSERT_GE(m.song_length, 12);
    ASSERT_LE(m.song_length, 20);
    std::vector<bool> played(static_cast<std::size_t>(m.pattern_count), false);
    for (int i = 0; i < 128; ++i) {
        if (i < m.song_length)
            played[m.order[static_cast<std::size_t>(i)]] = true;
        else
            EXPECT_EQ(m.order[static_cast<std::size_t>(i)], 0) << "order entry " << i;
    }
    for (bool p : played) EXPECT_TRUE(p);
    for (int s = 0; s < SAMPLE_SLOTS; ++s) {
        SCOPED_TRACE("sample " + std::to_string(s + 1));
        EXPECT_EQ(m.finetune[s], 0);
        EXPECT_LE(m.volume[s], 64);
        if (m.repeat_length[s] > 2) {
            EXPECT_GE(m.repeat_length[s], 6u); // also a loop for the show's loader
            EXPECT_LE(m.repeat_start[s] + m.repeat_length[s], m.header_length[s]);
        } else {
            EXPECT_EQ(m.repeat_length[s], 2u); // one word: no loop
            EXPECT_EQ(m.repeat_start[s], 0u);
            if (m.length[s] >= 2) {
                EXPECT_EQ(m.data[s][0], 0);
                EXPECT_EQ(m.data[s][1], 0);
            }
        }
    }
}

TEST(Tune, CellsKeepToWhatEveryPlayerReadsAlike) {
    const LoadedModule m = read_module(tune_file());
    for (int p = 0; p < m.pattern_count; ++p)
        for (int row = 0; row < ROWS; ++row)
            for (int c = 0; c < CHANNELS; ++c) {
                SCOPED_TRACE("pattern " + std::to_string(p) + " row " + std::to_string(row) +
                             " channel " + std::to_string(c + 1));
                const RawCell cell = raw_cell(m, p, row, c);
                // A note is a period of the table (C-1 to B-3) and carries its sample; a
                // sample number never stands alone.
                if (cell.period) {
                    EXPECT_NE(note_of_period(cell.period), 0) << "period " << cell.period;
                    ASSERT_GE(cell.sample, 1);
                    ASSERT_LE(cell.sample, SAMPLE_SLOTS);
                    EXPECT_GT(m.length[static_cast<std::size_t>(cell.sample - 1)], 0u);
                } else {
                    EXPECT_EQ(cell.sample, 0);
                }
                // Every channel starts its own note on row 0: nothing rings on.
                if (row == 0) {
                    EXPECT_NE(cell.period, 0);
                }
                switch (cell.effect) {
                case 0:
                    EXPECT_EQ(cell.param, 0);
                    break;
                case EFFECT_VOLUME:
                    EXPECT_LE(cell.param, 64);
                    break;
                case EFFECT_BREAK:
                    EXPECT_EQ(cell.param, 0);
                    break;
                case EFFECT_SPEED:
                    EXPECT_GT(cell.param, 0);
                    EXPECT_LT(cell.param, 0x20); // a speed, never a tempo
                    break;
                default:
                    ADD_FAILURE() << "effect " << cell.effect;
                }
            }
}

// While the tune loads, the show holds the pre-mix block, the raw patterns and samples,
// and then, in the scroller set-up, the first picture file (briefly), the logo strip and
// the font buffer, all in the default free memory, a paragraph of header per block. One
// more pattern would cost another 64 KB window and must not fit.
TEST(Tune, FitsTheShowsMemoryWithNoRoomForAnotherPattern) {
    const LoadedModule m = read_module(tune_file());
    const auto picture = fs::file_size(fs::path(QF_DATA_DIR) / "quillf.001");
    const Budget b =
        memory_budget(m, MachineConfig{}.free_memory_kb, static_cast<unsigned>(picture),
                      LOGO_STRIP_BYTES, font_image_size(32));
    EXPECT_LE(b.total(), b.available) << "short by " << (b.total() - b.available) * 16 << " bytes";
    RecordProperty("spare_bytes",
                   static_cast<int>(b.available - std::min(b.total(), b.available)) * 16);
    EXPECT_GT(b.total() + 4096 + 65, b.available) << "room for another pattern";
}

TEST(Tune, PremixIsOnePassAtSpeedTimes170AndStaysInRange) {
    const LoadedModule m = read_module(tune_file());
    const Render r = premix(tune_file());
    EXPECT_EQ(r.song.size(), pass_samples(m));
    for (const Bytes& p : r.patterns) EXPECT_EQ(p.size(), 64u * 6 * TICK_SAMPLES);
    double sum = 0, sq = 0;
    int lo = 255, hi = 0;
    for (std::uint8_t v : r.song) {
        sum += v;
        sq += (v - 128.0) * (v - 128.0);
        lo = std::min<int>(lo, v);
        hi = std::max<int>(hi, v);
    }
    const double n = static_cast<double>(r.song.size());
    EXPECT_GT(lo, 0); // no clipping
    EXPECT_LT(hi, 255);
    EXPECT_NEAR(sum / n, 128, 2); // four channels at full volume rest on the midpoint
    const double rms = std::sqrt(sq / n);
    EXPECT_GT(rms, 10); // not too quiet
    EXPECT_LT(rms, 40);
    // Every channel keeps sounding (rests play the silence sample), so the level never
    // drops by a channel's share of the midpoint: no thumps where notes end.
    for (std::size_t i = 0; i + 2048 <= r.song.size(); i += 1024) {
        double a = 0;
        for (std::size_t k = 0; k < 2048; ++k) a += r.song[i + k];
        ASSERT_NEAR(a / 2048, 128, 4) << "at sample " << i;
    }
}

// A real module player ticks every 2.5 / 125 s, 170 samples at 8500 Hz: it must play the
// same rows for the same time, with the notes where the show's pre-mix has them.
TEST(Tune, RealPlayerPlaysTheSamePass) {
    if (std::system("command -v openmpt123 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "openmpt123 not installed";
    const fs::path dir = fs::temp_directory_path() / ("qf_tune_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path mod = dir / "quillf.000";
    {
        std::ofstream out(mod, std::ios::binary);
        out.write(reinterpret_cast<const char*>(tune_file().data()),
                  static_cast<std::streamsize>(tune_file().size()));
    }
    const std::string cmd =
        "openmpt123 -q --render --output-type wav --samplerate 8500 --channels 1 --no-float "
        "--filter 1 --ramping 0 --ctl play.at_end=stop --force '" +
        mod.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<double> theirs = wav_samples(read_bytes(dir / "quillf.000.wav"));
    fs::remove_all(dir);

    const LoadedModule m = read_module(tune_file());
    EXPECT_EQ(theirs.size(), pass_samples(m));
    std::vector<double> ours;
    for (std::uint8_t v : premix(tune_file()).song) ours.push_back((v - 128) / 128.0);
    const std::vector<double> a = envelope(ours), b = envelope(theirs);
    const double here = onset_correlation(a, b, 0);
    EXPECT_GT(here, 0.8);
    for (int lag : {-3, -2, -1, 1, 2, 3})
        EXPECT_LT(onset_correlation(a, b, lag), here - 0.3) << "lag " << lag;
}
