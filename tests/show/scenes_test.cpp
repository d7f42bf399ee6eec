// The scenes: set-up, wave scroller, fade, dialogue and wipe, on small fixture files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "assets/font.h"
#include "data/dialogue_lines.h"
#include "driver/setup_dialogue.h"
#include "driver/show.h"
#include "pc/runtime.h"
#include "scenes/closing_wipe.h"
#include "scenes/dialogue_scene.h"
#include "scenes/fade.h"
#include "scenes/scroller_setup.h"
#include "scenes/wave_scroller.h"
#include "support/test_machine.h"
#include "support/vga_regs.h"
#include "toolkit/draw.h"
#include "toolkit/keyboard.h"
#include "toolkit/vga_ops.h"

namespace {

// A Picture file: palette entry i = (i/4, i/4, i/4), pixel (x, y) from the function,
// packed as literal runs of 128 bytes.
template <typename F> std::vector<uint8_t> picture_file(F pixel) {
    std::vector<uint8_t> f;
    for (int i = 0; i < 256; i++) {
        uint8_t v = static_cast<uint8_t>(i / 4);
        f.insert(f.end(), {v, v, v});
    }
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 200; y++) {
        for (int x = 0; x < 320; x++) pixels.push_back(pixel(x, y));
    }
    for (size_t i = 0; i < pixels.size(); i += 128) {
        f.push_back(127);
        f.insert(f.end(), pixels.begin() + static_cast<long>(i),
                 pixels.begin() + static_cast<long>(i + 128));
    }
    return f;
}

// A font file of edge n: glyph pixels all of colour `colour`, palette colour c = (c, c, c).
std::vector<uint8_t> font_file(int n, uint8_t colour) {
    std::vector<uint8_t> f{static_cast<uint8_t>(n)};
    for (int c = 0; c < 16; c++)
        f.insert(f.end(), {static_cast<uint8_t>(c * 4), static_cast<uint8_t>(c * 4),
                           static_cast<uint8_t>(c * 4)});
    int left = n * n * 55;
    while (left > 0) {
        int run = left > 15 ? 15 : left;
        f.push_back(static_cast<uint8_t>(run << 4 | colour));
        left -= run;
    }
    return f;
}

std::unique_ptr<TestMachine> scene_machine() {
    auto tm = make_test_machine();
    tm->files["quillf.001"] = picture_file(
        [](int x, int y) { return static_cast<uint8_t>(x % 7 == 0 ? 255 : 101 + (x + y) % 100); });
    tm->files["quillf.002"] = font_file(32, 15);
    tm->files["quillf.003"] = font_file(8, 7);
    tm->files["quillf.004"] =
        picture_file([](int, int y) { return static_cast<uint8_t>(y < 100 ? 110 : 0); });
    return tm;
}

// The show's program data as at program start, with the 18000-byte read block of the
// no-sound path.
void prepare_show_data() {
    reset_program_data();
    uint16_t seg = dos_allocate(18000 / 16 + 1);
    font_read_buffer = FarPtr{seg, 0};
    font_read_buffer_size = 18000;
}

Time at_ms(double ms) {
    return static_cast<Time>(ms * 1e3) * PS_PER_US;
}

std::vector<uint8_t> dac(const Machine& m, int first, int count) {
    std::vector<uint8_t> v;
    for (int i = first; i < first + count; i++) {
        for (int c = 0; c < 3; c++) v.push_back(m.vga.dac[i][c]);
    }
    return v;
}

TEST(ScenesSetup, BarTableAndRecolouring) {
    auto tm = scene_machine();
    std::vector<uint8_t> rows;
    uint8_t strip_255 = 0, cleared = 9;
    run_on(*tm, [&] {
        prepare_show_data();
        scroller_setup();
        const uint8_t* scr = screen();
        for (int row : {0, 15, 16, 191, 192}) rows.push_back(scr[row * 320]);
        strip_255 = far_pointer(logo_strip)[5 * 320 + 7]; // row 105, x = 7 was 255
        cleared = scr[110 * 320 + 7];
    });
    EXPECT_EQ(rows, (std::vector<uint8_t>{32, 47, 36, 91, 255}));
    EXPECT_EQ(strip_255, 255);
    EXPECT_EQ(cleared, 0);
    struct Bar {
        int entry;
        uint8_t r, g, b;
    } bars[] = {{100, 0, 0, 0},  {200, 50, 50, 50}, {299, 1, 1, 1},
                {400, 50, 0, 0}, {600, 0, 50, 0},   {800, 0, 0, 50},
                {900, 0, 0, 0},  {101, 1, 1, 1},    {0, 0, 0, 0}};
    for (const Bar& b : bars) {
        EXPECT_EQ(bar_table[b.entry * 3], b.r) << b.entry;
        EXPECT_EQ(bar_table[b.entry * 3 + 1], b.g) << b.entry;
        EXPECT_EQ(bar_table[b.entry * 3 + 2], b.b) << b.entry;
    }
}

