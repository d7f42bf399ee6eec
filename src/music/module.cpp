#include "music/module.h"

#include <cstring>

#include "data/note_tables.h"
#include "music/step_tables.h"
#include "pc/runtime.h"

uint16_t sample_length[SAMPLE_COUNT];
uint16_t sample_repeat_start[SAMPLE_COUNT];
uint16_t sample_repeat_length[SAMPLE_COUNT];
uint8_t sample_volume[SAMPLE_COUNT];
uint8_t sample_loops[SAMPLE_COUNT];
FarPtr sample_data[SAMPLE_COUNT];

uint8_t song_length = 0;
uint8_t order_table[ORDER_ENTRIES];
uint8_t pattern_count = 0;
FarPtr pattern_data[MAX_PATTERNS];
uint16_t module_file = 0;

namespace {

constexpr uint16_t HEADER_BYTES = 1084; // title, sample headers, song, orders, tag
constexpr uint16_t SAMPLE_HEADERS = 20;
constexpr uint16_t SAMPLE_HEADER_BYTES = 30;
constexpr uint16_t SONG_LENGTH_AT = 950;
constexpr uint16_t ORDER_TABLE_AT = 952;
constexpr uint8_t MAX_VOLUME = 64;
constexpr uint16_t MIN_LOOP_BYTES = 5; // a repeat of 0, 1 or 2 words does not loop
constexpr uint16_t MAX_SAMPLE_WORDS = 0x7FFF;
constexpr uint8_t EFFECT_FILTER_OR_PAN = 0x08; // dropped with its parameter
constexpr uint8_t EFFECT_EXTENDED = 0x0E;      // dropped with its parameter
constexpr uint8_t EFFECT_VOLUME = 0x0C;

const char* const MSG_MISSING = "Missing file!\n";
const char* const MSG_NO_MEMORY = "Out of memory!\n";
const char* const MSG_BAD_MODULE = "Bad module!\n";

[[noreturn]] void fail(const char* message) {
    dos_write_text(message);
    dos_exit(0);
}

uint16_t paragraphs(uint32_t bytes) {
    return static_cast<uint16_t>((bytes + 15) / 16);
}

// A big-endian word of the header block, doubled in 16 bits: a word count as bytes.
uint16_t doubled_field(uint16_t seg, uint16_t at) {
    uint16_t w = far_word(seg, at);
    swap_word(w);
    return static_cast<uint16_t>(w * 2);
}

uint16_t raw_word_field(uint16_t seg, uint16_t at) {
    uint16_t w = far_word(seg, at);
    swap_word(w);
    return w;
}

// Whether the header block describes a module the show can hold: pattern numbers up
// to 9, a song of at most 128 entries, sample lengths below 32768 words, and loops
// that end inside their sample's data. The repeat words are doubled in 16 bits as the
// loader doubles them (8003h words are a repeat of 6 bytes); the loop's end is their
// sum in 32 bits, so it cannot wrap back into the data.
bool header_in_limits(uint16_t seg) {
    if (far_byte(seg, SONG_LENGTH_AT) > ORDER_ENTRIES) return false;
    for (int i = 0; i < ORDER_ENTRIES; i++) {
        if (far_byte(seg, static_cast<uint16_t>(ORDER_TABLE_AT + i)) >= MAX_PATTERNS) return false;
    }
    for (int i = 0; i < SAMPLE_COUNT; i++) {
        uint16_t at = static_cast<uint16_t>(SAMPLE_HEADERS + SAMPLE_HEADER_BYTES * i);
        uint32_t words = raw_word_field(seg, static_cast<uint16_t>(at + 22));
        uint32_t start = doubled_field(seg, static_cast<uint16_t>(at + 26));
        uint32_t repeat = doubled_field(seg, static_cast<uint16_t>(at + 28));
        uint32_t bytes = i == 2 ? SAMPLE_3_LENGTH : words * 2u;
        if (i != 2 && words > MAX_SAMPLE_WORDS) return false;
        if (repeat >= MIN_LOOP_BYTES && start + repeat > bytes) return false;
    }
    return true;
}

// Whether every raw cell of the read patterns names a sample number up to 31.
bool cells_in_limits() {
    for (int k = 0; k < pattern_count; k++) {
        const uint8_t* cell = far_pointer(pattern_data[k]);
        for (uint16_t i = 0; i < PATTERN_BYTES; i += 4) {
            if ((cell[i] & 0xF0) + (cell[i + 2] >> 4) > SAMPLE_COUNT) return false;
        }
    }
    return true;
}

// Note index of a period: its position in period_table + 1, or 0 when it is not there.
uint8_t note_of_period(uint16_t period) {
    for (int i = 0; i < NOTE_COUNT; i++) {
        if (period_table[i] == period) return static_cast<uint8_t>(i + 1);
    }
    return 0;
}

} // namespace

void swap_word(uint16_t& w) {
    w = static_cast<uint16_t>(w >> 8 | w << 8);
}

