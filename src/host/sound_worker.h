// The host's sound path for a run that only writes files: the machine's sound stream, the
// rate converter, the filters, the 16-bit samples and the WAV file run on threads of
// their own (two: one makes the machine's stream and converts its rate, one runs the
// filters and writes), so the machine only records its changes of level and goes on. The
// machine hands over its record once (pc/audio.h) and then each batch of changes; the
// batches pass through one at a time in the order they came, so the file holds the same
// bytes as when the machine's thread takes the stream and runs the path itself.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/audio_out.h"
#include "host/wav_writer.h"
#include "pc/audio.h"

class SoundWorker {
  public:
    // Starts the threads on the machine's record as first handed over; wav belongs to them
    // until finish has returned. The host's sound path (host/audio_out.h, its block form) is
    // made on the stream's thread, so that its tables and transforms are worked out while
    // the machine starts.
    SoundWorker(Audio&& record, WavWriter& wav);
    ~SoundWorker();
    SoundWorker(const SoundWorker&) = delete;
    SoundWorker& operator=(const SoundWorker&) = delete;

    // Hands over a batch of the machine's changes; waits while many are still queued.
    void push(AudioChanges&& changes);
    // True once the file could not be written (wav's error says why after finish).
    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    // Makes the rest of the queue and what the filters still hold, then stops the thread.
    void finish();

  private:
    // A queue between two stages; an empty item after close means the end.
    template <typename T> struct Queue {
        std::mutex mutex;
        std::condition_variable wake, room;
        std::deque<T> items;
        bool closed = false;
        bool asleep = false; // pop waits to be woken (push wakes it; close always does)
        void push(T&& item);
        bool pop(T& item); // false at the end
        void close();
    };
    void make_stream();
    void write_file();

    Audio record_;
    std::unique_ptr<AudioOut> audio_; // made by the stream's thread before its first batch
    WavWriter& wav_;
    Queue<AudioChanges> changes_;
    Queue<std::vector<float>> stream_;
    std::atomic<bool> failed_{false};
    std::thread streamer_, writer_;
};
