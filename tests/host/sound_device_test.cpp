// The sound device's queue: what goes in comes out in order, through wraps and growth, at
// the device's volume, with silence where it runs out; the wait that paces the window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "host/sound/audio_out.h"
#include "host/sound/sound_device.h"

namespace {

std::vector<int16_t> ramp(int16_t from, size_t n) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<int16_t>(from + static_cast<int>(i));
    return v;
}

} // namespace

TEST(SoundQueue, TakesInOrderThroughWrapsAndGrowth) {
    SoundQueue q;
    // puts and takes of uneven sizes, so that the ring wraps and grows while it holds
    // samples on both sides of its end
    const size_t puts[] = {3000, 3000, 700, 9000, 1, 5000};
    const size_t takes[] = {1024, 4000, 1024, 9000, 600, 5053}; // never more than queued
    std::vector<int16_t> sent, got;
    int16_t next = -20000;
    for (size_t i = 0; i < std::size(puts); i++) {
        std::vector<int16_t> pcm = ramp(next, puts[i]);
        next = static_cast<int16_t>(next + static_cast<int>(puts[i]));
        sound_queue_put(q, pcm.data(), pcm.size(), 100);
        sent.insert(sent.end(), pcm.begin(), pcm.end());
        std::vector<int16_t> out(takes[i], 1);
        sound_queue_take(q, out.data(), out.size());
        got.insert(got.end(), out.begin(), out.end());
        EXPECT_EQ(q.count, sent.size() - got.size()) << i;
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(q.takes, std::size(takes));
}

TEST(SoundQueue, SilenceWhenItRunsOutAndTheVolume) {
    SoundQueue q;
    const int16_t pcm[] = {1000, -1000, 32767, -32768, 7};
    sound_queue_put(q, pcm, 5, 50);
    std::vector<int16_t> out(8, 99);
    sound_queue_take(q, out.data(), out.size());
    EXPECT_EQ(out, (std::vector<int16_t>{500, -500, 16383, -16384, 3, 0, 0, 0}));
    EXPECT_EQ(q.count, 0u);
    sound_queue_take(q, out.data(), out.size()); // an empty queue gives silence
    EXPECT_EQ(out, std::vector<int16_t>(8, 0));
}

TEST(SoundQueue, AWaitEndsWithTheTakeThatBringsItDown) {
    // the SDL device with its dummy driver, which takes a buffer every 21 ms
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SoundDevice d;
    std::string why;
    if (!sound_device_open(d, why)) {
        // without SDL the device never opens and the wait has nothing to wait for
        EXPECT_TRUE(sound_device_wait(d, 32));
        EXPECT_EQ(sound_device_queued_ms(d), 0);
        return;
    }
    sound_device_queue(d, std::vector<int16_t>(HOST_AUDIO_RATE / 5, 100)); // 200 ms
    EXPECT_GT(sound_device_queued_ms(d), 150);
    EXPECT_TRUE(sound_device_wait(d, 32));
    int left = sound_device_queued_ms(d);
    EXPECT_LE(left, 32);
    EXPECT_GT(left, 32 - 22) << "the wait ended more than one take late";
    EXPECT_TRUE(sound_device_wait(d, 40)); // down already: returns at once
    sound_device_close(d);
}
