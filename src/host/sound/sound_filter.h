// The filters every front end puts after the machine's sound: a windowed-sinc low-pass
// (Kaiser window, beta 7.86, -6 dB at 4300 Hz; it takes out the speaker's 8.4 kHz PWM
// carrier and the converter's images), a first-order 20 Hz high-pass (the DC of a device
// that starts or stops), the front ends' gain, clamped to [-1, 1]. Exact zeros stay exact
// zeros. The native front ends run it at 48 kHz after the rate converter, the web page at
// the machine's own rate.
//
// The low-pass comes in two forms with the same taps, so the same response:
//
// - direct: in single precision over each call's samples as a block, a few dozen outputs
//   at once against every tap, so that the compiler keeps them in vector registers; each
//   output still sums its products in tap order, so the result does not depend on how
//   wide the vectors are. One output per input at once; the window and the web page.
// - blocks: fast convolution, overlap-save with FFTW's single-precision complex
//   transforms of 2048 points, each carrying two blocks of 1794 new outputs (one in the
//   real parts, one in the imaginary parts: the taps are real, so the two stay apart);
//   about a fifth of the direct form's work. Blocks start at fixed places in the stream,
//   so the output does not depend on how the input was split into calls; a pair that
//   sees only zeros is not transformed and gives zeros. The outputs of a pair come when
//   it is full (75 ms at 48 kHz), the rest at sound_filter_finish. Only where FFTW is
//   built in (not on the web page); elsewhere the direct form is used.
//
// The high-pass runs in double precision one sample after the other, or in the block
// form in single precision eight samples at a time (a scan; its rounding is about 1e-7
// of the signal). The transforms' rounding differs from the direct sums by about 1e-7
// of full scale. The FFTW plans are made without measuring (FFTW_ESTIMATE), so they, and
// the output, are the same on every run on one machine.
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

enum class SoundFilterForm { direct, blocks };

struct SoundFilterFft; // the block form's transforms and buffers
struct SoundFilterFftFree {
    void operator()(SoundFilterFft* f) const;
};

struct SoundFilter {
    std::vector<float> taps;   // low-pass, unit gain at DC
    std::vector<float> window; // direct: the last taps - 1 inputs, then the call's inputs
    std::vector<float> lp;     // scratch: the low-pass's outputs of a call or block
    std::unique_ptr<SoundFilterFft, SoundFilterFftFree> fft; // blocks: the transforms
    double hp_a0 = 0, hp_b1 = 0;                             // high-pass: y = a0 (x - x1) + b1 y1
    double hp_x1 = 0, hp_y1 = 0;
};

// True where the block form is built in.
bool sound_filter_has_blocks();
// Designs the filters for a sample rate and a low-pass length (odd).
void sound_filter_init(SoundFilter& f, double rate, int taps,
                       SoundFilterForm form = SoundFilterForm::direct);
// Appends filtered samples: the direct form one per input sample, the block form those of
// each block completed.
void sound_filter_run(SoundFilter& f, const float* in, size_t n, std::vector<float>& out);
// At the end of the stream: appends the samples that the block form still holds (one per
// input sample given and not yet answered).
void sound_filter_finish(SoundFilter& f, std::vector<float>& out);
