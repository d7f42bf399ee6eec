// The sound of the web front end: the machine's stream (pc/audio.h, 49715.9 Hz) through
// the sound chain of every front end (host/sound/audio_out.h) to 48 kHz, handed to Web
// Audio at that rate (web/quillfern.js opens its AudioContext at 48000 Hz), so that the
// page plays the same samples as the native front ends and the WAV files.
#pragma once
#include <cstddef>
#include <vector>

#include "host/sound/audio_out.h"

// The sound's delay behind the machine, in samples of the page's sound (48 kHz).
constexpr int WEB_SOUND_DELAY = HOST_AUDIO_DELAY;

class WebSound {
  public:
    // rate: the machine's stream's (AUDIO_RATE).
    explicit WebSound(double rate);
    // Appends the 48 kHz samples that n more samples of the stream make.
    void process(const float* in, size_t n, std::vector<float>& out);

  private:
    AudioOut chain_;
};
