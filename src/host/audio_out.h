// The sound path of the front ends: the machine's stream (pc/audio.h, 49715.9 Hz) to
// 48 kHz host samples.
//
//   stage       what                                           why
//   resample    libsoxr, high quality, core rate to 48000 Hz   the host's rate
//   low-pass    255-tap FIR, Kaiser window (beta 7.86), -6 dB   takes out the speaker's
//               at 4300 Hz; flat to 3.3 kHz, -80 dB from 5.3    8.4 kHz PWM carrier and the
//               kHz                                            converter's images above it
//   high-pass   first order, 20 Hz                             the DC of a device that
//                                                              starts or stops, gently
//   gain        HOST_AUDIO_GAIN, clamped to [-1, 1]            headroom for the speaker
//
// The low-pass is linear phase (its delay is 127 samples, 2.6 ms); the resampler adds
// about 1 ms. A stream of exact zeros stays exact zeros through every stage.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int HOST_AUDIO_RATE = 48000;
// The converter's full swing maps to half the host's range; the speaker's larger mean
// (it is 0 or 1, not centred) can then start and stop without reaching the limits.
constexpr double HOST_AUDIO_GAIN = 0.5;

struct AudioOutState; // the resampler and the filters

class AudioOut {
  public:
    // in_rate: the rate of the samples handed to process (the machine's AUDIO_RATE).
    explicit AudioOut(double in_rate);
    ~AudioOut();
    AudioOut(const AudioOut&) = delete;
    AudioOut& operator=(const AudioOut&) = delete;

    // Appends the host samples for n more input samples (fewer at first: the filters'
    // delay); false with a message when the resampler fails.
    bool process(const float* in, size_t n, std::vector<float>& out);
    // At the end of the stream: appends what the resampler still holds.
    bool flush(std::vector<float>& out);
    const char* error() const { return error_; }

  private:
    void filter(const std::vector<float>& resampled, std::vector<float>& out);
    AudioOutState* s_;
    const char* error_ = nullptr;
};

// 16-bit PCM of host samples (rounded to nearest; 0.0 gives exactly 0).
void audio_to_int16(const std::vector<float>& in, std::vector<int16_t>& out);
