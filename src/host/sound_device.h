// The host's sound device through SDL: 16-bit mono at 48 kHz, queued, for the window and
// the terminal. The audio back ends' start-up chatter (ALSA, PulseAudio, the runtime
// directory) is kept off the user's terminal.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SoundDevice {
    uint32_t id = 0;  // SDL's device, 0 when none is open
    int volume = 100; // 0 to 100, applied to what is queued
};

// Opens the default device; false with the reason when there is none.
bool sound_device_open(SoundDevice& d, std::string& why);
// Queues host samples at the device's volume.
void sound_device_queue(SoundDevice& d, const std::vector<int16_t>& pcm);
// Milliseconds of sound queued and not yet played.
int sound_device_queued_ms(const SoundDevice& d);
void sound_device_close(SoundDevice& d);

// Standard error goes to /dev/null between begin and end (nestable), for libraries that
// print their start-up noise there.
void quiet_stderr_begin();
void quiet_stderr_end();
