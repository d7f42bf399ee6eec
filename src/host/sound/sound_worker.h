// The sound of a run whose files take it without a video (headless --wav alone), made on
// one thread of its own: the machine's thread only records its devices' changes of level
// and hands them over in batches (pc/audio.h, AudioChanges), and the worker makes the
// stream of them, runs the chain to 48 kHz (host/sound/audio_out.h), converts it to 16 bits
// and writes the WAV file. The batches pass in the order they came and each is taken up
// to the time it was handed over at, so the file holds the same bytes as when the
// machine's thread takes the stream and runs the chain itself at those times.
//
// The buffers go round: a batch the worker is done with comes back to the machine's
// thread, empty but with its room, for the next hand-over to copy into, so nothing
// allocates once the first batches have passed.
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/files/wav_writer.h"
#include "host/sound/audio_out.h"
#include "pc/audio.h"

class SoundWorker {
  public:
    // Starts the thread on the machine's record as first handed over at `now`; the WAV
    // writer is the worker's until finish gives it back.
    SoundWorker(Audio&& record, Time now, WavWriter&& wav);
    // Finishes when finish was not called; the WAV file is then discarded.
    ~SoundWorker();
    SoundWorker(const SoundWorker&) = delete;
    SoundWorker& operator=(const SoundWorker&) = delete;

    // Hands over a batch of the machine's changes; waits while many are still queued.
    // changes comes back empty, with the room of a batch the worker is done with when
    // there is one.
    void push(AudioChanges& changes);
    // True once a write of the file has failed (its error is the writer's, after finish).
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // Makes the rest of the batches and what the chain still holds, up to the time of the
    // last batch (the stream's end), writes them and stops the thread; gives the writer
    // back, to be closed. Once only; after it, finished() is true and push does nothing.
    WavWriter finish();
    bool finished() const { return !thread_.joinable(); }

  private:
    void run();

    Audio record_;
    Time first_now_;
    WavWriter wav_;
    std::mutex mutex_;
    std::condition_variable wake_, room_;
    // the batches not yet taken, in order (a ring); a slot taken holds what the worker is
    // done with, which the next push gives back
    std::vector<AudioChanges> queue_;
    size_t head_ = 0, queued_ = 0; // where the oldest is, how many
    bool closed_ = false;
    bool waiting_ = false;        // the worker waits for a batch
    bool pusher_waiting_ = false; // push waits for room
    std::atomic<bool> failed_{false};
    std::thread thread_;
};
