#include "music/premix.h"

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

} // namespace

void premix_pattern(uint16_t k) {
    const auto* cells = reinterpret_cast<const PatternCell*>(far_pointer(pattern_data[k]));
    uint8_t* window = far_pointer(premix_seg[k], 0);
    MixChannel channels[PATTERN_CHANNELS] = {};
    premix_count = 0;
    uint16_t row = 0;
    uint16_t in_row = 0;
    bool first = true; // the very first output sample begins row 0
    // the loop's time, charged row by row: output samples and channel passes
    uint32_t samples = 0, passes = 0;
    auto charge_row = [&] {
        charge_work(WORK_PREMIX_SAMPLE, samples);
        charge_work(WORK_PREMIX_CHANNEL, passes);
        samples = passes = 0;
    };
    for (;;) {
        in_row++;
        if (first || in_row >= static_cast<uint16_t>(tune_speed * TICK_SAMPLES)) {
            if (!first) row++;
            first = false;
            in_row = 0;
            charge_row();
            if (row == PATTERN_ROWS) return;
            if (!read_row(cells + row * PATTERN_CHANNELS, channels)) return;
        }
        window[premix_count] = mix_sample(channels, passes);
        premix_count++;
        samples++;
    }
}
