#include "host/sound/sound_worker.h"

#include <chrono>
#include <pthread.h>

namespace {
// Batches waiting (a batch is half a second of sound, a few tens of KB): enough that the
// machine, which runs far ahead of real time, seldom waits for the sound, and few enough
// that it runs only a few seconds past a file that could not be written.
constexpr size_t MAX_QUEUED = 8;
// While batches come, the thread that takes them naps between looks rather than waiting to
// be woken: waking a thread on another processor costs the waking thread tens of
// microseconds on a virtual machine, and the machine's thread hands over a batch every
// half millisecond when it runs ahead. After this long without a batch it waits to be woken,
// and it waits so at once while the batches come further apart than this (a run paced to
// the wall clock hands over one every half second).
constexpr auto NAP = std::chrono::microseconds(250);
constexpr auto NAPS_FOR = std::chrono::milliseconds(5);
} // namespace

template <typename T> void SoundWorker::Queue<T>::push(T&& item) {
    std::unique_lock<std::mutex> lock(mutex);
    room.wait(lock, [this] { return items.size() < MAX_QUEUED; });
    items.push_back(std::move(item));
    if (asleep) wake.notify_one();
}

template <typename T> bool SoundWorker::Queue<T>::pop(T& item) {
    {
        std::unique_lock<std::mutex> lock(mutex);
        auto idle_from = std::chrono::steady_clock::now();
        bool slept = false;
        while (!closed && items.empty()) {
            if (napping && std::chrono::steady_clock::now() - idle_from < NAPS_FOR) {
                wake.wait_for(lock, NAP); // close() wakes it at once
                continue;
            }
            asleep = slept = true;
            wake.wait(lock, [this] { return closed || !items.empty(); });
            asleep = false;
        }
        if (slept) napping = std::chrono::steady_clock::now() - idle_from < NAPS_FOR;
        if (items.empty()) return false;
        item = std::move(items.front());
        items.pop_front();
    }
    room.notify_one();
    return true;
}

template <typename T> void SoundWorker::Queue<T>::close() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
    }
    wake.notify_one();
}

template <typename T> void SoundWorker::Spares<T>::put(T&& item) {
    std::lock_guard<std::mutex> lock(mutex);
    // as many as can be on their way at once, and one more
    if (items.size() <= MAX_QUEUED) items.push_back(std::move(item));
}

template <typename T> void SoundWorker::Spares<T>::take(T& item) {
    std::lock_guard<std::mutex> lock(mutex);
    if (items.empty()) return;
    item = std::move(items.back());
    items.pop_back();
}

SoundWorker::SoundWorker(Audio&& record, WavWriter& wav)
    : record_(std::move(record)), wav_(wav), streamer_([this] { make_stream(); }),
      converter_([this] { convert_rate(); }), writer_([this] { write_file(); }) {}

SoundWorker::~SoundWorker() {
    finish();
}

void SoundWorker::push(AudioChanges& changes) {
    changes_.push(std::move(changes));
    changes = AudioChanges{};
    spare_changes_.take(changes);
}

void SoundWorker::finish() {
    if (!streamer_.joinable()) return;
    changes_.close();
    streamer_.join(); // each closes the next one's queue when done
    converter_.join();
    writer_.join();
}

void SoundWorker::make_stream() {
    pthread_setname_np(pthread_self(), "qf-stream"); // as tools list the threads
    AudioChanges changes;
    while (changes_.pop(changes)) {
        const Time now = changes.now;
        audio_receive(record_, changes); // which empties it
        spare_changes_.put(std::move(changes));
        std::vector<float> core;
        spare_core_.take(core);
        core.clear();
        audio_take(record_, now, core);
        core_.push(std::move(core));
    }
    core_.close();
}

void SoundWorker::convert_rate() {
    pthread_setname_np(pthread_self(), "qf-rate");
    audio_ = std::make_unique<AudioOut>(AUDIO_RATE, SoundFilterForm::blocks);
    std::vector<float> core;
    while (core_.pop(core)) {
        std::vector<float> mid;
        spare_host_.take(mid);
        mid.clear();
        audio_->resample(core.data(), core.size(), mid);
        spare_core_.put(std::move(core));
        host_.push(std::move(mid));
    }
    std::vector<float> mid;
    audio_->resample_flush(mid);
    host_.push(std::move(mid));
    host_.close();
}

void SoundWorker::write_file() {
    pthread_setname_np(pthread_self(), "qf-wav");
    std::vector<float> mid, host;
    std::vector<int16_t> pcm;
    for (;;) {
        bool last = !host_.pop(mid); // the first item comes after audio_ is made
        host.clear();
        if (last)
            audio_->filter_flush(host);
        else
            audio_->filter(mid.data(), mid.size(), host);
        pcm.clear();
        audio_to_int16(host, pcm);
        if (!failed() && !wav_write(wav_, pcm)) failed_.store(true, std::memory_order_relaxed);
        if (last) return;
        spare_host_.put(std::move(mid));
    }
}