TEST(ScenesSetup, FatalFailuresSayWhyInTextMode) {
    struct Case {
        const char* missing;
        unsigned free_kb;
        std::string message;
    } cases[] = {
        {"quillf.001", 600,
         "Du har inte tillr\xC3\xA4"
         "ckligt minne! (Or sth like that)\n"},
        {"quillf.002", 600, "Missing file!\n"},
        {"compact", 64,
         "Muisti loppu! (If you know Finnish)\n"}, // room for the picture, not the font buffer
    };
    for (const Case& c : cases) {
        MachineConfig cfg = test_config();
        cfg.free_memory_kb = c.free_kb;
        auto tm = make_test_machine(cfg);
        auto full = scene_machine();
        tm->files = full->files;
        tm->files.erase(c.missing);
        if (std::string(c.missing) == "compact") { // a picture of 500 runs: little to read
            std::vector<uint8_t> f(768, 0);
            for (int i = 0; i < 500; i++) f.insert(f.end(), {0x81, 101});
            tm->files["quillf.001"] = f;
        }
        RunResult r = run_on(*tm, [] {
            prepare_show_data();
            scroller_setup();
        });
        EXPECT_TRUE(r.program_ended) << c.message;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(tm->console, c.message);
        EXPECT_EQ(mem_read8(tm->m->memory, linear_address(0x40, 0x49)), 0x02);
    }
}

TEST(ScenesWave, TablesAndFirstSlice) {
    build_wave_tables();
    struct X {
        int i;
        int16_t v;
    } xs[] = {{0, 40}, {30, 55}, {90, 70}, {270, 10}, {360, 40}, {450, 70}};
    for (const X& x : xs) EXPECT_EQ(wave_x[x.i], x.v) << x.i;
    std::vector<uint16_t> first(wave_step, wave_step + 16);
    EXPECT_EQ(first, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2, 1, 0, 1}));
    EXPECT_EQ(wave_step[359], 5);
    EXPECT_EQ(wave_step[360], 0);
    // slice 0 at the start phases: row 90 + wave_step[359], x = wave_x[0]
    EXPECT_EQ(90 + wave_step[359], 95);
}

// The palette window slides two bar entries per frame: 898, 896, ..., 2, then 900.
TEST(ScenesWave, BarWindowAndEscapeAtCharacterBoundaries) {
    auto tm = scene_machine();
    struct Probe {
        std::vector<int> bar_pos; // matched window start per frame
        Time esc_make = 0;
    } probe;
    tm->hooks.ctx = &probe;
    tm->hooks.on_frame = [](void* ctx, Machine& m) {
        auto& p = *static_cast<Probe*>(ctx);
        std::vector<uint8_t> window = dac(m, 2, 64);
        for (int b = 2; b <= 900; b += 2) {
            if (std::memcmp(window.data(), bar_table + b * 3, 192) == 0) {
                p.bar_pos.push_back(b);
                return;
            }
        }
        p.bar_pos.push_back(-1);
    };
    Time started = 0, ended = 0;
    run_on(*tm, [&] {
        prepare_show_data();
        build_wave_tables();
        scroller_setup();
        dos_set_vector(9, code_address(keyboard_handler, "keyboard_handler"));
        Machine& m = machine_current();
        started = machine_now(m);
        // a tap inside one character is missed: only its break code is left
        machine_schedule_key(m, started + at_ms(1000), 0x01);
        machine_schedule_key(m, started + at_ms(1020), 0x81);
        // a held ESC is seen at the next character boundary
        machine_schedule_key(m, started + at_ms(8000), 0x01);
        machine_schedule_key(m, started + at_ms(8300), 0x81);
        wave_scroller();
        ended = machine_now(m);
    });
    double seconds = static_cast<double>(ended - started) / PS_PER_SECOND;
    EXPECT_GT(seconds, 8.0);
    EXPECT_LT(seconds, 8.0 + 8 / 70.0 + 0.01);
    // from the first frame on, each frame's window is two entries lower, wrapping to 900
    ASSERT_GT(probe.bar_pos.size(), 500u);
    size_t first = 0;
    while (first < probe.bar_pos.size() && probe.bar_pos[first] != 898) first++;
    ASSERT_LT(first, 5u);
    for (size_t k = 0; k + first < probe.bar_pos.size() && k < 460; k++) {
        int want = 898 - 2 * static_cast<int>(k % 450);
        if (want <= 0) want += 900;
        int got = probe.bar_pos[first + k];
        // black windows at the ends match several positions: compare the colours instead
        EXPECT_EQ(std::memcmp(bar_table + got * 3, bar_table + want * 3, 192), 0) << "frame " << k;
    }
}

