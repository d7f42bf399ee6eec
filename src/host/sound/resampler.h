// The rate converter of the native front ends: the machine's stream to the host's rate
// (49715.9 Hz to 48 kHz), a 16-tap windowed-sinc interpolator (Kaiser window, beta 12,
// cut-off at 0.47 of the input rate) whose coefficients come from a table of 512 phases,
// linearly interpolated between the two nearest.
//
// It only has to be clean where the sound filter after it (host/sound/sound_filter.h) lets
// sound through: flat within 0.001 dB to 4.3 kHz, and whatever could fold into 0 to 5.3
// kHz when the 48 kHz samples are taken (the input's images at 48 kHz +- 5.3 kHz and
// above) down by more than 100 dB. What it lets through between 5.3 and 24 kHz, the
// low-pass after it takes out. With the input this far above the band that counts, 16
// taps do what a general-purpose converter needs hundreds for.
//
// The output is aligned with the input (no delay): output sample k is the input
// interpolated at k x in_rate / out_rate, a position kept as an exact fraction, so that
// hours of sound do not drift. Each output depends only on its position and the 16
// inputs around it, never on how the input was split into calls. Exact zeros in give
// exact zeros out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Positions are counted in phases of 1/512 input sample and a remainder in 1/den of a
// phase: whole + (phase + rest / den) / 512 input samples.
struct Resampler {
    uint64_t den = 1;
    uint64_t step_whole = 0, step_phase = 0, step_rest = 0; // from one output to the next
    uint64_t pos = 0;         // the next output's position: whole input samples...
    uint64_t phase = 0;       // ... phases
    uint64_t rest = 0;        // ... and the remainder
    float per_rest = 0;       // 1 / den
    uint64_t taken = 0;       // input samples given so far
    std::vector<float> held;  // the inputs from pos - 7 on (zeros before the stream)
    uint64_t held_from = 0;   // input index of held[0] plus 7
    std::vector<float> table; // per phase (512): its 16 coefficients, then what the next
                              // phase's add to them (phase 512 = phase 0 one sample on)
    bool ended = false;
};

// Designs the converter for in_num / in_den Hz to out_rate Hz.
void resampler_init(Resampler& r, uint64_t in_num, uint64_t in_den, uint64_t out_rate);
// Appends the outputs that the inputs so far determine.
void resampler_run(Resampler& r, const float* in, size_t n, std::vector<float>& out);
// At the end of the stream: appends the outputs up to its end, as if zeros followed it.
void resampler_finish(Resampler& r, std::vector<float>& out);
