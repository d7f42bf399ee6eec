/*
 * Moves samples from the front end to SDL's callback through one mutex-guarded ring that the
 * device owns. Opening starts the callback, which then takes from the ring on SDL's thread while
 * the front end puts samples in and waits for the level to fall. The take counter and condition
 * variable link the two: a wait ends on the level reached or on takes that stop coming. Without
 * QF_WINDOW the device functions are stubs, but the ring and the stderr redirection still work.
 */
#include "host/sound/sound_device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "host/sound/audio_out.h"

#ifdef QF_WINDOW
#include <SDL.h>
#endif

namespace {

// The real standard error's duplicate while redirected, otherwise -1, which tells the end call
// there is nothing to restore.
int g_saved_stderr = -1;
int g_quiet_depth = 0;

// The device's own buffer: 512 samples (10.7 ms). SDL's audio thread wakes once per
// buffer, 94 times a second; with the queue's mark (SOUND_QUEUE_MARK_MS) it bounds the
// latency: 1024 samples kept the worst case over 60 ms.
[[maybe_unused]] constexpr int DEVICE_SAMPLES = 512;

} // namespace

void quiet_stderr_begin() {
    if (g_quiet_depth++ > 0) return;
    // Text already buffered must reach the real stream before the descriptor changes under it.
    std::fflush(stderr);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The depth stays raised here, so the matching end call still balances.
    if (null < 0) return;
    g_saved_stderr = dup(STDERR_FILENO);
    dup2(null, STDERR_FILENO);
    close(null);
}

void quiet_stderr_end() {
    if (g_quiet_depth == 0 || --g_quiet_depth > 0) return;
    if (g_saved_stderr < 0) return;
    dup2(g_saved_stderr, STDERR_FILENO);
    close(g_saved_stderr);
    g_saved_stderr = -1;
}

void sound_queue_put(SoundQueue& q, const int16_t* pcm, size_t n, int volume) {
    std::lock_guard<std::mutex> hold(q.lock);
    // Grows by doubling, which keeps the length a power of two for the masks: with 4000 queued in
    // 4096, a put of 512 needs 4512 and gets 8192.
    if (q.count + n > q.ring.size()) {
        size_t size = q.ring.empty() ? 4096 : q.ring.size();
        while (size < q.count + n) size *= 2;
        std::vector<int16_t> grown(size);
        // Unwraps the old ring with its own mask, so the oldest sample lands at index 0 and head
        // can restart there.
        for (size_t i = 0; i < q.count; i++) grown[i] = q.ring[(q.head + i) & (q.ring.size() - 1)];
        q.ring.swap(grown);
        q.head = 0;
    }
    const size_t mask = q.ring.size() - 1;
    for (size_t i = 0; i < n; i++) {
        // The product is made in int, so it cannot overflow at volumes below 100; the division
        // truncates towards zero (-5 at 50 gives -2).
        int16_t v = volume >= 100 ? pcm[i] : static_cast<int16_t>(pcm[i] * volume / 100);
        q.ring[(q.head + q.count + i) & mask] = v;
    }
    q.count += n;
    q.put_total += n;
}

namespace {

int64_t wall_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The caller must hold q.lock, since both threads append here.
void log_entry(SoundQueue& q, int64_t kind, int64_t a, int64_t b) {
    if (!q.logging) return;
    for (int64_t v : {kind, wall_ns(), a, b}) q.log.push_back(v);
}

} // namespace

void sound_queue_take(SoundQueue& q, int16_t* out, size_t n) {
    {
        std::lock_guard<std::mutex> hold(q.lock);
        size_t have = std::min(n, q.count);
        // For an empty ring this wraps to all ones, harmless because have is then 0 and nothing is
        // indexed.
        const size_t mask = q.ring.size() - 1;
        for (size_t i = 0; i < have; i++) out[i] = q.ring[(q.head + i) & mask];
        std::fill(out + have, out + n, int16_t{0});
        if (have) q.head = (q.head + have) & mask;
        q.count -= have;
        q.takes++;
        q.taken_total += have;
        log_entry(q, 1, static_cast<int64_t>(q.taken_total), static_cast<int64_t>(n - have));
        if (!q.waiting) return;
    }
    // Notified after the lock is released, so the woken waiter can take it at once.
    q.taken.notify_one();
}