TEST(ScenesWave, LogoSlicesFollowTheWavePhases) {
    auto tm = scene_machine();
    // logo row k of the picture gets its own colour, so each slice can be told apart
    tm->files["quillf.001"] = picture_file([](int x, int y) {
        return static_cast<uint8_t>(y >= 100 && y < 116 && x >= 40 && x < 280 ? 110 + (y - 100)
                                                                              : 0);
    });
    std::vector<uint8_t> scr;
    run_on(*tm, [&] {
        prepare_show_data();
        build_wave_tables();
        scroller_setup();
        dos_set_vector(9, code_address(keyboard_handler, "keyboard_handler"));
        machine_schedule_key(machine_current(), machine_now(machine_current()), 0x01);
        wave_scroller(); // one character: 8 frames; the phases move in frames 3 and 6
        scr.assign(screen(), screen() + 65536);
    });
    // phases now 359 - 2 = 357 and 2 * 18 = 36: slice k at row 90 + r_k, x = wave_x[36 + k]
    // (later slices cover earlier ones where a step of 0 puts two on one row)
    std::vector<uint8_t> want(72 * 320, 0);
    int r = wave_step[357];
    for (int k = 0; k < 16; k++) {
        std::memset(want.data() + r * 320 + wave_x[36 + k], 110 + k, 240);
        r += wave_step[357 + k + 2];
    }
    EXPECT_TRUE(std::equal(want.begin(), want.end(), scr.begin() + 90 * 320)) << "rows 90 to 161";
    EXPECT_EQ(90 + wave_step[359], 95); // where slice 0 starts
}

TEST(ScenesFade, HundredStepsToBlack) {
    auto tm = scene_machine();
    uint64_t frames = 0;
    bool palette_zero = false;
    size_t screen_switches = 0;
    run_on(*tm, [&] {
        Machine& m = machine_current();
        set_graphics_mode();
        dac_fill([](int n) { return static_cast<uint8_t>(n % 64); });
        tm->record_io = true;
        uint64_t f0 = m.vga.frames;
        fade_out_flicker();
        frames = m.vga.frames - f0;
        palette_zero = true;
        for (uint8_t c : fade_palette) palette_zero = palette_zero && c == 0;
    });
    tm->record_io = false;
    for (const IoRecord& r : tm->io) {
        if (r.write && r.port == 0x3C5) screen_switches++;
    }
    EXPECT_NEAR(static_cast<double>(frames), 101, 1);
    EXPECT_TRUE(palette_zero);
    EXPECT_EQ(dac(*tm->m, 0, 256), std::vector<uint8_t>(768, 0));
    EXPECT_EQ(screen_switches, 2u + 100u * 400u); // capture off and on, then one per line
}

