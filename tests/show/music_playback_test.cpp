// Window layout, the order advance, the timer and speaker port writes, the playback
// handlers, and the loading order of load_module on a running machine.
#include <gtest/gtest.h>

#include "assets/font.h"
#include "driver/loading.h"
#include "driver/show.h"
#include "driver/shutdown.h"
#include "music/playback.h"
#include "music_fixture.h"
#include "toolkit/show_state.h"

using namespace music_fixture;

namespace {

TEST(MusicWindows, NormalizeAndAlign) {
    EXPECT_EQ(normalize_address(0x1234, 0x0025), (FarPtr{0x1236, 0x5}));
    EXPECT_EQ(normalize_address(0x1234, 0x000F), (FarPtr{0x1234, 0xF}));
    struct Case {
        FarPtr at;
        uint16_t window;
    } cases[] = {
        {{0x1000, 0x0000}, 0x2000}, // on a boundary: the next one
        {{0x0FFF, 0x0010}, 0x2000}, // the same address written otherwise
        {{0x0FFF, 0x000F}, 0x1000}, {{0x0801, 0x0000}, 0x1000},
        {{0x0000, 0x0000}, 0x1000}, {{0x8FFF, 0x0000}, 0x9000}, // the last window below 640 KB
        {{0x8000, 0xFFFF}, 0x9000}, {{0x9000, 0x0000}, 0},      // would start at A000h
        {{0xF000, 0x0000}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(align_window(c.at), c.window) << std::hex << c.at.seg << ":" << c.at.off;
}

TEST(MusicPlayback, OrderAdvanceLoopsTheSong) {
    struct Case {
        uint8_t song_length;
        std::vector<uint8_t> orders;
        std::vector<uint16_t> patterns; // play_pattern after each advance
    } cases[] = {
        {1, {4}, {4, 4, 4}},
        {3, {0, 2, 1, 7}, {2, 1, 0, 2, 1, 0}},
        {128, std::vector<uint8_t>(128, 3), {3, 3}},
    };
    for (const Case& c : cases) {
        reset_music_data();
        song_length = c.song_length;
        std::copy(c.orders.begin(), c.orders.end(), order_table);
        play_pattern = order_table[0];
        std::vector<uint16_t> got;
        for (size_t i = 0; i < c.patterns.size(); i++) {
            advance_order();
            got.push_back(play_pattern);
            EXPECT_LT(play_order, c.song_length);
        }
        EXPECT_EQ(got, c.patterns) << int(c.song_length);
    }
    reset_music_data();
    song_length = 1;
    for (int i = 0; i < 3; i++) advance_order();
    EXPECT_EQ(play_order, 0);
}

TEST(MusicPlayback, TimerAndSpeakerPortWrites) {
    using Writes = std::vector<std::pair<uint16_t, uint8_t>>;
    struct Case {
        const char* what;
        void (*run)();
        Writes writes;
    } cases[] = {
        {"set_timer_rate(8372)",
         [] { set_timer_rate(MIX_RATE); },
         {{0x40, 0x8E}, {0x40, 0x00}, {0x43, 0x00}}},
        {"set_timer_rate(1000)",
         [] { set_timer_rate(1000); },
         {{0x40, 0xA9}, {0x40, 0x04}, {0x43, 0x00}}},
        {"reset_timer_rate",
         [] { reset_timer_rate(); },
         {{0x40, 0xFF}, {0x40, 0xFF}, {0x43, 0x00}}},
        {"speaker_gate_on", [] { speaker_gate_on(); }, {{0x61, 0x03}, {0x43, 0xA0}, {0x42, 0x00}}},
    };
    for (const Case& c : cases) {
        auto tm = make_test_machine();
        run_on(*tm, [&] {
            outportb(0x61, 0x00);
            tm->record_io = true;
            c.run();
        });
        Writes w = writes_of(*tm);
        for (auto& [port, value] : w) {
            if (port == 0x61) value &= 0x03; // the other bits are read back as they were
        }
        EXPECT_EQ(w, c.writes) << c.what;
    }
}

// The two handlers called as the timer would call them, on a window of known bytes.
TEST(MusicPlayback, HandlersSendOneByteEach) {
    const std::vector<uint8_t> bytes = {0, 1, 2, 128, 254, 255};
    struct Case {
        SoundDevice device;
        std::vector<uint8_t> sent; // values written to out_port or 42h
    } cases[] = {
        {SOUND_DAC, {0, 1, 2, 128, 254, 255, 10, 0}},
        {SOUND_SPEAKER, {1, 1, 2, 65, 128, 128, 6, 1}},
    };
    for (const Case& c : cases) {
        auto tm = make_test_machine();
        run_on(*tm, [&] {
            reset_music_data();
            out_port = 0x278;
            song_length = 2;
            order_table[0] = 1;
            order_table[1] = 0;
            premix_seg[0] = dos_allocate(0x1000);
            premix_seg[1] = dos_allocate(0x1000);
            std::memcpy(far_pointer(premix_seg[1], 0), bytes.data(), bytes.size());
            far_byte(premix_seg[0], 0) = 10;
            premix_len[1] = static_cast<uint16_t>(bytes.size());
            premix_len[0] = 1;
            play_pattern = 1;
            tm->record_io = true;
            IrqHandler h = c.device == SOUND_DAC ? dac_tick_handler : speaker_tick_handler;
            for (size_t i = 0; i < c.sent.size(); i++) h();
        });
        std::vector<uint8_t> sent;
        auto w = writes_of(*tm);
        for (size_t i = 0; i < w.size(); i++) {
            if (c.device == SOUND_DAC) {
                ASSERT_EQ(w[i].first, i % 2 ? 0x20 : 0x278) << i;
                if (i % 2 == 0) sent.push_back(w[i].second);
            } else {
                uint16_t want[] = {0x43, 0x42, 0x20};
                ASSERT_EQ(w[i].first, want[i % 3]) << i;
                if (i % 3 == 0) {
                    ASSERT_EQ(w[i].second, 0x90);
                }
                if (i % 3 == 1) sent.push_back(w[i].second);
            }
            if (w[i].first == 0x20) {
                ASSERT_EQ(w[i].second, 0x20);
            }
        }
        EXPECT_EQ(sent, c.sent) << c.device;
    }
}

// The end-of-pattern test is equality after the increment: a length of 0 plays the
// whole window, and the last byte of a full pattern leads to byte 0 of the next.
TEST(MusicPlayback, PatternEndsAtItsRecordedLength) {
    struct Case {
        uint16_t length;
        uint32_t plays;
    } cases[] = {{0, 65536}, {65280, 65280}, {1, 1}};
    for (const Case& c : cases) {
        auto tm = make_test_machine();
        run_on(*tm, [&] {
            reset_music_data();
            out_port = 0x378;
            song_length = 2;
            order_table[1] = 1;
            premix_seg[0] = dos_allocate(0x1000);
            premix_seg[1] = dos_allocate(0x1000);
            premix_len[0] = c.length;
            premix_len[1] = 5;
            for (uint32_t i = 0; i + 1 < c.plays; i++) dac_tick_handler();
            EXPECT_EQ(play_pattern, 0);
            EXPECT_EQ(play_pos, static_cast<uint16_t>(c.plays - 1));
            dac_tick_handler();
            EXPECT_EQ(play_pattern, 1);
            EXPECT_EQ(play_order, 1);
            EXPECT_EQ(play_pos, 0);
        });
    }
}

// What load_module has done at the scroller set-up and at the start of playback.
struct LoadTrace {
    int setups = 0;
    int rendered_at_setup = -1;
    int rendered_at_start = -1;
    bool crtc18 = false;
    bool started = false;
};

int rendered_count() {
    int n = 0;
    for (uint16_t len : premix_len) n += len != 0;
    return n;
}

void trace_io(void* ctx, Time, bool write, uint16_t port, uint8_t value, uint64_t) {
    auto* t = static_cast<LoadTrace*>(ctx);
    if (!write) return;
    if (port == 0x3D4) t->crtc18 = value == 0x18;
    if (port == 0x3D5 && t->crtc18 && value == 64) { // set_line_compare(64): the set-up
        t->setups++;
        if (t->setups == 1) t->rendered_at_setup = rendered_count();
    }
    if (port == 0x40 && !t->started) {
        t->started = true;
        t->rendered_at_start = rendered_count();
    }
}

FixtureModule module_of(int patterns) {
    FixtureModule m;
    m.sample(1, std::vector<uint8_t>(500, 200));
    m.song_length = static_cast<uint8_t>(patterns);
    for (int k = 0; k < patterns; k++) {
        m.orders[k] = static_cast<uint8_t>(k);
        m.cell(k, 0, 0, 1, 428);
    }
    return m;
}

TEST(MusicLoading, SetUpOnceBeforeWindowThreeAndEveryPatternOnce) {
    struct Case {
        int patterns, at_setup, at_start;
    } cases[] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 1, 1}, {5, 2, 2}, {6, 2, 3}, {7, 2, 4}};
    for (const Case& c : cases) {
        auto tm = make_test_machine();
        tm->files["quillf.000"] = module_bytes(module_of(c.patterns));
        add_scene_files(*tm);
        LoadTrace trace;
        tm->hooks.ctx = &trace;
        tm->hooks.on_io = trace_io;
        bool ok = true;
        RunResult r = run_on(*tm, [&] {
            reset_program_data();
            sound_device = SOUND_DAC;
            out_port = 0x378;
            EXPECT_EQ(load_module(), 0);
            ok = module_file == 0 && font_read_buffer == (FarPtr{premix_seg[3], 0}) &&
                 font_read_buffer_size == 18000 && glyph_offset[1] == 2;
            for (int k = 0; k < c.patterns; k++) {
                ok = ok && premix_len[k] == 65280 && pattern_data[k].seg == 0 &&
                     far_byte(premix_seg[k], 0) == 50 &&
                     premix_seg[k] == premix_seg[0] + k * 0x1000;
            }
            for (const FarPtr& p : sample_data) ok = ok && p.seg == 0;
        });
        EXPECT_TRUE(r.program_ended) << r.reason;
        EXPECT_TRUE(ok) << c.patterns;
        EXPECT_EQ(trace.setups, 1) << c.patterns;
        EXPECT_EQ(trace.rendered_at_setup, c.at_setup) << c.patterns;
        EXPECT_EQ(trace.rendered_at_start, c.at_start) << c.patterns;
        EXPECT_EQ(tm->console, "\nLoading and preparing...") << c.patterns;
    }
}

// The tune on a running machine: the handler's bytes are the windows in play order,
// at the timer's 8402.7 interrupts per second, and the shutdown gives the timer back.
TEST(MusicLoading, TimerDevicesPlayThePremixAndGiveTheTimerBack) {
    struct Case {
        SoundDevice device;
        uint16_t port; // where the bytes go
    } cases[] = {{SOUND_DAC, 0x378}, {SOUND_SPEAKER, 0x42}};
    for (const Case& c : cases) {
        FixtureModule m;
        std::vector<uint8_t> bytes(400);
        for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 7);
        m.sample(1, bytes).repeat_length_words = 100;
        m.song_length = 2;
        m.orders = {1, 1, 0}; // pattern 0 is read but never played
        m.cell(0, 0, 0, 1, 428);
        m.cell(0, 0, 1, 0, 0, 0x0D, 0); // pattern 0 is empty
        m.cell(1, 0, 0, 1, 428);
        m.cell(1, 1, 0, 0, 0, 0x0D, 0); // pattern 1: one row of 1020
        auto tm = make_test_machine();
        tm->files["quillf.000"] = module_bytes(m);
        add_scene_files(*tm);
        FarPtr system_timer = mem_get_vector(tm->m->memory, 8);
        std::vector<uint8_t> window;
        RunResult r = run_on(*tm, [&] {
            reset_program_data();
            sound_device = c.device;
            out_port = 0x378;
            load_module();
            const uint8_t* start = far_pointer(premix_seg[1], 0);
            dos_delay(100); // the new rate takes over at the end of the timer's running cycle
            window.assign(start + play_pos, start + 1020);
            window.insert(window.end(), start, start + play_pos);
            tm->record_io = true;
            dos_delay(250);
            tm->record_io = false;
            shutdown_show();
        });
        EXPECT_TRUE(r.program_ended) << r.reason;
        std::vector<uint8_t> sent;
        for (const auto& [port, value] : writes_of(*tm)) {
            if (port == c.port) sent.push_back(value);
        }
        // 250 ms at 1193180 / 142 per second
        EXPECT_GE(sent.size(), 2099u);
        EXPECT_LE(sent.size(), 2102u);
        for (size_t i = 0; i < sent.size(); i++) {
            uint8_t b = window[i % 1020];
            ASSERT_EQ(sent[i], c.device == SOUND_DAC ? b : b / 2 + 1) << i;
        }
        EXPECT_EQ(mem_get_vector(tm->m->memory, 8), system_timer);
        // the BIOS's own divisor, 0 for 65536, in force or waiting for the running cycle
        const PitChannel& ch0 = tm->m->pit.ch[0];
        EXPECT_TRUE(ch0.reload == 65536u || ch0.pending == 65536u);
        if (c.device == SOUND_SPEAKER) {
            EXPECT_EQ(tm->m->system_port.latch & 0x03, 0);
        }
    }
}

TEST(MusicLoading, EmptySongChangesNothingOfTheTimer) {
    FixtureModule m;
    m.song_length = 0;
    auto tm = make_test_machine();
    tm->files["quillf.000"] = module_bytes(m);
    add_scene_files(*tm);
    FarPtr system_timer = mem_get_vector(tm->m->memory, 8);
    int16_t result = 0;
    uint16_t file = 0;
    RunResult r = run_on(*tm, [&] {
        reset_program_data();
        sound_device = SOUND_SPEAKER;
        result = load_module();
        file = module_file;
        tm->record_io = true;
        shutdown_show();
    });
    EXPECT_TRUE(r.program_ended);
    EXPECT_EQ(result, -1);
    EXPECT_NE(file, 0); // left open for the set-up to close
    EXPECT_EQ(premix_len[0], 0);
    for (const auto& [port, value] : writes_of(*tm)) {
        EXPECT_TRUE(port != 0x40 && port != 0x43 && port != 0x61) << std::hex << port;
    }
    EXPECT_EQ(mem_get_vector(tm->m->memory, 8), system_timer);
}

} // namespace