#ifdef QF_WINDOW

namespace {

// Needs q.lock held. Rounds down: at 48 kHz, 1007 samples count as 20 ms.
size_t queued_ms(const SoundQueue& q) {
    return q.count * 1000 / HOST_AUDIO_RATE;
}

void take_for_sdl(void* queue, Uint8* stream, int len) {
    sound_queue_take(*static_cast<SoundQueue*>(queue), reinterpret_cast<int16_t*>(stream),
                     static_cast<size_t>(len) / sizeof(int16_t));
}

} // namespace

bool sound_device_open(SoundDevice& d, std::string& why) {
    d.queue = std::make_unique<SoundQueue>();
    quiet_stderr_begin();
    bool ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (ok) {
        SDL_AudioSpec want{}, have{};
        want.freq = HOST_AUDIO_RATE;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = DEVICE_SAMPLES;
        want.callback = take_for_sdl;
        want.userdata = d.queue.get();
        d.id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0); // SDL converts if it must
        ok = d.id != 0;
    }
    quiet_stderr_end();
    if (!ok) {
        d.queue.reset();
        why = SDL_GetError();
        if (why.empty()) why = "no audio device";
        return false;
    }
    // SDL opens a device paused, so logging is settled before the first callback can read it.
    if (std::getenv(SOUND_LOG_ENV)) {
        d.queue->logging = true;
        d.queue->log.reserve(1 << 16);
    }
    SDL_PauseAudioDevice(d.id, 0);
    return true;
}

void sound_device_queue(SoundDevice& d, const std::vector<int16_t>& pcm, int64_t virtual_ps) {
    if (!d.id || pcm.empty()) return;
    sound_queue_put(*d.queue, pcm.data(), pcm.size(), d.volume);
    if (d.queue->logging) {
        std::lock_guard<std::mutex> hold(d.queue->lock);
        log_entry(*d.queue, 0, virtual_ps, static_cast<int64_t>(d.queue->put_total));
    }
}

int sound_device_queued_ms(const SoundDevice& d) {
    if (!d.id) return 0;
    std::lock_guard<std::mutex> hold(d.queue->lock);
    return static_cast<int>(queued_ms(*d.queue));
}

bool sound_device_wait(SoundDevice& d, int max_ms) {
    if (!d.id) return true;
    SoundQueue& q = *d.queue;
    std::unique_lock<std::mutex> hold(q.lock);
    auto down = [&] { return queued_ms(q) <= static_cast<size_t>(max_ms); };
    q.waiting = true;
    // Counting takes filters out spurious wakeups, and each take allows another second. With 1632
    // samples (34 ms) and a mark of 20, takes of 512 leave 23 ms, then 12, and the wait ends.
    while (!down()) {
        uint64_t takes = q.takes;
        q.taken.wait_for(hold, std::chrono::seconds(1), [&] { return q.takes != takes; });
        if (q.takes == takes) break; // no take for a second
    }
    q.waiting = false;
    return down();
}

void sound_device_close(SoundDevice& d) {
    // Must come first: the callback holds a raw pointer to the queue, and the log is read below
    // without the lock.
    if (d.id) SDL_CloseAudioDevice(d.id); // its thread has ended when this returns
    const char* log = std::getenv(SOUND_LOG_ENV);
    if (d.id && d.queue->logging && log && *log) {
        if (std::FILE* f = std::fopen(log, "w")) {
            const std::vector<int64_t>& l = d.queue->log;
            for (size_t i = 0; i + 3 < l.size(); i += 4)
                std::fprintf(f, "%c %lld %lld %lld\n", l[i] ? 't' : 'p',
                             static_cast<long long>(l[i + 1]), static_cast<long long>(l[i + 2]),
                             static_cast<long long>(l[i + 3]));
            std::fclose(f);
        }
    }
    d.id = 0;
    d.queue.reset();
}

#else

bool sound_device_open(SoundDevice&, std::string& why) {
    why = "built without SDL";
    return false;
}
void sound_device_queue(SoundDevice&, const std::vector<int16_t>&, int64_t) {}
int sound_device_queued_ms(const SoundDevice&) {
    return 0;
}
bool sound_device_wait(SoundDevice&, int) {
    return true;
}
void sound_device_close(SoundDevice&) {}

#endif