// Frames that the dialogue scene takes with keys queued before it starts.
uint64_t dialogue_frames(const std::vector<uint8_t>& codes, uint16_t* pause_after) {
    auto tm = scene_machine();
    uint64_t frames = 0;
    run_on(*tm, [&] {
        prepare_show_data();
        scroller_setup();
        load_font("quillf.003", font_buffer);
        Machine& m = machine_current();
        Time t = machine_now(m);
        for (uint8_t c : codes) {
            machine_schedule_key(m, t, c);
            machine_schedule_key(m, t, static_cast<uint8_t>(c | 0x80));
        }
        dos_delay(100);
        uint64_t f0 = m.vga.frames;
        dialogue_scene();
        frames = m.vga.frames - f0;
        *pause_after = dialogue_pause;
    });
    return frames;
}

TEST(ScenesDialogue, PauseKeysAndTiming) {
    // line 0 is Q with two spaces: 4 frames of reveal, the pause, 64 of fade, 1 to restore
    struct Case {
        std::vector<uint8_t> codes; // scancodes typed before the scene
        uint16_t pause;
    } cases[] = {
        {{0x01}, 3},
        {{0x4E, 0x01}, 2},
        {{0x4E, 0x4E, 0x4E, 0x4E, 0x01}, 0}, // + at 0 changes nothing
        {{0x4A, 0x4A, 0x01}, 4},             // - at 4 changes nothing
        {{0x01, 0x01}, 3},                   // two ESCs end it like one
    };
    for (const Case& c : cases) {
        uint16_t pause = 99;
        uint64_t frames = dialogue_frames(c.codes, &pause);
        EXPECT_EQ(pause, c.pause);
        EXPECT_NEAR(static_cast<double>(frames), 4 + 70.0 * c.pause + 65, 1) << "pause " << c.pause;
    }
}

TEST(ScenesDialogue, ThirtyCharacterLineAtPauseThreeTakes335Frames) {
    int index = -1;
    for (int i = 1; i < DIALOGUE_LINE_COUNT && index < 0; i++) {
        if (std::strlen(dialogue_lines[i]) - 2 == 30) index = i;
    }
    ASSERT_GE(index, 1) << "the script has a 30-character line";
    auto tm = scene_machine();
    std::vector<uint64_t> pass_frames;
    run_on(*tm, [&] {
        prepare_show_data();
        scroller_setup();
        load_font("quillf.003", font_buffer);
        Machine& m = machine_current();
        uint64_t f0 = m.vga.frames;
        // run the lines up to the 30-character one, then end after it
        uint64_t before = 0;
        for (int i = 0; i < index; i++) {
            int len = static_cast<int>(std::strlen(dialogue_lines[i])) - 2;
            before += 2 * len + 3 * 70 + 65;
        }
        // ESC arrives during the line before the 30-character one
        machine_schedule_key(
            m, machine_now(m) + static_cast<Time>((before - 30) * 14.27) * PS_PER_MS, 0x01);
        dialogue_scene();
        pass_frames.push_back(m.vga.frames - f0 - before);
    });
    EXPECT_NEAR(static_cast<double>(pass_frames[0]), 335, 2);
}

TEST(ScenesWipe, ColumnsAfterStep80And160) {
    auto tm = scene_machine();
    struct Snap {
        std::vector<int> painted_counts;
        std::vector<uint8_t> at160;
    } snap;
    tm->hooks.ctx = &snap;
    tm->hooks.on_frame = [](void* ctx, Machine& m) {
        auto& s = *static_cast<Snap*>(ctx);
        const uint8_t* scr = m.memory.bytes + 0xA0000;
        int n = 0;
        for (int x = 0; x < 320; x++) n += scr[100 * 320 + x] == 0;
        s.painted_counts.push_back(n);
        if (n == 160 && s.at160.empty()) s.at160.assign(scr + 100 * 320, scr + 101 * 320);
    };
    bool all_zero = false;
    run_on(*tm, [&] {
        std::memset(screen(), 7, 65536);
        closing_wipe();
        all_zero = true;
        for (int i = 0; i < 203 * 320; i++) all_zero = all_zero && screen()[i] == 0;
        all_zero = all_zero && screen()[203 * 320] == 7;
    });
    ASSERT_EQ(snap.at160.size(), 320u);
    for (int x = 0; x < 320; x++) {
        bool painted = (x % 2 == 0 && x <= 158) || (x % 2 == 1 && x >= 161);
        EXPECT_EQ(snap.at160[x] == 0, painted) << "column " << x;
    }
    EXPECT_TRUE(all_zero);
}

} // namespace
