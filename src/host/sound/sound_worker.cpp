#include "host/sound/sound_worker.h"

#include <pthread.h>
#include <utility>

namespace {
// Batches waiting (a batch is half a second of the show's changes, some tens of KB):
// enough that the machine, which runs far ahead of real time, seldom waits for the
// worker, and few enough that it runs only a few seconds past a file that could not be
// written.
constexpr size_t MAX_QUEUED = 8;
// The worker, once it waits, is woken only when this many batches wait for it (and at the
// end): waking a thread on another processor costs the waking thread tens of microseconds
// on a virtual machine, and the machine's thread hands over a batch every few tenths of a
// millisecond when it runs ahead, so the worker is better left to make several at once.
constexpr size_t WAKE_AT = 2;
} // namespace

SoundWorker::SoundWorker(Audio&& record, Time now, WavWriter&& wav)
    : record_(std::move(record)), first_now_(now), wav_(std::exchange(wav, WavWriter{})),
      queue_(MAX_QUEUED), thread_([this] { run(); }) {}

SoundWorker::~SoundWorker() {
    if (finished()) return;
    WavWriter wav = finish();
    output_discard(wav.out);
}

void SoundWorker::push(AudioChanges& changes) {
    if (finished()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    while (queued_ == MAX_QUEUED) {
        pusher_waiting_ = true;
        room_.wait(lock);
        pusher_waiting_ = false;
    }
    // the slot holds what the worker is done with (or nothing yet): it comes back
    std::swap(queue_[(head_ + queued_) % MAX_QUEUED], changes);
    queued_++;
    const bool wake = waiting_ && queued_ >= WAKE_AT;
    lock.unlock();
    if (wake) wake_.notify_one();
}

WavWriter SoundWorker::finish() {
    if (finished()) return WavWriter{};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    wake_.notify_one();
    thread_.join();
    return std::exchange(wav_, WavWriter{});
}

void SoundWorker::run() {
    pthread_setname_np(pthread_self(), "qf-wav"); // as tools list the threads
    AudioOut chain(AUDIO_RATE);
    std::vector<float> core, host;
    std::vector<int16_t> pcm;
    // The stream up to now through the chain (at the end also what the chain holds), to
    // 16 bits and into the file; nothing more once a write has failed.
    auto make = [&](Time now, bool end) {
        if (failed()) return;
        core.clear();
        host.clear();
        pcm.clear();
        audio_take(record_, now, core);
        chain.process(core.data(), core.size(), host);
        if (end) chain.flush(host);
        audio_to_int16(host, pcm);
        if (!wav_write(wav_, pcm)) failed_.store(true, std::memory_order_release);
    };
    Time now = first_now_;
    AudioChanges batch; // emptied after each, it goes back into the queue's slot
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (queued_ == 0 && !closed_) {
                waiting_ = true;
                wake_.wait(lock);
                waiting_ = false;
            }
            if (queued_ == 0) break;
            std::swap(queue_[head_], batch);
            head_ = (head_ + 1) % MAX_QUEUED;
            queued_--;
            if (pusher_waiting_) room_.notify_one();
        }
        now = batch.now;
        audio_receive(record_, batch); // which empties it, keeping its room
        make(now, false);
    }
    make(now, true);
}
