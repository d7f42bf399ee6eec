// The sound chain's filters before its rate converter (host/sound/audio_out.h): the
// machine's stream in, the same at a quarter of its rate out (49715.9 Hz to 12428.98 Hz),
// which still holds the band that is kept (to 4 kHz; nothing from 5.3 kHz) whole, so that
// the rate converter after them has a quarter of the samples to look at.
//
//   stage       what                                            why
//   half-band   19 taps, Kaiser window (beta 7.86), to half     what would fold into 0 to 5.3
//               the rate (24857.95 Hz): flat within 0.001 dB    kHz at half the rate: the
//               to 5.3 kHz, below -80 dB from 19.4 kHz          input from 19.56 kHz on
//   low-pass    79 taps, Kaiser window (beta 6.3), -6 dB at     the speaker's 8.4 kHz
//               4650 Hz, to a quarter of the rate: flat within  carrier, the converter's
//               0.005 dB to 4 kHz, below -65 dB from 5.3 kHz    images, and what would fold
//                                                               at the quarter rate
//   high-pass   first order, 20 Hz, with the chain's gain       the DC of a device that
//                                                               starts or stops, gently
//
// Both low-passes are symmetric and centred: quarter-rate sample p is the stream's sound at
// its sample 4p, and needs the stream up to sample 4p + SOUND_FILTER_REACH. Each halving
// works on the samples of its input split by phase, sixteen outputs at a time in vector lanes,
// so that its taps are read as they are and the products are summed in tap order whatever
// the lanes; the high-pass runs in groups of eight samples at fixed places in the stream (a
// scan within the group; its rounding is about 1e-7 of the signal). So each output depends
// only on the stream, never on how it was split into calls. Exact zeros in give exact zeros
// out; after a sound the high-pass's decay ends in exact zeros once it is below 1e-30.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Stream samples after sample 4p that quarter-rate sample p needs.
constexpr int SOUND_FILTER_REACH = 87;
// The output begins this many quarter-rate samples before the stream's first sample (as if
// zeros came before it), so that what follows has the low-pass's start whole.
constexpr int SOUND_FILTER_BEFORE = 40;

struct SoundFilter {
    float half[5] = {};            // the half-band's taps at distances 1, 3, .. 9 (centre 1/2)
    float low[40] = {};            // the low-pass's taps at distances 0 to 39 (both sides)
    float hp_a = 0, hp_b = 0;      // high-pass: y = hp_a (x - x1) + hp_b y1 (hp_a with the gain)
    float hp_x1 = 0, hp_y1 = 0;    // its x1 and y1 before sample hp_from
    float staged[4] = {};          // inputs of a group of four not yet whole...
    int n_staged = 0;              // ... and how many
    std::vector<float> x[4];       // the stream by phase: x[r][i] = sample 4 (x_from + i) + r
    int64_t x_from = 0, x_end = 0; // the groups of four held
    std::vector<float> ue, uo;     // half-band outputs 2p and 2p + 1, at p - u_from...
    int64_t u_from = 0, u_end = 0; // ... for p from u_from to u_end
    std::vector<float> lp;         // low-pass outputs from hp_from...
    int64_t lp_end = 0;            // ... to lp_end
    int64_t hp_from = 0;           // the first sample of the high-pass's group under way
    int64_t given = 0;             // quarter-rate samples given (from -SOUND_FILTER_BEFORE)
};

// Designs the filters for the stream's rate and a gain, all state at the stream's start.
void sound_filter_init(SoundFilter& f, double rate, double gain);
// Appends the quarter-rate samples that the stream so far makes whole.
void sound_filter_run(SoundFilter& f, const float* in, size_t n, std::vector<float>& out);
