// The module loader: header fields, sample data, loops, the order table, cell
// conversion, and the modules it refuses.
#include <gtest/gtest.h>

#include "driver/loading.h"
#include "music_fixture.h"
#include "toolkit/show_state.h"

using namespace music_fixture;

namespace {

struct LoadedSample {
    uint16_t length, repeat_start;
    uint8_t volume, loops;
    std::vector<uint8_t> data; // the first bytes of its block
};

// Loads the module on a fresh machine and copies out the sample table.
std::vector<LoadedSample> load_samples(const FixtureModule& m, uint8_t* count = nullptr) {
    auto tm = make_test_machine();
    tm->files["quillf.000"] = module_bytes(m);
    std::vector<LoadedSample> out;
    RunResult r = run_on(*tm, [&] {
        load_converted();
        for (int i = 0; i < SAMPLE_COUNT; i++) {
            LoadedSample s{
                sample_length[i], sample_repeat_start[i], sample_volume[i], sample_loops[i], {}};
            if (sample_data[i].seg) {
                const uint8_t* p = far_pointer(sample_data[i]);
                s.data.assign(p, p + 8);
            }
            out.push_back(s);
        }
        if (count) *count = pattern_count;
    });
    EXPECT_TRUE(r.program_ended);
    EXPECT_EQ(r.status, 0);
    return out;
}

TEST(MusicModule, SampleHeadersVolumesAndLoops) {
    struct Case {
        uint16_t length_words;
        uint8_t volume;
        uint16_t start_words, repeat_words;
        uint16_t length;
        uint8_t stored_volume, loops;
        uint16_t repeat_start;
    } cases[] = {
        {100, 64, 0, 1, 200, 64, 0, 0},         // the usual "no loop" of one word
        {100, 65, 0, 0, 200, 64, 0, 0},         // volumes above 63 become 64
        {100, 255, 0, 2, 200, 64, 0, 0},        // two words are no loop either
        {100, 63, 10, 3, 26, 63, 1, 20},        // three words loop: played to start + length
        {200, 0, 100, 50, 300, 0, 1, 200},      // a loop cuts the sample at its end
        {32767, 10, 0, 32767, 65534, 10, 1, 0}, // the longest sample, looped whole
        // repeat words are doubled in 16 bits: 8003h words are 6 bytes, 8000h none
        {100, 64, 10, 0x8003, 26, 64, 1, 20},
        {100, 64, 0x8000, 3, 6, 64, 1, 0},
        {100, 64, 0, 0x8001, 200, 64, 0, 0}, // 2 bytes: no loop
    };
    FixtureModule m;
    for (size_t i = 0; i < std::size(cases); i++) {
        int s = static_cast<int>(i < 2 ? i + 1 : i + 2); // sample 3 has its own test
        FixtureSample& f = m.samples[s - 1];
        f.length_words = cases[i].length_words;
        f.volume = cases[i].volume;
        f.repeat_start_words = cases[i].start_words;
        f.repeat_length_words = cases[i].repeat_words;
    }
    std::vector<LoadedSample> got = load_samples(m);
    for (size_t i = 0; i < std::size(cases); i++) {
        const LoadedSample& s = got[i < 2 ? i : i + 1];
        EXPECT_EQ(s.length, cases[i].length) << i;
        EXPECT_EQ(s.volume, cases[i].stored_volume) << i;
        EXPECT_EQ(s.loops, cases[i].loops) << i;
        if (cases[i].loops) {
            EXPECT_EQ(s.repeat_start, cases[i].repeat_start) << i;
        }
    }
}

TEST(MusicModule, SampleDataUnsignedInFileOrderWithSampleThreeFixed) {
    FixtureModule m;
    m.sample(1, {0x80, 0xFF, 0x00, 0x7F}); // signed 00h, 7Fh, 80h, FFh in the file
    m.samples[1].length_words = 0;         // sample 2: nothing in the file
    m.sample(3, std::vector<uint8_t>(6566, 0x11)).length_words = 4; // header says 8 bytes
    m.sample(4, {1, 2, 3, 4, 5, 6, 7, 8});
    m.sample(5, {9, 10});
    std::vector<LoadedSample> s = load_samples(m);
    EXPECT_EQ(std::vector<uint8_t>(s[0].data.begin(), s[0].data.begin() + 4),
              (std::vector<uint8_t>{0x80, 0xFF, 0x00, 0x7F}));
    EXPECT_EQ(s[1].length, 0);
    EXPECT_TRUE(s[1].data.empty()); // no block for an empty sample
    EXPECT_EQ(s[2].length, SAMPLE_3_LENGTH);
    EXPECT_EQ(s[2].data, std::vector<uint8_t>(8, 0x11));
    EXPECT_EQ(s[3].data, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8})); // right behind 6566 bytes
    EXPECT_EQ(std::vector<uint8_t>(s[4].data.begin(), s[4].data.begin() + 2),
              (std::vector<uint8_t>{9, 10}));
}

