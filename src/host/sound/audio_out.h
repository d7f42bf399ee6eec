// The sound chain of every front end (the window, the terminal, the web page and the
// files alike): the machine's stream (pc/audio.h, 49715.9 Hz) to 48 kHz host samples.
//
//   stage       rate        what                                  why
//   half-band   49.7 kHz    19 taps, to 24.9 kHz                  what would fold into the
//                           (host/sound/sound_filter.h)           band at the lower rates
//   low-pass    24.9 kHz    79 taps, -6 dB at 4650 Hz, to         the speaker's 8.4 kHz PWM
//                           12.4 kHz (host/sound/sound_filter.h)  carrier, the converter's
//                                                                 images above the tune
//   high-pass   12.4 kHz    first order, 20 Hz, and the gain      the DC of a device that
//                           HOST_AUDIO_GAIN                       starts or stops, gently
//   converter   12.4 kHz    16 taps to 48 kHz                     the host's rate
//                           (host/sound/resampler.h)
//   limits      48 kHz      clamped to [-1, 1], as the converter
//                           stores its outputs
//
// Together: within +0.002 and -0.04 dB from 100 Hz to 4 kHz (the high-pass's own response
// aside: -3 dB at 20 Hz, -0.02 dB at 300 Hz), -6 dB near 4.65 kHz, and everything that
// reaches the output from 5.3 kHz on, what folds or is mirrored into it included, 68 dB
// down or more (docs/sound.md gives the measured figures). The low-passes and the converter are
// linear phase and centred: output sample k is the stream's sound at k / 48000 s, and it comes once
// the stream has reached HOST_AUDIO_DELAY samples past that (the filters look that far ahead). A
// stream of exact zeros gives exact zeros, and the output does not depend on how the stream is
// split into calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int HOST_AUDIO_RATE = 48000; // the WAV files' too (host/files/wav_writer.h)
// The converter's full swing maps to half the host's range; the speaker's larger mean
// (it is 0 or 1, not centred) can then start and stop without reaching the limits.
constexpr double HOST_AUDIO_GAIN = 0.5;
// The chain's delay in host samples (2.4 ms): the sound of a time comes out when the stream
// has reached this much later.
constexpr int HOST_AUDIO_DELAY = 116;

struct AudioOutState; // the filters and the rate converter

class AudioOut {
  public:
    // in_rate: the rate of the samples handed to process (the machine's AUDIO_RATE).
    explicit AudioOut(double in_rate);
    ~AudioOut();
    AudioOut(const AudioOut&) = delete;
    AudioOut& operator=(const AudioOut&) = delete;

    // Appends the host samples that n more input samples complete: those up to the
    // stream's time less the delay (within a group of four input samples).
    void process(const float* in, size_t n, std::vector<float>& out);
    // At the end of the stream: appends the rest, up to its end, as if zeros followed it;
    // in all, the stream's length at 48 kHz (rounded up). Nothing after.
    void flush(std::vector<float>& out);
    // The chain's delay in host samples: HOST_AUDIO_DELAY.
    int delay() const { return HOST_AUDIO_DELAY; }

  private:
    AudioOutState* s_;
};

// 16-bit PCM of host samples (rounded to nearest; 0.0 gives exactly 0).
void audio_to_int16(const std::vector<float>& in, std::vector<int16_t>& out);
