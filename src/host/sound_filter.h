// The filters every front end puts after the machine's sound: a windowed-sinc low-pass
// (Kaiser window, beta 7.86, -6 dB at 4300 Hz; it takes out the speaker's 8.4 kHz PWM
// carrier and the converter's images), a first-order 20 Hz high-pass (the DC of a device
// that starts or stops), the front ends' gain, clamped to [-1, 1]. Exact zeros stay exact
// zeros. The native front ends run it at 48 kHz after the resampler, the web page at the
// machine's own rate.
//
// The low-pass runs in single precision over each call's samples as a block, a few dozen
// outputs at once against every tap, so that the compiler keeps them in vector
// registers; each output still sums its products in tap order, so the result does not
// depend on how wide the vectors are.
#pragma once
#include <cstddef>
#include <vector>

struct SoundFilter {
    std::vector<float> taps;     // low-pass, unit gain at DC
    std::vector<float> window;   // the last taps - 1 inputs, then the call's inputs
    std::vector<float> lp;       // scratch: the low-pass's outputs of a call
    double hp_a0 = 0, hp_b1 = 0; // high-pass: y = a0 (x - x1) + b1 y1
    double hp_x1 = 0, hp_y1 = 0;
};

// Designs the filters for a sample rate and a low-pass length (odd).
void sound_filter_init(SoundFilter& f, double rate, int taps);
// Appends one filtered sample per input sample.
void sound_filter_run(SoundFilter& f, const float* in, size_t n, std::vector<float>& out);
