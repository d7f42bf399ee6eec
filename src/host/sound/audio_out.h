// The sound path of the front ends: the machine's stream (pc/audio.h, 49715.9 Hz) to
// 48 kHz host samples.
//
//   stage       what                                           why
//   resample    16-tap windowed sinc, core rate to 48000 Hz    the host's rate
//               (host/sound/resampler.h); flat within 0.001 dB to
//               4.3 kHz, what folds into the band below
//               -100 dB
//   low-pass    255-tap FIR, Kaiser window (beta 7.86), -6 dB   takes out the speaker's
//               at 4300 Hz; flat to 3.3 kHz, -80 dB from 5.3    8.4 kHz PWM carrier and the
//               kHz (host/sound/sound_filter.h)                      converter's images above it
//   high-pass   first order, 20 Hz                             the DC of a device that
//                                                              starts or stops, gently
//   gain        HOST_AUDIO_GAIN, clamped to [-1, 1]            headroom for the speaker
//
// The low-pass is linear phase (its delay is 127 samples, 2.6 ms); the converter adds
// none. A stream of exact zeros stays exact zeros through every stage. The low-pass runs
// in the direct form for a front end that plays as it goes, or in blocks of 75 ms for
// one that writes files (a fifth of the work; see host/sound/sound_filter.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/sound/sound_filter.h"

constexpr int HOST_AUDIO_RATE = 48000; // the WAV files' too (host/files/wav_writer.h)
// The converter's full swing maps to half the host's range; the speaker's larger mean
// (it is 0 or 1, not centred) can then start and stop without reaching the limits.
constexpr double HOST_AUDIO_GAIN = 0.5;

struct AudioOutState; // the rate converter and the filters

class AudioOut {
  public:
    // in_rate: the rate of the samples handed to process (the machine's AUDIO_RATE).
    explicit AudioOut(double in_rate, SoundFilterForm form = SoundFilterForm::direct);
    ~AudioOut();
    AudioOut(const AudioOut&) = delete;
    AudioOut& operator=(const AudioOut&) = delete;

    // Appends the host samples for n more input samples (fewer at first: the filters'
    // delay, and in the block form the block not yet full).
    void process(const float* in, size_t n, std::vector<float>& out);
    // At the end of the stream: appends what the stages still hold.
    void flush(std::vector<float>& out);

    // The same in two halves, for a path that runs them on two threads (each half keeps
    // to its own state): the rate converter appends its 48 kHz samples to mid, the
    // filters make the host samples of them. process is resample then filter; flush is
    // resample_flush, filter of what it gave, then filter_flush.
    void resample(const float* in, size_t n, std::vector<float>& mid);
    void resample_flush(std::vector<float>& mid);
    void filter(const float* mid, size_t n, std::vector<float>& out);
    void filter_flush(std::vector<float>& out);

  private:
    AudioOutState* s_;
};

// 16-bit PCM of host samples (rounded to nearest; 0.0 gives exactly 0).
void audio_to_int16(const std::vector<float>& in, std::vector<int16_t>& out);
