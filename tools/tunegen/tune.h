// tunegen: the show's default tune. A text score (quillfern.tune) is compiled into a
// four-channel, 31-sample module in the ProTracker layout, with instruments synthesised
// here from fixed formulas and fixed noise seeds, so the same source always gives the
// same file. The preview runs the show's own pre-mixer on the file.

#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tunegen {

using Bytes = std::vector<std::uint8_t>;

constexpr int CHANNELS = 4;
constexpr int ROWS = 64;
constexpr int SAMPLE_SLOTS = 31;
constexpr int NOTES = 36;           // C-1 to B-3
constexpr int MIX_RATE = 8372;      // the show's output rate, C-2 plays byte by byte
constexpr int TICK_SAMPLES = 170;   // output samples per tick
constexpr int SAMPLE3_BYTES = 6566; // the show always reads this much for sample 3
constexpr std::uint8_t EFFECT_VOLUME = 0x0C;
constexpr std::uint8_t EFFECT_BREAK = 0x0D;
constexpr std::uint8_t EFFECT_SPEED = 0x0F;

// ProTracker periods for finetune 0, C-1 to B-3; note index n (1-36) is entry n - 1.
extern const std::array<std::uint16_t, NOTES> PERIODS;

struct Sample {
    std::string name;
    std::vector<std::int8_t> data;   // signed PCM, even length
    std::uint32_t repeat_start = 0;  // bytes, even
    std::uint32_t repeat_length = 2; // bytes, even; 2 means no loop
    std::uint8_t volume = 64;
    bool loops() const { return repeat_length > 2; }
};

struct Cell {
    std::uint8_t sample = 0; // 1-31, 0 none
    std::uint8_t note = 0;   // 1-36, 0 none
    std::uint8_t effect = 0;
    std::uint8_t param = 0;
};

using Pattern = std::array<Cell, ROWS * CHANNELS>; // row after row, channels 1-4

struct Module {
    std::string title;
    std::array<Sample, SAMPLE_SLOTS> samples;
    std::vector<Pattern> patterns;
    std::vector<std::uint8_t> order; // the pattern numbers played, in order
};

// ---- instruments (instruments.cpp) ----

// Sample numbers of the instrument set.
enum SampleNo : std::uint8_t {
    S_KICK = 1,
    S_SNARE = 2,
    S_BASS = 3, // must be sample 3: exactly SAMPLE3_BYTES bytes
    S_BELLS = 4,
    S_ORGAN_MAJOR = 5,
    S_ORGAN_MINOR = 6,
    S_ORGAN_DOM7 = 7,
    S_FLUTE_LOW = 8,
    S_FLUTE_HIGH = 9,
    S_GLOCK = 10,
    S_KICK_BELLS = 11,
    S_SHAKE = 12,
    S_SILENCE = 13,
};

// All 31 sample slots; slots past the instrument set are empty.
std::array<Sample, SAMPLE_SLOTS> make_samples();

// ---- the score (score.cpp) ----

// Compiles a score; throws std::runtime_error naming the line on any error.
Module compile_score(const std::string& text, const std::array<Sample, SAMPLE_SLOTS>& samples);

// ---- the file (module.cpp) ----

Bytes write_module(const Module& m);

// What the show takes from a module file when it loads it.
struct LoadedModule {
    std::array<std::uint32_t, SAMPLE_SLOTS> header_length{}; // bytes, as the header says
    std::array<std::uint32_t, SAMPLE_SLOTS> length{};        // bytes read (sample 3 forced)
    std::array<std::uint32_t, SAMPLE_SLOTS> repeat_start{};
    std::array<std::uint32_t, SAMPLE_SLOTS> repeat_length{};
    std::array<std::uint8_t, SAMPLE_SLOTS> volume{};
    std::array<std::uint8_t, SAMPLE_SLOTS> finetune{};
    std::array<std::vector<std::int8_t>, SAMPLE_SLOTS> data;
    std::uint8_t song_length = 0;
    std::uint8_t restart = 0;
    std::array<std::uint8_t, 128> order{};
    std::string tag;
    int pattern_count = 0;
    std::vector<std::array<std::uint8_t, 1024>> raw_patterns;
    std::size_t bytes_used = 0; // header, patterns and sample data
};
// Reads a module as the show does; throws std::runtime_error if the file is too short.
LoadedModule read_module(const Bytes& file);

// A raw cell of a loaded pattern, decoded.
struct RawCell {
    int sample, period, effect, param;
};
RawCell raw_cell(const LoadedModule& m, int pattern, int row, int channel);
int note_of_period(int period); // 1-36, or 0

// ---- memory (budget.cpp) ----

// Conventional memory the show needs while it loads this tune, in 16-byte paragraphs,
// with one paragraph of block header per block.
struct Budget {
    unsigned available;    // free memory less the first block header
    unsigned premix;       // (pattern_count + 1) x 64 KB
    unsigned patterns;     // 1024 bytes each
    unsigned samples;      // one block each, its header length
    unsigned picture_temp; // the first picture file while it is read (freed again)
    unsigned logo_strip;   // kept
    unsigned font_buffer;  // kept
    unsigned total() const {
        return premix + patterns + samples + picture_temp + logo_strip + font_buffer;
    }
};
Budget memory_budget(const LoadedModule& m, unsigned free_kb, unsigned picture_bytes,
                     unsigned logo_strip_bytes, unsigned font_buffer_bytes);
// The rule of `qfasset check` and tunegen: whether the show, with free_kb free and a
// first picture file of picture_bytes, has the memory to load the tune with a sound
// device (the logo strip and the scroll font's buffer taken as the show takes them).
struct MemoryFit {
    bool fits;
    std::string summary;   // "memory with 600 KB free: 35.7 KB left" or "... short by 29.1 KB"
    std::string shortfall; // when it does not fit: what the show needs and where it runs out
};
MemoryFit memory_fit(const LoadedModule& m, unsigned free_kb, unsigned picture_bytes);

// ---- preview (preview.cpp) ----

struct Render {
    std::vector<Bytes> patterns; // each pattern pre-mixed, in pattern-number order
    Bytes song;                  // one pass through the order table
};
// Pre-mixes a module file with the show's own loader and pre-mixer on a virtual PC: rows
// of speed x 170 samples, whole-byte pitch steps, unsigned bytes x volume summed over four
// channels, high byte kept, every pattern starting with four silent channels. Throws
// std::runtime_error with the show's message for a module the show refuses.
Render premix(const Bytes& file);

Bytes wav_file(const Bytes& unsigned8, int rate);

} // namespace tunegen
