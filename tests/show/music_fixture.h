// Fixture modules for the music tests, built byte by byte in the file's own layout.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "music/module.h"
#include "music/orchestration.h"
#include "music/premix.h"
#include "pc/runtime.h"
#include "support/test_machine.h"

namespace music_fixture {

// One sample header and its data, as unsigned bytes (stored signed in the file).
struct FixtureSample {
    uint16_t length_words = 0;
    uint8_t volume = 64;
    uint16_t repeat_start_words = 0;
    uint16_t repeat_length_words = 1;
    std::vector<uint8_t> data; // unsigned; missing bytes are silence (128)
};

using RawPattern = std::array<uint8_t, PATTERN_BYTES>;

struct FixtureModule {
    std::array<FixtureSample, SAMPLE_COUNT> samples{};
    uint8_t song_length = 1;
    std::array<uint8_t, ORDER_ENTRIES> orders{};
    std::vector<RawPattern> patterns{RawPattern{}};

    // A raw cell: sample number, period, effect, parameter.
    void cell(int pattern, int row, int channel, uint8_t sample, uint16_t period,
              uint8_t effect = 0, uint8_t param = 0) {
        while (static_cast<int>(patterns.size()) <= pattern) patterns.push_back(RawPattern{});
        uint8_t* c = patterns[pattern].data() + (row * PATTERN_CHANNELS + channel) * 4;
        c[0] = static_cast<uint8_t>((sample & 0xF0) | (period >> 8 & 0x0F));
        c[1] = static_cast<uint8_t>(period & 0xFF);
        c[2] = static_cast<uint8_t>((sample & 0x0F) << 4 | (effect & 0x0F));
        c[3] = param;
    }
    // Sample number s (1 to 31) of `bytes` unsigned bytes; no loop.
    FixtureSample& sample(int s, std::vector<uint8_t> bytes, uint8_t volume = 64) {
        FixtureSample& f = samples[s - 1];
        f.length_words = static_cast<uint16_t>(bytes.size() / 2);
        f.volume = volume;
        f.data = std::move(bytes);
        return f;
    }
};

inline void put_word(std::vector<uint8_t>& f, uint16_t w) {
    f.push_back(static_cast<uint8_t>(w >> 8));
    f.push_back(static_cast<uint8_t>(w & 0xFF));
}

// The file: header, the patterns written (the order table decides how many the loader
// reads), the sample data (6566 bytes for sample 3 whatever its header says).
inline std::vector<uint8_t> module_bytes(const FixtureModule& m) {
    std::vector<uint8_t> f(20, 'q');
    for (const FixtureSample& s : m.samples) {
        f.insert(f.end(), 22, 0);
        put_word(f, s.length_words);
        f.push_back(0);
        f.push_back(s.volume);
        put_word(f, s.repeat_start_words);
        put_word(f, s.repeat_length_words);
    }
    f.push_back(m.song_length);
    f.push_back(0x7F);
    f.insert(f.end(), m.orders.begin(), m.orders.end());
    f.insert(f.end(), {'M', '.', 'K', '.'});
    for (const RawPattern& p : m.patterns) f.insert(f.end(), p.begin(), p.end());
    for (int i = 0; i < SAMPLE_COUNT; i++) {
        const FixtureSample& s = m.samples[i];
        size_t bytes = i == 2 ? SAMPLE_3_LENGTH : s.length_words * 2u;
        for (size_t j = 0; j < bytes; j++) {
            uint8_t u = j < s.data.size() ? s.data[j] : 128;
            f.push_back(static_cast<uint8_t>(u ^ 0x80));
        }
    }
    return f;
}

// Reads and converts the module of the data directory as the loader does before it
// renders, on the running machine.
inline void load_converted() {
    reset_music_data();
    read_module_header();
    reserve_premix_windows();
    read_module_body();
}

// The windows after loading and rendering every pattern, copied out of the machine.
struct Rendered {
    std::vector<std::vector<uint8_t>> windows; // 65536 bytes each
    std::vector<uint16_t> lengths;
    std::vector<uint16_t> speed_after; // tune_speed after each pattern
};

inline Rendered render_all(const FixtureModule& m) {
    auto tm = make_test_machine();
    tm->files["quillf.000"] = module_bytes(m);
    Rendered r;
    run_on(*tm, [&] {
        load_converted();
        for (int k = 0; k < pattern_count; k++) {
            premix_pattern(static_cast<uint16_t>(k));
            const uint8_t* w = far_pointer(premix_seg[k], 0);
            r.windows.emplace_back(w, w + 65536);
            r.lengths.push_back(premix_count);
            r.speed_after.push_back(tune_speed);
        }
    });
    return r;
}

// A 320x200 picture file of one colour and a scroll font of edge 1: what the scroller
// set-up needs to run.
inline std::vector<uint8_t> plain_picture() {
    std::vector<uint8_t> f(768, 10);
    for (int i = 0; i < 500; i++) f.insert(f.end(), {0x81, 7}); // 128 pixels of colour 7
    return f;
}

inline std::vector<uint8_t> tiny_font() {
    std::vector<uint8_t> f{1};
    f.insert(f.end(), 48, 20);
    for (int g = 0; g < 55; g++) f.push_back(0x1F);
    return f;
}

inline void add_scene_files(TestMachine& tm) {
    tm.files["quillf.001"] = plain_picture();
    tm.files["quillf.002"] = tiny_font();
}

// A short song for runs of the whole show: one looping sample, pattern 0 of 4 rows and
// pattern 1 of 7 rows, played 1, 0, 1.
inline FixtureModule whole_show_song() {
    FixtureModule m;
    std::vector<uint8_t> bytes(600);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 3);
    m.sample(1, bytes).repeat_length_words = 300;
    m.song_length = 3;
    m.orders = {1, 0, 1};
    m.cell(0, 0, 0, 1, 428);
    m.cell(0, 4, 0, 0, 0, 0x0D, 0); // 4 rows
    m.cell(1, 0, 0, 1, 360);
    m.cell(1, 7, 0, 0, 0, 0x0D, 0); // 7 rows
    return m;
}

} // namespace music_fixture
