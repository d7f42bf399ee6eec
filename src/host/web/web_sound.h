// The sound path of the web front end: the machine's stream (pc/audio.h, 49715.9 Hz)
// filtered at its own rate and handed to Web Audio at that rate; the browser's audio
// output resamples it to the device's rate.
//
//   stage       what                                           why
//   low-pass    263-tap FIR, Kaiser window (beta 7.86), -6 dB   the speaker's 8.4 kHz PWM
//               at 4300 Hz; flat to 3.3 kHz, -80 dB from 5.3    carrier and the converter's
//               kHz                                            images above it
//   high-pass   first order, 20 Hz                             the DC of a device that
//                                                              starts or stops
//   gain        HOST_AUDIO_GAIN, clamped to [-1, 1]
//
// The same filters as the native front ends (host/sound/audio_out.h), designed for the core's
// rate instead of 48 kHz; the tap count keeps the native filter's transition width. The
// low-pass delays by WEB_SOUND_DELAY samples (2.6 ms). Exact zeros stay exact zeros.
#pragma once
#include <cstddef>
#include <vector>

#include "host/sound/sound_filter.h"

constexpr int WEB_SOUND_TAPS = 263;
constexpr int WEB_SOUND_DELAY = WEB_SOUND_TAPS / 2;

class WebSound {
  public:
    explicit WebSound(double rate);
    // Appends one filtered sample per input sample.
    void process(const float* in, size_t n, std::vector<float>& out);

  private:
    SoundFilter filter_;
};