TEST(MusicModule, PatternCountCountsEntriesBeyondTheSong) {
    struct Case {
        uint8_t song_length;
        std::vector<uint8_t> orders;
        uint8_t count;
    } cases[] = {
        {1, {0}, 1},
        {2, {0, 1, 0, 0, 0, 4}, 5}, // entry 5 is never played but its pattern is read
        {3, {2, 0, 1}, 3},
    };
    for (const Case& c : cases) {
        FixtureModule m;
        m.song_length = c.song_length;
        std::copy(c.orders.begin(), c.orders.end(), m.orders.begin());
        m.patterns.assign(c.count, RawPattern{});
        m.sample(1, {200, 201}); // must come right after the last pattern
        uint8_t count = 0;
        std::vector<LoadedSample> s = load_samples(m, &count);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(s[0].data[0], 200) << int(c.count);
    }
}

TEST(MusicModule, CellConversion) {
    struct Case {
        uint8_t sample;
        uint16_t period;
        uint8_t effect, param;
        PatternCell want;
    } cases[] = {
        {1, 428, 0, 0, {1, 13, 0, 0}},        // C-2
        {2, 856, 0, 0, {2, 1, 0, 0}},         // C-1, the lowest
        {31, 113, 0, 0, {31, 36, 0, 0}},      // B-3, the highest; sample number's high nibble
        {5, 0, 0, 0, {5, 0, 0, 0}},           // no period: no note, the sample number stays
        {3, 427, 0, 0, {3, 0, 0, 0}},         // a finetuned period is no note
        {4, 1712, 0, 0, {4, 0, 0, 0}},        // an octave below the table is no note
        {1, 428, 0x0E, 0x9A, {1, 13, 0, 0}},  // extended commands dropped
        {1, 428, 0x08, 0x80, {1, 13, 0, 0}},  // 8 dropped
        {0, 0, 0x0C, 0x7F, {0, 0, 0x0C, 64}}, // volume held at 64
        {0, 0, 0x0C, 0x40, {0, 0, 0x0C, 64}},
        {0, 0, 0x0C, 0x3F, {0, 0, 0x0C, 63}},
        {0, 0, 0x0F, 0xFF, {0, 0, 0x0F, 0xFF}}, // kept as they stand
        {0, 0, 0x0B, 0x02, {0, 0, 0x0B, 0x02}},
        {0, 0, 0x0D, 0x10, {0, 0, 0x0D, 0x10}},
    };
    FixtureModule m;
    for (size_t i = 0; i < std::size(cases); i++) {
        m.cell(0, static_cast<int>(i / 4), static_cast<int>(i % 4), cases[i].sample,
               cases[i].period, cases[i].effect, cases[i].param);
    }
    auto tm = make_test_machine();
    tm->files["quillf.000"] = module_bytes(m);
    std::vector<PatternCell> got(std::size(cases));
    run_on(*tm, [&] {
        load_converted();
        std::memcpy(got.data(), far_pointer(pattern_data[0]), got.size() * sizeof(PatternCell));
    });
    for (size_t i = 0; i < std::size(cases); i++) {
        const PatternCell& w = cases[i].want;
        EXPECT_EQ(got[i].sample, w.sample) << i;
        EXPECT_EQ(got[i].note, w.note) << i;
        EXPECT_EQ(got[i].effect, w.effect) << i;
        EXPECT_EQ(got[i].param, w.param) << i;
    }
}

