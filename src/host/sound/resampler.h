// The sound chain's rate converter (host/sound/audio_out.h): from the filters' quarter of
// the machine's rate (12428.98 Hz) to the host's 48 kHz, a 16-tap windowed-sinc
// interpolator (Kaiser window, beta 8, less its value at the ends) whose taps are
// polynomials of degree 6 in where the output lies between two inputs (a Farrow
// structure, within 1e-5 of the kernel's own weights): the sums that depend on the inputs
// are made once per input position, sixteen positions at a time in vector lanes, and each
// output is a polynomial of them in its own offset, eight outputs at a time.
//
// The filters before it have taken out everything from 5.3 kHz, so it only has to keep
// the band to 4 kHz flat and the images of what is left (the input's spectrum mirrored
// about 12.4 kHz and its multiples, from 7.1 kHz on) well down: with its -6 dB point at
// 5.65 kHz it is within 0.04 dB to 4 kHz, and the images come out 75 dB down or more
// (those below 8 kHz mirror what the filters have already weakened, between 4.4 and 5.3
// kHz).
//
// Output k is the input interpolated at position k x in_rate / out_rate + before (in input
// samples from the first given), a position kept as an exact fraction, so that hours of
// sound do not drift. Each output depends only on its position and the 16 inputs around
// it, never on how the input was split into calls. Exact zeros in give exact zeros out. The
// outputs are clamped to the chain's limits, [-1, 1].
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int RESAMPLER_TERMS = 7; // the taps' polynomials' terms, v^0 to v^6

struct Resampler {
    uint64_t den = 1;                         // positions in 1 / den of an input sample
    uint64_t step_whole = 0, step_rest = 0;   // from one output to the next
    double step = 1;                          // the same, near enough to size the output
    float per_rest = 0;                       // 1 / den
    int32_t k_whole[8] = {}, k_rest[8] = {};  // 0 to 7 outputs on
    uint64_t one_whole = 0, one_rest = 0;     // one output on
    uint64_t eight_whole = 0, eight_rest = 0; // eight outputs on
    uint64_t m = 0;                           // the next output's input position (whole)...
    uint64_t rest = 0;                        // ... and the rest of the way to the next
    uint64_t made = 0;                        // outputs so far
    std::vector<float> held;                  // the inputs held (and room after them)...
    size_t held_n = 0;                        // ... how many
    uint64_t held_from = 0;                   // the first's index: the next output's first tap's
    std::vector<float> sums;                  // scratch: a row of each term's sums, from
    size_t row = 0;                           // the next output's position on
    std::vector<float> terms; // term i of tap j (0 to 7; the rest mirror them) at i x 8 + j
};

// Designs the converter for in_num / in_den Hz to out_rate Hz, with its -6 dB point at
// cutoff_hz; output k at input position k x in_rate / out_rate + before (7 or more: the
// first output's taps begin at input 0 or after).
void resampler_init(Resampler& r, uint64_t in_num, uint64_t in_den, uint64_t out_rate,
                    double cutoff_hz, uint64_t before);
// Appends the outputs, up to output `end` (not included), that the inputs so far determine.
void resampler_run(Resampler& r, const float* in, size_t n, std::vector<float>& out,
                   uint64_t end = UINT64_MAX);
