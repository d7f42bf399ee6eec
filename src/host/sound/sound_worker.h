// The host's sound path for a run that only writes files: the machine's sound stream, the
// rate converter, the filters, the 16-bit samples and the WAV file run on threads of
// their own, so the machine only records its changes of level and goes on. Three stages,
// each on its thread and each lighter than the machine's own work, so that none of them
// holds the machine up: one makes the machine's stream, one converts its rate, one runs
// the filters and writes. The machine hands over its record once (pc/audio.h) and then
// each batch of changes; the batches pass through one at a time in the order they came,
// so the file holds the same bytes as when the machine's thread takes the stream and runs
// the path itself.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/files/wav_writer.h"
#include "host/sound/audio_out.h"
#include "pc/audio.h"

class SoundWorker {
  public:
    // Starts the threads on the machine's record as first handed over; wav belongs to them
    // until finish has returned. The host's sound path (host/sound/audio_out.h, its block form) is
    // made on the converter's thread, so that its tables and transforms are worked out
    // while the machine starts.
    SoundWorker(Audio&& record, WavWriter& wav);
    ~SoundWorker();
    SoundWorker(const SoundWorker&) = delete;
    SoundWorker& operator=(const SoundWorker&) = delete;

    // Hands over a batch of the machine's changes; waits while many are still queued.
    // changes comes back empty, holding the room of a batch the threads are done with when
    // there is one, for the next hand-over to copy into (audio_hand_over).
    void push(AudioChanges& changes);
    // True once the file could not be written (wav's error says why after finish).
    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    // Makes the rest of the queues and what the filters still hold, then stops the threads.
    void finish();

  private:
    // A queue between two stages; an empty item after close means the end.
    template <typename T> struct Queue {
        std::mutex mutex;
        std::condition_variable wake, room;
        std::deque<T> items;
        bool closed = false;
        bool asleep = false; // pop waits to be woken (push wakes it; close always does)
        bool napping = true; // pop naps first: the batches come close together
        void push(T&& item);
        bool pop(T& item); // false at the end
        void close();
    };
    // What a stage is done with, for the stage before it to fill again: buffers that keep
    // their room, so that no stage allocates, or frees to the system, once the first
    // batches have passed.
    template <typename T> struct Spares {
        std::mutex mutex;
        std::vector<T> items;
        void put(T&& item);
        void take(T& item); // leaves item as it is when there is none
    };
    void make_stream();
    void convert_rate();
    void write_file();

    Audio record_;
    std::unique_ptr<AudioOut> audio_; // made by the converter's thread before its first batch
    WavWriter& wav_;
    Queue<AudioChanges> changes_;    // the machine's batches
    Queue<std::vector<float>> core_; // their samples at the machine's rate
    Queue<std::vector<float>> host_; // the same at 48 kHz, before the filters
    Spares<AudioChanges> spare_changes_;
    Spares<std::vector<float>> spare_core_, spare_host_;
    std::atomic<bool> failed_{false};
    std::thread streamer_, converter_, writer_;
};
