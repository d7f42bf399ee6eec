#include "music/premix.h"

#include <algorithm>

#include "music/module.h"
#include "music/orchestration.h"
#include "music/step_tables.h"
#include "pc/runtime.h"

uint16_t premix_count = 0;
uint16_t tune_speed = START_SPEED;

namespace {

constexpr uint8_t EFFECT_VOLUME = 0x0C;
constexpr uint8_t EFFECT_BREAK = 0x0D;
constexpr uint8_t EFFECT_SPEED = 0x0F;

// Starts a note: the sample from its beginning, at its own volume. A cell without a
// sample number starts nothing, and a note on an empty sample leaves the channel
// silent and inactive, as it would be after its first (silent) output sample.
void start_note(MixChannel& ch, const PatternCell& cell) {
    if (cell.sample == 0) return;
    uint8_t s = static_cast<uint8_t>(cell.sample - 1);
    ch.sample = s;
    ch.note_row = static_cast<uint8_t>(cell.note - 1);
    ch.data = sample_length[s] ? far_pointer(sample_data[s]) : nullptr;
    ch.end = sample_length[s];
    ch.position = 0;
    ch.step_phase = 0;
    ch.volume = sample_volume[s];
    ch.active = ch.end != 0;
}

// Reads one row's four cells into the channels; false when the row breaks the pattern.
bool read_row(const PatternCell* row, MixChannel* channels) {
    for (int c = 0; c < PATTERN_CHANNELS; c++) {
        const PatternCell& cell = row[c];
        if (cell.note != 0) start_note(channels[c], cell);
        if (cell.effect == 0 && cell.param == 0) continue;
        switch (cell.effect) {
        case EFFECT_VOLUME:
            channels[c].volume = cell.param;
            break;
        case EFFECT_SPEED:
            tune_speed = cell.param;
            break;
        case EFFECT_BREAK:
            return false;
        default:
            break;
        }
    }
    return true;
}

// The longest run of samples mixed without the end test: its steps, from any phase, lie
// in one row of step_table_twice.
constexpr uint32_t RUN_MOST = STEP_PHASES;

// How many output samples an active channel can be mixed for, stepping on after each,
// with its position still below its end: up to RUN_MOST, found in the running sums of
// its steps.
uint32_t clear_run(const MixChannel& ch) {
    if (ch.position >= ch.end) return 0;
    uint32_t distance = static_cast<uint32_t>(ch.end - ch.position);
    // any 256 steps in a row add up to the same: the row's whole cycle
    if (step_sums[ch.note_row][RUN_MOST] < distance) return RUN_MOST;
    const uint16_t* sums = step_sums[ch.note_row] + ch.step_phase;
    uint32_t reach = sums[0] + distance;
    const uint16_t* hit = std::lower_bound(sums + 1, sums + RUN_MOST + 1, reach);
    return static_cast<uint32_t>(hit - sums) - 1;
}

// Mixes `run` output samples of K channels, none of which reaches its end before the
// run's last sample: each output sample is the channels' bytes times their volumes summed
// in 16 bits (at most 4 x 255 x 64), its high byte; each channel then steps on. A
// channel's byte t samples on lies at its position plus the running sum of its steps
// (step_sums), so no sample's address waits for the one before. The position is a 16-bit
// word: a step that carries it past 65535 wraps it, and the caller compares it with the
// end after the run, as the loop does on a PC after each sample.
template <int K> void mix_run(MixChannel* const* lanes, uint8_t* out, uint32_t run) {
    uintptr_t base[K];       // each channel's byte at the run's start, less its first sum
    const uint16_t* sums[K]; // the running sums of its steps from its phase
    uint32_t volume[K];
    for (int c = 0; c < K; c++) {
        sums[c] = step_sums[lanes[c]->note_row] + lanes[c]->step_phase;
        base[c] = reinterpret_cast<uintptr_t>(lanes[c]->data + lanes[c]->position) - sums[c][0];
        volume[c] = lanes[c]->volume;
    }
#pragma GCC unroll 4
    for (uint32_t t = 0; t < run; t++) {
        uint32_t sum = 0;
        for (int c = 0; c < K; c++)
            sum += *reinterpret_cast<const uint8_t*>(base[c] + sums[c][t]) * volume[c];
        out[t] = static_cast<uint8_t>(sum >> 8);
    }
    for (int c = 0; c < K; c++) {
        lanes[c]->position = static_cast<uint16_t>(lanes[c]->position + sums[c][run] - sums[c][0]);
        lanes[c]->step_phase = static_cast<uint8_t>(lanes[c]->step_phase + run);
    }
}

// Mixes n output samples into the window from premix_count on, wrapping at 65536, and
// adds the channels' active samples to passes. A run goes up to the first sample at which
// a channel's step reaches its end; that channel then restarts at its repeat or falls
// silent.
void mix_samples(MixChannel* channels, uint8_t* window, uint32_t n, uint32_t& passes) {
    uint32_t clear[PATTERN_CHANNELS]; // samples each active channel is known to run clear
    for (int c = 0; c < PATTERN_CHANNELS; c++) {
        clear[c] = channels[c].active ? clear_run(channels[c]) : 0;
    }
    while (n > 0) {
        uint32_t run = std::min({n, RUN_MOST, 65536u - premix_count});
        MixChannel* lanes[PATTERN_CHANNELS];
        int index[PATTERN_CHANNELS];
        int k = 0;
        for (int c = 0; c < PATTERN_CHANNELS; c++) {
            if (!channels[c].active) continue;
            run = std::min(run, clear[c] + 1); // its clear samples and the one after
            index[k] = c;
            lanes[k++] = &channels[c];
        }
        uint8_t* out = window + premix_count;
        switch (k) {
        case 0:
            std::fill_n(out, run, uint8_t{0});
            break;
        case 1:
            mix_run<1>(lanes, out, run);
            break;
        case 2:
            mix_run<2>(lanes, out, run);
            break;
        case 3:
            mix_run<3>(lanes, out, run);
            break;
        default:
            mix_run<4>(lanes, out, run);
            break;
        }
        passes += static_cast<uint32_t>(k) * run;
        premix_count = static_cast<uint16_t>(premix_count + run);
        n -= run;
        for (int j = 0; j < k; j++) {
            const int c = index[j];
            if (clear[c] >= run) {
                clear[c] -= run;
                continue;
            }
            MixChannel& ch = channels[c];
            if (ch.position >= ch.end) {
                if (sample_loops[ch.sample]) {
                    ch.position = sample_repeat_start[ch.sample];
                } else {
                    ch.active = 0;
                }
            }
            clear[c] = ch.active ? clear_run(ch) : 0;
        }
    }
}

} // namespace

void premix_pattern(uint16_t k) {
    const auto* cells = reinterpret_cast<const PatternCell*>(far_pointer(pattern_data[k]));
    uint8_t* window = far_pointer(premix_seg[k], 0);
    MixChannel channels[PATTERN_CHANNELS] = {};
    premix_count = 0;
    // the loop's time, charged before each row is read and once after the last: the
    // output samples and channel passes of the row before
    uint32_t samples = 0, passes = 0;
    for (uint16_t row = 0;; row++) {
        charge_work(WORK_PREMIX_SAMPLE, samples);
        charge_work(WORK_PREMIX_CHANNEL, passes);
        passes = 0;
        if (row == PATTERN_ROWS) return;
        if (!read_row(cells + row * PATTERN_CHANNELS, channels)) return;
        // a row of speed 0 is still one sample: the count is tested after each sample
        samples = std::max<uint32_t>(1, static_cast<uint16_t>(tune_speed * TICK_SAMPLES));
        mix_samples(channels, window, samples, passes);
    }
}