void convert_patterns() {
    for (int k = 0; k < pattern_count; k++) {
        uint8_t* cell = far_pointer(pattern_data[k]);
        for (uint16_t i = 0; i < PATTERN_BYTES; i += 4, cell += 4) {
            uint8_t effect = cell[2] & 0x0F;
            uint8_t param = cell[3];
            if (effect == EFFECT_FILTER_OR_PAN || effect == EFFECT_EXTENDED) {
                effect = 0;
                param = 0;
            }
            if (effect == EFFECT_VOLUME && param > MAX_VOLUME - 1) param = MAX_VOLUME;
            uint8_t sample = static_cast<uint8_t>((cell[0] & 0xF0) + (cell[2] >> 4));
            uint16_t period = static_cast<uint16_t>((cell[0] & 0x0F) << 8 | cell[1]);
            PatternCell c{sample, note_of_period(period), effect, param};
            std::memcpy(cell, &c, sizeof c);
        }
    }
}

// The header is read whole into a block of its own, which is given back before the
// pre-mix block is reserved; a short file reads as zeros past its end.
void read_module_header() {
    if (dos_open("quillf.000", &module_file) != 0) {
        module_file = 0;
        fail(MSG_MISSING);
    }
    uint16_t seg = dos_allocate(paragraphs(HEADER_BYTES));
    if (!seg) fail(MSG_NO_MEMORY);
    std::memset(far_pointer(seg, 0), 0, HEADER_BYTES);
    uint16_t got = 0;
    dos_read(module_file, FarPtr{seg, 0}, HEADER_BYTES, &got);
    if (!header_in_limits(seg)) fail(MSG_BAD_MODULE);

    for (int i = 0; i < SAMPLE_COUNT; i++) {
        uint16_t at = static_cast<uint16_t>(SAMPLE_HEADERS + SAMPLE_HEADER_BYTES * i);
        sample_length[i] = doubled_field(seg, static_cast<uint16_t>(at + 22));
        uint8_t volume = far_byte(seg, static_cast<uint16_t>(at + 25));
        sample_volume[i] = volume > MAX_VOLUME - 1 ? MAX_VOLUME : volume;
        sample_repeat_start[i] = doubled_field(seg, static_cast<uint16_t>(at + 26));
        sample_repeat_length[i] = doubled_field(seg, static_cast<uint16_t>(at + 28));
    }
    sample_length[2] = SAMPLE_3_LENGTH;
    song_length = far_byte(seg, SONG_LENGTH_AT);
    std::memcpy(order_table, far_pointer(seg, ORDER_TABLE_AT), ORDER_ENTRIES);
    uint8_t highest = 0;
    for (uint8_t p : order_table) highest = p > highest ? p : highest;
    pattern_count = static_cast<uint8_t>(highest + 1);
    dos_free(seg);
}

void read_module_body() {
    dos_write_text("\nLoading and preparing...");
    for (int k = 0; k < pattern_count; k++) {
        uint16_t seg = dos_allocate(paragraphs(PATTERN_BYTES));
        if (!seg) fail(MSG_NO_MEMORY);
        pattern_data[k] = FarPtr{seg, 0};
    }
    uint16_t got = 0;
    for (int k = 0; k < pattern_count; k++)
        dos_read(module_file, pattern_data[k], PATTERN_BYTES, &got);
    if (!cells_in_limits()) fail(MSG_BAD_MODULE);

    for (int i = 0; i < SAMPLE_COUNT; i++) {
        if (sample_length[i] == 0) continue;
        uint16_t seg = dos_allocate(paragraphs(sample_length[i]));
        if (!seg) fail(MSG_NO_MEMORY);
        sample_data[i] = FarPtr{seg, 0};
        dos_read(module_file, sample_data[i], sample_length[i], &got);
    }
    for (int i = 0; i < SAMPLE_COUNT; i++) {
        if (sample_length[i] == 0) continue;
        uint8_t* p = far_pointer(sample_data[i]);
        for (uint16_t j = 0; j < sample_length[i]; j++) p[j] ^= 0x80;
    }
    for (int i = 0; i < SAMPLE_COUNT; i++) {
        if (sample_repeat_length[i] < MIN_LOOP_BYTES) {
            sample_loops[i] = 0;
        } else {
            sample_length[i] =
                static_cast<uint16_t>(sample_repeat_start[i] + sample_repeat_length[i]);
            sample_loops[i] = 1;
        }
    }
    build_step_tables();
    convert_patterns();
}

void free_samples() {
    for (FarPtr& p : sample_data) {
        if (p.seg) dos_free(p.seg);
        p = FarPtr{0, 0};
    }
}

void close_module_file() {
    if (module_file) {
        dos_close(module_file);
        module_file = 0;
    }
}

void reset_module_data() {
    std::memset(sample_length, 0, sizeof sample_length);
    std::memset(sample_repeat_start, 0, sizeof sample_repeat_start);
    std::memset(sample_repeat_length, 0, sizeof sample_repeat_length);
    std::memset(sample_volume, 0, sizeof sample_volume);
    std::memset(sample_loops, 0, sizeof sample_loops);
    for (FarPtr& p : sample_data) p = FarPtr{0, 0};
    song_length = 0;
    std::memset(order_table, 0, sizeof order_table);
    pattern_count = 0;
    for (FarPtr& p : pattern_data) p = FarPtr{0, 0};
    module_file = 0;
}