// A module the show cannot hold ends the program before anything is installed, in text
// mode; one just inside the limits loads.
TEST(MusicModule, ModulesBeyondTheLimitsAreRefused) {
    struct Case {
        const char* what;
        void (*change)(FixtureModule&);
        bool refused;
    } cases[] = {
        {"sample 32 in a cell", [](FixtureModule& m) { m.cell(0, 63, 3, 32, 428); }, true},
        {"sample 31 in a cell", [](FixtureModule& m) { m.cell(0, 63, 3, 31, 428); }, false},
        {"pattern 10 beyond the song",
         [](FixtureModule& m) {
             m.orders[127] = 10;
             m.patterns.resize(11);
         },
         true},
        {"pattern 9 (in the limits; this PC then lacks the memory)",
         [](FixtureModule& m) {
             m.orders[127] = 9;
             m.patterns.resize(10);
         },
         false},
        {"song of 129", [](FixtureModule& m) { m.song_length = 129; }, true},
        {"song of 128", [](FixtureModule& m) { m.song_length = 128; }, false},
        {"32768 words", [](FixtureModule& m) { m.samples[0].length_words = 0x8000; }, true},
        {"loop past the data",
         [](FixtureModule& m) {
             m.samples[0].length_words = 15;
             m.samples[0].repeat_start_words = 10;
             m.samples[0].repeat_length_words = 6;
         },
         true},
        {"loop up to the end of the data",
         [](FixtureModule& m) {
             m.samples[0].length_words = 16;
             m.samples[0].repeat_start_words = 10;
             m.samples[0].repeat_length_words = 6;
         },
         false},
        {"sample 3 loop past its 6566 bytes",
         [](FixtureModule& m) {
             m.samples[2].length_words = 20000;
             m.samples[2].repeat_start_words = 3000;
             m.samples[2].repeat_length_words = 284;
         },
         true},
        {"repeat of 2 words past the data is no loop",
         [](FixtureModule& m) {
             m.samples[0].repeat_start_words = 100;
             m.samples[0].repeat_length_words = 2;
         },
         false},
    };
    for (const Case& c : cases) {
        FixtureModule m;
        c.change(m);
        auto tm = make_test_machine();
        tm->files["quillf.000"] = module_bytes(m);
        tm->files["quillf.000"].resize(tm->files["quillf.000"].size() +
                                       70000); // data for any length
        FarPtr vector8{};
        RunResult r = run_on(*tm, [&] {
            reset_music_data();
            sound_device = SOUND_DAC;
            vector8 = dos_get_vector(8);
            read_module_header();
            reserve_premix_windows();
            read_module_body();
        });
        EXPECT_TRUE(r.program_ended) << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
        bool refused = tm->console.size() >= 12 &&
                       tm->console.substr(tm->console.size() - 12) == "Bad module!\n";
        EXPECT_EQ(refused, c.refused) << c.what << ": " << tm->console;
        EXPECT_EQ(mem_get_vector(tm->m->memory, 8), vector8) << c.what;
        EXPECT_EQ(mem_read8(tm->m->memory, linear_address(0x40, 0x49)), 0x03)
            << c.what; // text mode
    }
}

TEST(MusicModule, MissingFileAndNoMemory) {
    struct Case {
        bool file;
        unsigned free_kb;
        const char* console;
    } cases[] = {
        {false, 600, "Missing file!\n"},
        {true, 200, "Out of memory!\n"}, // no room for the five windows
    };
    for (const Case& c : cases) {
        MachineConfig cfg = test_config();
        cfg.free_memory_kb = c.free_kb;
        auto tm = make_test_machine(cfg);
        if (c.file) tm->files["quillf.000"] = module_bytes(FixtureModule{});
        RunResult r = run_on(*tm, [] {
            reset_music_data();
            load_module();
        });
        EXPECT_TRUE(r.program_ended);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(tm->console, c.console);
    }
}

} // namespace
