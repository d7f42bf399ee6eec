// Preview of the show's pre-mixer, so the tune can be heard and measured as the show will
// play it: samples made unsigned, loops resolved to "play up to the end of the repeat",
// whole-byte pitch steps from 256-entry tables, effects Cxx, Dxx and Fxx only, rows of
// speed x 170 samples, four channels of byte x volume summed and the high byte kept.

#include "tune.h"

#include <algorithm>

namespace tunegen {

namespace {

// Equal-tempered rates in hertz for the 36 notes; C-2 (8372) plays a sample byte by byte.
const std::array<std::uint32_t, NOTES> NOTE_RATE = {
    4186,  4435,  4699,  4978,  5274,  5588,  5920,  6272,  6645,  7040,  7459,  7902,
    8372,  8870,  9397,  9956,  10548, 11175, 11840, 12544, 13290, 14080, 14917, 15804,
    16744, 17740, 18795, 19912, 21096, 22351, 23680, 25088, 26580, 28160, 29834, 31608};

using StepTable = std::array<std::array<std::uint8_t, 256>, NOTES>;

// Entry j is the whole-byte advance for output sample j, taken as the difference of two
// rounded-down positions so that rounding does not build up within the table. C-1 has s = 5000 and
// steps 0, 1, 0, 1; C-3 has 20000 and always steps 2. For the note above C-2, s is 10594 and the
// 256 steps add up to 271.
StepTable step_tables() {
    StepTable t{};
    for (int n = 0; n < NOTES; ++n) {
        const std::uint32_t s = NOTE_RATE[static_cast<std::size_t>(n)] * 10000u / NOTE_RATE[12];
        for (std::uint32_t j = 0; j < 256; ++j)
            t[static_cast<std::size_t>(n)][j] =
                static_cast<std::uint8_t>((j + 1) * s / 10000 - j * s / 10000);
    }
    return t;
}

// row is the note's row in the step tables (note - 1), not a pattern row. phase is a byte so that
// it wraps from 255 to 0 together with the 256-entry table.
struct Channel {
    bool active = false;
    int sample = 0, row = 0;
    std::uint8_t phase = 0;
    std::uint16_t end = 0, pos = 0, volume = 0;
};

} // namespace

// Mixes each pattern once, in number order, and then builds the song by copying the finished
// patterns in play order.
Render premix(const Bytes& file) {
    const LoadedModule m = read_module(file);
    std::array<std::vector<std::uint8_t>, SAMPLE_SLOTS> data;
    std::array<std::uint16_t, SAMPLE_SLOTS> end{}, start{};
    std::array<bool, SAMPLE_SLOTS> loops{};
    for (int i = 0; i < SAMPLE_SLOTS; ++i) {
        // Moves silence from 0 to 128, the midpoint that the mix and the 8-bit WAV both use.
        for (std::int8_t v : m.data[i]) data[i].push_back(static_cast<std::uint8_t>(v + 128));
        end[i] = static_cast<std::uint16_t>(m.length[i]);
        start[i] = static_cast<std::uint16_t>(m.repeat_start[i]);
        // Repeat lengths are even here, so 2 and 4 still mean a one-shot sample and 6 is the
        // shortest loop. A looped sample never plays the bytes behind its repeat.
        if (m.repeat_length[i] >= 5) {
            end[i] = static_cast<std::uint16_t>(m.repeat_start[i] + m.repeat_length[i]);
            loops[i] = true;
        }
    }
    const StepTable steps = step_tables();

    Render r;
    // Kept across patterns, and so inherited in number order rather than play order. compile_score
    // sets the speed on each pattern's first row, which makes its patterns independent of this.
    std::uint16_t speed = 6;
    for (int k = 0; k < m.pattern_count; ++k) {
        Bytes out;
        // Fresh channels let no note ring over from another pattern, so one rendering fits
        // wherever the order plays it.
        std::array<Channel, CHANNELS> ch{};
        for (int row = 0; row < ROWS; ++row) {
            bool stop = false;
            for (int c = 0; c < CHANNELS && !stop; ++c) {
                const RawCell cell = raw_cell(m, k, row, c);
                const int note = note_of_period(cell.period);
                Channel& x = ch[static_cast<std::size_t>(c)];
                // A cell lacking either a known period or a valid sample number leaves the
                // channel's current sound running.
                if (note && cell.sample >= 1 && cell.sample <= SAMPLE_SLOTS) {
                    const int s = cell.sample - 1;
                    x = Channel{true,
                                s,
                                note - 1,
                                0,
                                end[static_cast<std::size_t>(s)],
                                0,
                                std::min<std::uint16_t>(m.volume[static_cast<std::size_t>(s)], 64)};
                }
                // Runs after the note has loaded the sample's own volume, so a Cxx in the same
                // cell wins. The cap of 64 here and above also keeps the mix sum within 16 bits.
                if (cell.effect == EFFECT_VOLUME)
                    x.volume = static_cast<std::uint16_t>(std::min(cell.param, 64));
                else if (cell.effect == EFFECT_SPEED)
                    speed = static_cast<std::uint16_t>(cell.param);
                else if (cell.effect == EFFECT_BREAK)
                    stop = true;
            }
            // The row holding the break is not mixed at all, and channels to the right of it are
            // not read. A break on row 32 leaves rows 0 to 31.
            if (stop) break;
            // Speed 6 gives 1020 samples a row, so a full pattern takes 65280 bytes and stays
            // below 64 KB.
            const int len = static_cast<std::uint16_t>(speed * TICK_SAMPLES);
            for (int i = 0; i < len; ++i) {
                // The largest sum is 4 * 255 * 64 = 65280. Four silent channels at volume 64 give
                // 32768, whose high byte is 128; with one of them stopped the level falls to 96,
                // which is why rests play a silence sample.
                std::uint16_t sum = 0;
                for (Channel& x : ch) {
                    if (!x.active) continue;
                    const auto& d = data[static_cast<std::size_t>(x.sample)];
                    if (x.pos < d.size())
                        sum = static_cast<std::uint16_t>(sum + d[x.pos] * x.volume);
                    x.pos = static_cast<std::uint16_t>(
                        x.pos + steps[static_cast<std::size_t>(x.row)][x.phase]);
                    x.phase++;
                    // Tested after the step, so an empty sample stops at once. A loop restarts
                    // exactly at its start and drops any overshoot: position 1001 with end 1000
                    // does not become start + 1.
                    if (x.pos >= x.end) {
                        if (loops[static_cast<std::size_t>(x.sample)])
                            x.pos = start[static_cast<std::size_t>(x.sample)];
                        else
                            x.active = false;
                    }
                }
                out.push_back(static_cast<std::uint8_t>(sum >> 8));
            }
        }
        r.patterns.push_back(out);
    }
    for (int i = 0; i < m.song_length; ++i) {
        const Bytes& p = r.patterns.at(m.order[static_cast<std::size_t>(i)]);
        r.song.insert(r.song.end(), p.begin(), p.end());
    }
    return r;
}

Bytes wav_file(const Bytes& pcm, int rate) {
    Bytes w;
    // WAV fields are little-endian, the reverse of the module's words.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) w.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        w.push_back(static_cast<std::uint8_t>(v));
        w.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i) w.push_back(static_cast<std::uint8_t>(t[i]));
    };
    tag("RIFF");
    // Counts what follows this field: 4 bytes for WAVE, 24 for the format chunk and 8 for the data
    // chunk's header, then the samples.
    u32(static_cast<std::uint32_t>(36 + pcm.size()));
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(static_cast<std::uint32_t>(rate));
    // Bytes per second, equal to the sample rate because a mono 8-bit frame is one byte.
    u32(static_cast<std::uint32_t>(rate));
    u16(1);
    u16(8);
    tag("data");
    u32(static_cast<std::uint32_t>(pcm.size()));
    w.insert(w.end(), pcm.begin(), pcm.end());
    // RIFF chunks are padded to an even length, and the data size written above leaves the pad
    // byte out.
    if (pcm.size() % 2) w.push_back(0);
    return w;
}

} // namespace tunegen
