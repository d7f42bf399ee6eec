// The tune through the whole show on the timer devices: loaded after the dialogue,
// paused around the second scene's loading and resumed at the same byte, stopped at
// the end with the timer and vector 8 given back.
#include <gtest/gtest.h>

#include "driver/show.h"
#include "music_fixture.h"
#include "pc/key_script.h"

using namespace music_fixture;

namespace {

struct ShowTrace {
    std::vector<std::pair<uint16_t, uint8_t>> writes; // to 40h and to the sound port
    uint16_t sound_port;
};

void trace_sound(void* ctx, Time, bool write, uint16_t port, uint8_t value, uint64_t count) {
    auto* t = static_cast<ShowTrace*>(ctx);
    if (!write || (port != 0x40 && port != t->sound_port)) return;
    for (uint64_t i = 0; i < count; i++) t->writes.emplace_back(port, value);
}

TEST(MusicShow, TimerDevicesPauseForTheSecondSceneAndResumeAtTheSameByte) {
    struct Case {
        const char* keys;
        uint16_t sound_port;
    } cases[] = {
        {"0.1:2 0.2:1 0.3:n 3:esc 8:esc", 0x378}, // D/A converter on LPT1
        {"0.1:1 0.3:n 3:esc 8:esc", 0x42},        // speaker
    };
    FixtureModule m = whole_show_song();
    const Rendered r = render_all(m);
    std::vector<uint8_t> song; // one pass of what the handlers send
    for (int i = 0; i < m.song_length; i++) {
        int k = m.orders[i];
        song.insert(song.end(), r.windows[k].begin(), r.windows[k].begin() + r.lengths[k]);
    }

    for (const Case& c : cases) {
        auto tm = make_test_machine();
        tm->files["quillf.000"] = module_bytes(m);
        add_scene_files(*tm);
        tm->files["quillf.003"] = tiny_font();
        tm->files["quillf.004"] = plain_picture();
        std::vector<ScriptKey> script;
        std::string err;
        ASSERT_TRUE(parse_key_script(c.keys, script, err)) << err;
        schedule_key_script(*tm->m, script);
        ShowTrace trace{{}, c.sound_port};
        tm->hooks.ctx = &trace;
        tm->hooks.on_io = trace_sound;
        FarPtr system_timer = mem_get_vector(tm->m->memory, 8);
        RunResult result = run_on(*tm, show_main);
        ASSERT_TRUE(result.program_ended) << result.reason;
        EXPECT_EQ(result.status, 0);
        ASSERT_GE(tm->console.size(), 55u);
        EXPECT_EQ(tm->console.substr(tm->console.size() - 55),
                  "\nOh what fun it is to ride in a one horse open sleigh!\n");

        // the timer's rate: set, taken back (FFFFh) for the loading between the scenes, set
        // again, and at the end given the BIOS's own divisor (0, that is 65536)
        std::vector<uint8_t> rates;
        std::vector<uint8_t> sent;
        size_t sent_at_pause = 0, sent_at_resume = 0;
        for (const auto& [port, value] : trace.writes) {
            if (port == 0x40) {
                rates.push_back(value);
                if (rates.size() == 4) sent_at_pause = sent.size();
                if (rates.size() == 6) sent_at_resume = sent.size();
            } else {
                sent.push_back(value);
            }
        }
        EXPECT_EQ(rates, (std::vector<uint8_t>{0x8E, 0x00, 0xFF, 0xFF, 0x8E, 0x00, 0x00, 0x00}));
        EXPECT_EQ(sent_at_pause, sent_at_resume) << "nothing is sent while the files load";
        EXPECT_GT(sent_at_pause, 8000u);
        EXPECT_GT(sent.size(), sent_at_resume + 8000u);

        // every byte in song order, the speaker's writes after its own set-up (the 00h
        // written to 42h with the gate) being counts of (byte / 2) + 1
        size_t pos = 0;
        for (size_t i = 0; i < sent.size(); i++) {
            if (c.sound_port == 0x42 && (i == 0 || i == sent_at_resume)) {
                ASSERT_EQ(sent[i], 0) << i;
                continue;
            }
            uint8_t b = song[pos % song.size()];
            ASSERT_EQ(sent[i], c.sound_port == 0x42 ? b / 2 + 1 : b) << i;
            pos++;
        }
        EXPECT_EQ(mem_get_vector(tm->m->memory, 8), system_timer);
        EXPECT_EQ(tm->m->system_port.latch & 0x03, 0);
    }
}

} // namespace
