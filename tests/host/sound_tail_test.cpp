// The end of a file's sound: its last 10 ms faded to zero with a raised cosine unless they
// are silent, whatever the sizes of the pieces the sound came in.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/files/sound_tail.h"

namespace {

// The sound through a tail at 48 kHz in pieces of `piece` samples, and its end.
std::vector<int16_t> through(const std::vector<int16_t>& sound, size_t piece) {
    SoundTail t;
    sound_tail_start(t, 48000);
    std::vector<int16_t> out;
    for (size_t at = 0; at < sound.size(); at += piece) {
        size_t n = std::min(piece, sound.size() - at);
        sound_tail_push(t, sound.data() + at, n, out);
        EXPECT_LE(t.held.size(), 480u);
    }
    sound_tail_finish(t, out);
    return out;
}

TEST(SoundTail, EndsAtZeroOverTheLast10Ms) {
    struct Case {
        const char* what;
        std::vector<int16_t> sound;
        bool faded;
    } cases[] = {
        {"a loud end", std::vector<int16_t>(4800, 20000), true},
        {"a negative end", std::vector<int16_t>(1000, -32768), true},
        {"silence over the last 10 ms after a loud start",
         [] {
             std::vector<int16_t> s(2000, 0);
             for (int i = 0; i < 1520; i++) s[i] = 9000;
             return s;
         }(),
         false},
        {"one loud sample among the last 480",
         [] {
             std::vector<int16_t> s(2000, 0);
             s[1990] = 100;
             return s;
         }(),
         true},
        {"shorter than 10 ms", std::vector<int16_t>(100, 30000), true},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        for (size_t piece : {size_t{1}, size_t{37}, size_t{480}, size_t{100000}}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            std::vector<int16_t> out = through(c.sound, piece);
            ASSERT_EQ(out.size(), c.sound.size());
            size_t tail = std::min<size_t>(480, out.size());
            size_t first = out.size() - tail;
            for (size_t i = 0; i < first; i++) ASSERT_EQ(out[i], c.sound[i]) << i;
            if (!c.faded) {
                EXPECT_EQ(out, c.sound);
                continue;
            }
            EXPECT_EQ(out.back(), 0);
            for (size_t i = first; i < out.size(); i++) {
                double k = static_cast<double>(480 - (out.size() - 1 - i));
                double gain = 0.5 * (1 + std::cos(M_PI * k / 480));
                ASSERT_EQ(out[i], static_cast<int16_t>(std::lround(c.sound[i] * gain))) << i;
            }
        }
    }
}

} // namespace
