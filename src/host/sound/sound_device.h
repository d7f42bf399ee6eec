// The host's sound device through SDL: 16-bit mono at 48 kHz, for the window and the
// terminal. The samples wait in a queue of ours that SDL's audio thread takes from, a
// buffer (21 ms) at a time; the front end sleeps until a take has brought the queue down
// to its mark, woken by the take itself rather than by looking again and again. The audio
// back ends' start-up chatter (ALSA, PulseAudio, the runtime directory) is kept off the
// user's terminal.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Samples queued for the device, oldest first, in a ring that grows as needed. Shared
// between the front end, which puts, and the audio thread, which takes, under `lock`.
struct SoundQueue {
    std::mutex lock;
    std::condition_variable taken; // notified after each take while `waiting`
    bool waiting = false;
    std::vector<int16_t> ring; // a power of two long, or empty
    size_t head = 0;           // the oldest sample
    size_t count = 0;          // samples queued
    uint64_t takes = 0;        // takes so far
    // The latency log (SOUND_LOG_ENV): every put and take with its wall time, for the
    // bench; empty when not asked for.
    bool logging = false;
    uint64_t put_total = 0, taken_total = 0; // samples put and taken so far
    std::vector<int64_t> log;                // kind (0 put, 1 take), wall ns, a, b per entry
};

// Names a file to which the device writes, at its closing, one line per put ("p WALL_NS
// VIRTUAL_PS SAMPLES_PUT") and per take ("t WALL_NS SAMPLES_TAKEN SILENT"): when each
// sample entered the queue, as of which virtual time, and when it left it for the device,
// and how much of a take the queue could not fill. The bench measures the latency from it.
constexpr const char* SOUND_LOG_ENV = "QUILLFERN_SOUND_LOG";

// Appends n samples, scaled by volume (0 to 100).
void sound_queue_put(SoundQueue& q, const int16_t* pcm, size_t n, int volume);
// Takes n samples into out, the oldest first; silence (0) where the queue runs out.
void sound_queue_take(SoundQueue& q, int16_t* out, size_t n);

struct SoundDevice {
    uint32_t id = 0;  // SDL's device, 0 when none is open
    int volume = 100; // 0 to 100, applied to what is queued
    std::unique_ptr<SoundQueue> queue;
};

// The queue's mark while a device paces the machine: after each frame the front end waits
// until no more than this is queued, then makes the next frame (14 ms). The device takes
// 10.7 ms at a time, so the queue never runs dry while a frame takes under 9 ms to make,
// and a level change of the machine leaves the queue some 20 to 45 ms later.
constexpr int SOUND_QUEUE_MARK_MS = 20;

// Opens the default device; false with the reason when there is none.
bool sound_device_open(SoundDevice& d, std::string& why);
// Queues host samples at the device's volume; virtual_ps is the machine's time they were
// made at, for the latency log.
void sound_device_queue(SoundDevice& d, const std::vector<int16_t>& pcm, int64_t virtual_ps = -1);
// Milliseconds of sound queued and not yet played.
int sound_device_queued_ms(const SoundDevice& d);
// Sleeps until no more than max_ms are queued, or until no take has come for a second (a
// device that stopped); true when the queue is down to max_ms.
bool sound_device_wait(SoundDevice& d, int max_ms);
void sound_device_close(SoundDevice& d);

// Standard error goes to /dev/null between begin and end (nestable), for libraries that
// print their start-up noise there.
void quiet_stderr_begin();
void quiet_stderr_end();
