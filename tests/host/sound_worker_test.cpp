// The sound worker: the WAV file it writes from the machine's batches of changes is the
// one the machine's thread writes taking the stream at the same times, however the batches
// fall, and a file that cannot be written shows as a failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "host/files/wav_writer.h"
#include "host/sound/audio_out.h"
#include "host/sound/sound_worker.h"
#include "pc/audio.h"
#include "support/audio_changes.h"

namespace {

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
}

std::string temp_wav(const char* name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

// The times the sound is taken at, after the first hand-over at `start`.
struct BatchCase {
    const char* name;
    Time start;
    std::vector<Time> batches;
};

// Twenty batches a few ms apart: more than the worker queues, so that the pushes wait and
// the batches' rooms go round.
std::vector<Time> many_batches() {
    std::vector<Time> t;
    for (int i = 1; i <= 20; i++) t.push_back(i * 7 * PS_PER_MS + i);
    return t;
}

const BatchCase BATCHES[] = {
    {"uneven", 0,
     {1 * PS_PER_US, 30 * PS_PER_MS, 100 * PS_PER_MS, 100 * PS_PER_MS + 1, 250 * PS_PER_MS,
      251 * PS_PER_MS, 700 * PS_PER_MS}},
    {"later start, a batch of nothing", 45 * PS_PER_MS,
     {45 * PS_PER_MS, 300 * PS_PER_MS, 300 * PS_PER_MS, 1200 * PS_PER_MS}},
    {"no batch after the first", 80 * PS_PER_MS, {}},
    {"more than the queue holds", 0, many_batches()},
};

// The machine's thread taking the stream at each time and running the chain itself.
std::vector<uint8_t> made_in_place(const BatchCase& c) {
    std::string path = temp_wav("qf_worker_in_place.wav");
    Audio a{};
    audio_reset(a, 0);
    AudioOut audio(AUDIO_RATE);
    WavWriter w;
    EXPECT_TRUE(wav_open(w, path));
    std::vector<float> core, host;
    std::vector<int16_t> pcm;
    Time from = 0;
    std::vector<Time> takes = {c.start};
    takes.insert(takes.end(), c.batches.begin(), c.batches.end());
    for (size_t i = 0; i < takes.size(); i++) {
        record_test_changes(a, from, takes[i] + 1); // one change may fall on the take itself
        from = takes[i] + 1;
        core.clear();
        host.clear();
        pcm.clear();
        audio_take(a, takes[i], core);
        audio.process(core.data(), core.size(), host);
        if (i + 1 == takes.size()) audio.flush(host);
        audio_to_int16(host, pcm);
        wav_write(w, pcm);
    }
    EXPECT_TRUE(wav_close(w));
    std::vector<uint8_t> b = file_bytes(path);
    std::filesystem::remove(path);
    return b;
}

// The same changes handed over to the worker.
std::vector<uint8_t> made_by_worker(const BatchCase& c) {
    std::string path = temp_wav("qf_worker_thread.wav");
    Audio a{};
    audio_reset(a, 0);
    record_test_changes(a, 0, c.start + 1);
    Audio record;
    audio_hand_over_first(a, c.start, record);
    WavWriter w;
    EXPECT_TRUE(wav_open(w, path));
    SoundWorker sw(std::move(record), c.start, std::move(w));
    Time from = c.start + 1;
    AudioChanges changes; // as the session keeps it: each push gives back a spare
    for (Time to : c.batches) {
        record_test_changes(a, from, to + 1);
        from = to + 1;
        audio_hand_over(a, to, changes);
        sw.push(changes);
    }
    w = sw.finish();
    EXPECT_TRUE(sw.finished());
    EXPECT_FALSE(sw.failed());
    EXPECT_TRUE(wav_close(w));
    std::vector<uint8_t> b = file_bytes(path);
    std::filesystem::remove(path);
    return b;
}

TEST(SoundWorker, WritesWhatTheChainMakesInPlace) {
    for (const BatchCase& c : BATCHES) {
        std::vector<uint8_t> in_place = made_in_place(c);
        EXPECT_GT(in_place.size(), 44u + 2 * 1000) << c.name;
        EXPECT_EQ(made_by_worker(c), in_place) << c.name;
    }
}

TEST(SoundWorker, TellsAFileThatCannotBeWritten) {
    Audio quiet{};
    audio_reset(quiet, 0);
    WavWriter full;
    ASSERT_TRUE(wav_open(full, "/dev/full"));
    SoundWorker sw(std::move(quiet), 0, std::move(full));
    AudioChanges changes;
    changes.now = 4 * PS_PER_SECOND; // more than one write's worth of samples
    sw.push(changes);
    full = sw.finish();
    EXPECT_TRUE(sw.failed());
    EXPECT_FALSE(wav_close(full));
    EXPECT_NE(full.out.error.find("No space left on device"), std::string::npos) << full.out.error;
}

} // namespace
