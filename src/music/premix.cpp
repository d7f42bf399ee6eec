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

// One output sample: the channels' bytes times their volumes summed in 16 bits (at
// most 4 x 255 x 64), its high byte. Each channel then steps on; one that reaches its
// end restarts at its repeat or falls silent. The position is a 16-bit word: a step
// that carries it past 65535 wraps it before the comparison with the end, so a long
// sample played high can start over from near its beginning, as the loop does on a PC.
uint8_t mix_sample(MixChannel* channels, uint32_t& passes) {
    uint16_t sum = 0;
    for (int c = 0; c < PATTERN_CHANNELS; c++) {
        MixChannel& ch = channels[c];
        if (!ch.active) continue;
        passes++;
        sum = static_cast<uint16_t>(sum + ch.data[ch.position] * ch.volume);
        uint8_t step = step_table[ch.note_row][ch.step_phase];
        ch.step_phase++;
        ch.position = static_cast<uint16_t>(ch.position + step);
        if (ch.position >= ch.end) {
            if (sample_loops[ch.sample]) {
                ch.position = sample_repeat_start[ch.sample];
            } else {
                ch.active = 0;
            }
        }
    }
    return static_cast<uint8_t>(sum >> 8);
}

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

// Mixes `run` output samples of K channels none of which reaches its end on the way
// (so no position leaves 0 to 65534): the same sum as mix_sample without its test.
template <int K> void mix_run(MixChannel* const* lanes, uint8_t* out, uint32_t run) {
    const uint8_t* at[K]; // the byte each channel reads next
    const uint8_t* steps[K];
    uint32_t volume[K];
    for (int c = 0; c < K; c++) {
        at[c] = lanes[c]->data + lanes[c]->position;
        steps[c] = step_table_twice[lanes[c]->note_row] + lanes[c]->step_phase;
        volume[c] = lanes[c]->volume;
    }
    // four samples a pass: the loop's own count and branch are shared
#pragma GCC unroll 4
    for (uint32_t t = 0; t < run; t++) {
        uint32_t sum = 0;
        for (int c = 0; c < K; c++) {
            sum += *at[c] * volume[c];
            at[c] += steps[c][t];
        }
        out[t] = static_cast<uint8_t>(sum >> 8);
    }
    for (int c = 0; c < K; c++) {
        lanes[c]->position = static_cast<uint16_t>(at[c] - lanes[c]->data);
        lanes[c]->step_phase = static_cast<uint8_t>(lanes[c]->step_phase + run);
    }
}

// Mixes n output samples into the window from premix_count on, wrapping at 65536, and
// adds the channels' active samples to passes. Runs in which no channel reaches its end
// go through mix_run; each sample at which one does goes through mix_sample.
void mix_samples(MixChannel* channels, uint8_t* window, uint32_t n, uint32_t& passes) {
    uint32_t clear[PATTERN_CHANNELS]; // samples each active channel is known to run clear
    for (int c = 0; c < PATTERN_CHANNELS; c++) {
        clear[c] = channels[c].active ? clear_run(channels[c]) : 0;
    }
    while (n > 0) {
        uint32_t run = std::min({n, RUN_MOST, 65536u - premix_count});
        MixChannel* lanes[PATTERN_CHANNELS];
        int k = 0;
        for (int c = 0; c < PATTERN_CHANNELS; c++) {
            if (!channels[c].active) continue;
            run = std::min(run, clear[c]);
            lanes[k++] = &channels[c];
        }
        if (run == 0) {
            window[premix_count] = mix_sample(channels, passes);
            premix_count++;
            n--;
            for (int c = 0; c < PATTERN_CHANNELS; c++) {
                if (!channels[c].active) continue;
                clear[c] = clear[c] ? clear[c] - 1 : clear_run(channels[c]);
            }
            continue;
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
        for (int c = 0; c < PATTERN_CHANNELS; c++) {
            if (channels[c].active) clear[c] -= run;
        }
        passes += static_cast<uint32_t>(k) * run;
        premix_count = static_cast<uint16_t>(premix_count + run);
        n -= run;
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
