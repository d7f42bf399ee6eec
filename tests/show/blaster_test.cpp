// The Sound Blaster driver: the bytes of one block to the DMA controller and the DSP,
// the order advance of the block handler, the card's detection and its line's probe,
// and the tune through the whole show on the card.
#include <gtest/gtest.h>

#include "blaster/sb_detect.h"
#include "blaster/sb_playback.h"
#include "driver/setup_dialogue.h"
#include "driver/show.h"
#include "music/orchestration.h"
#include "music/playback.h"
#include "music_fixture.h"
#include "pc/key_script.h"
#include "toolkit/keyboard.h"
#include "toolkit/show_state.h"

using namespace music_fixture;

namespace {

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

// The writes to the DMA ports and to base + 0Ch, each DSP byte checked to follow a read
// of base + 0Ch with bit 7 clear.
struct BlockBytes {
    Writes dma;
    std::vector<uint8_t> dsp;
    bool every_dsp_byte_after_ready = true;
};

BlockBytes block_bytes(const TestMachine& tm, uint16_t base = 0x220) {
    BlockBytes b;
    bool ready = false;
    for (const IoRecord& r : tm.io) {
        if (r.port == base + 0x0C) {
            if (!r.write) {
                ready = !(r.value & 0x80);
                continue;
            }
            if (!ready) b.every_dsp_byte_after_ready = false;
            b.dsp.push_back(r.value);
            ready = false;
        } else if (r.write && (r.port <= 0x0F || r.port == 0x83)) {
            b.dma.emplace_back(r.port, r.value);
        }
    }
    return b;
}

// The card at 220h; the show's state for one pattern's block.
void prepare_block(uint16_t pattern, uint16_t seg, uint16_t len) {
    reset_program_data();
    sound_device = SOUND_BLASTER;
    out_port = 0x220;
    play_pattern = pattern;
    premix_seg[pattern] = seg;
    premix_len[pattern] = len;
}

TEST(Blaster, BlockBytesTable) {
    struct Case {
        const char* what;
        uint16_t seg, len;
        uint8_t page, count_lo, count_hi;
    } cases[] = {
        {"one byte", 0x2000, 1, 0x02, 0x00, 0x00},
        {"length 0: the whole window", 0x3000, 0, 0x03, 0xFF, 0xFF},
        {"a full pattern", 0x4000, 65280, 0x04, 0xFF, 0xFE},
        {"a window at 5000h", 0x5000, 300, 0x05, 0x2B, 0x01},
    };
    for (const Case& c : cases) {
        auto tm = make_test_machine();
        run_on(*tm, [&] {
            prepare_block(4, c.seg, c.len);
            tm->record_io = true;
            sb_start_block();
            tm->record_io = false;
        });
        BlockBytes b = block_bytes(*tm);
        Writes dma = {{0x0A, 0x05},       {0x0C, 0x00},       {0x0B, 0x49},
                      {0x02, 0x00},       {0x02, 0x00},       {0x83, c.page},
                      {0x03, c.count_lo}, {0x03, c.count_hi}, {0x0A, 0x01}};
        EXPECT_EQ(b.dma, dma) << c.what;
        EXPECT_EQ(b.dsp, (std::vector<uint8_t>{0x40, 0x89, 0x14, c.count_lo, c.count_hi}))
            << c.what;
        EXPECT_TRUE(b.every_dsp_byte_after_ready) << c.what;
        // the block starts by acknowledging the DSP
        ASSERT_FALSE(tm->io.empty());
        EXPECT_FALSE(tm->io.front().write);
        EXPECT_EQ(tm->io.front().port, 0x22E);
    }
}

// sb_block_done: the next order entry (back to the first after the last), its block.
TEST(Blaster, BlockDoneAdvancesTheOrderTable) {
    struct Case {
        uint8_t song_length;
        uint16_t play_order;
        uint16_t order_after;
    } cases[] = {{1, 0, 0}, {3, 2, 0}, {3, 0, 1}, {128, 127, 0}};
    for (const Case& c : cases) {
        auto tm = make_test_machine();
        uint16_t order = 99, pattern = 99;
        run_on(*tm, [&] {
            reset_program_data();
            sound_device = SOUND_BLASTER;
            out_port = 0x220;
            song_length = c.song_length;
            for (int i = 0; i < 128; i++) order_table[i] = static_cast<uint8_t>(i % 7 + 1);
            for (uint16_t p = 0; p < MAX_PATTERNS; p++) {
                premix_seg[p] = static_cast<uint16_t>(0x1000 * (p + 1));
                premix_len[p] = static_cast<uint16_t>(100 + p);
            }
            play_order = c.play_order;
            play_pattern = order_table[c.play_order];
            tm->record_io = true;
            sb_block_done();
            tm->record_io = false;
            order = play_order;
            pattern = play_pattern;
        });
        uint16_t want = order_table[c.order_after];
        EXPECT_EQ(order, c.order_after) << int(c.song_length) << " " << c.play_order;
        EXPECT_EQ(pattern, want);
        BlockBytes b = block_bytes(*tm);
        ASSERT_EQ(b.dma.size(), 9u);
        EXPECT_EQ(b.dma[5], (std::pair<uint16_t, uint8_t>{0x83, static_cast<uint8_t>(want + 1)}));
        EXPECT_EQ(b.dsp[3], static_cast<uint8_t>(100 + want - 1));
        EXPECT_EQ(tm->io.back().port, 0x20); // the end of interrupt comes last
        EXPECT_EQ(tm->io.back().value, 0x20);
    }
}

struct Detection {
    RunResult result;
    std::string console;
    uint16_t port, line;
    int probes;                // speaker-on commands: one per probed line and none else
    Time first_216, first_226; // first reset writes at 210h and 220h
    uint8_t master, slave;     // masks afterwards
    bool vectors_kept, dma_masked;
};

Detection detect(MachineConfig cfg, unsigned deaf_resets = 0) {
    auto tm = make_test_machine(cfg);
    machine_inject_faults(*tm->m, MachineFaults{deaf_resets});
    std::vector<FarPtr> before;
    for (uint8_t v : {0x0A, 0x0B, 0x0D, 0x0F}) before.push_back(mem_get_vector(tm->m->memory, v));
    Detection d{};
    d.result = run_on(*tm, [&] {
        reset_program_data();
        sound_device = SOUND_BLASTER;
        tm->record_io = true;
        sb_detect();
    });
    d.console = tm->console;
    d.port = out_port;
    d.line = sb_irq;
    d.first_216 = d.first_226 = TIME_NEVER;
    for (const IoRecord& r : tm->io) {
        if (!r.write) continue;
        if (r.port == 0x216 && d.first_216 == TIME_NEVER) d.first_216 = r.t;
        if (r.port == 0x226 && d.first_226 == TIME_NEVER) d.first_226 = r.t;
        if (r.port == cfg.sb_port + 0x0C && r.value == 0xD1) d.probes++;
    }
    d.master = tm->m->pic.master.imr;
    d.slave = tm->m->pic.slave.imr;
    d.vectors_kept = true;
    int i = 0;
    for (uint8_t v : {0x0A, 0x0B, 0x0D, 0x0F})
        d.vectors_kept &= mem_get_vector(tm->m->memory, v) == before[i++];
    d.dma_masked = dma_masked(tm->m->dma, 1);
    return d;
}

TEST(Blaster, DetectionTable) {
    struct Case {
        const char* what;
        bool present;
        uint16_t port;
        int line;
        unsigned deaf_resets;
        const char* console;
        uint16_t found_port, found_line;
        int probes;
    } cases[] = {
        {"220h, line 7", true, 0x220, 7, 0, "SB found at 220h\nIRQ number is 7\n\n", 0x220, 7, 4},
        {"220h, line 2", true, 0x220, 2, 0, "SB found at 220h\nIRQ number is 2\n\n", 0x220, 2, 1},
        {"220h, line 3", true, 0x220, 3, 0, "SB found at 220h\nIRQ number is 3\n\n", 0x220, 3, 2},
        {"220h, line 5", true, 0x220, 5, 0, "SB found at 220h\nIRQ number is 5\n\n", 0x220, 5, 3},
        {"AAh on the 100th attempt", true, 0x220, 7, 99, "SB found at 220h\nIRQ number is 7\n\n",
         0x220, 7, 4},
        {"260h, the last port", true, 0x260, 5, 0, "SB found at 260h\nIRQ number is 5\n\n", 0x260,
         5, 3},
        {"no card", false, 0x220, 7, 0, "SB not found!\n", 0, 0, 0},
        {"a card that misses 100 resets", true, 0x220, 7, 100, "SB not found!\n", 0, 0, 0},
        {"line 10", true, 0x220, 10, 0, "SB found at 220h\nIRQ not available!\n", 0x220, 0, 4},
        {"238h: not a base the scan tries", true, 0x238, 7, 0, "SB not found!\n", 0, 0, 0},
    };
    for (const Case& c : cases) {
        MachineConfig cfg = test_config();
        cfg.sb_present = c.present;
        cfg.sb_port = c.port;
        cfg.sb_irq = c.line;
        Detection d = detect(cfg, c.deaf_resets);
        EXPECT_EQ(d.console, c.console) << c.what;
        bool ended = std::string(c.console).find('!') != std::string::npos;
        EXPECT_EQ(d.result.program_ended, true) << c.what;
        EXPECT_EQ(d.result.status, 0) << c.what;
        if (!ended) {
            EXPECT_EQ(d.port, c.found_port) << c.what;
            EXPECT_EQ(d.line, c.found_line) << c.what;
        }
        EXPECT_EQ(d.probes, c.probes) << c.what;
        // 210h first: 100 attempts of at least 4 ms each before 220h is tried
        EXPECT_NE(d.first_216, TIME_NEVER) << c.what;
        if (d.first_226 != TIME_NEVER) {
            EXPECT_GE(d.first_226 - d.first_216, 400 * PS_PER_MS) << c.what;
        }
        // every probed line as found
        EXPECT_EQ(d.master, 0xB8) << c.what;
        EXPECT_EQ(d.slave, 0x9D) << c.what;
        EXPECT_TRUE(d.vectors_kept) << c.what;
        EXPECT_TRUE(d.dma_masked) << c.what;
    }
}

// Each probe takes its 100 ms; the order of the lines is 2, 3, 5, 7.
TEST(Blaster, ProbesListenOnTheCandidatesInOrder) {
    auto tm = make_test_machine();
    std::vector<std::pair<Time, uint8_t>> unmasks; // masks written to 21h during the probes
    run_on(*tm, [&] {
        reset_program_data();
        out_port = 0x220;
        tm->record_io = true;
        for (uint16_t line : sb_irq_candidates) {
            if (sb_probe_irq(line)) break;
        }
    });
    std::vector<Time> on, off;
    for (const IoRecord& r : tm->io) {
        if (r.write && r.port == 0x22C && r.value == 0xD1) on.push_back(r.t);
        if (r.write && r.port == 0x22C && r.value == 0xD3) off.push_back(r.t);
        if (r.write && r.port == 0x21) unmasks.emplace_back(r.t, r.value);
    }
    ASSERT_EQ(on.size(), 4u);
    ASSERT_EQ(off.size(), 4u);
    for (size_t i = 0; i < 4; i++) EXPECT_GE(off[i] - on[i], 100 * PS_PER_MS) << i;
    // lines 3, 5, 7 opened and closed again (7 after its interrupt too); line 2 was open
    std::vector<uint8_t> masks;
    for (auto [t, v] : unmasks) masks.push_back(v);
    EXPECT_EQ(masks, (std::vector<uint8_t>{0xB8, 0xB0, 0xB8, 0x98, 0xB8, 0x38, 0xB8}));
    EXPECT_EQ(sb_irq_fired, 1);
}

// The card's start and stop: the handler on the line's vector only while the tune
// plays, the line open while it plays, and left as it was found when it stops.
TEST(Blaster, StartAndStopLeaveTheLineAsFound) {
    struct Case {
        int line;
        bool open_before;
    } cases[] = {{7, false}, {5, true}, {5, false}};
    for (const Case& c : cases) {
        MachineConfig cfg = test_config();
        cfg.sb_irq = c.line;
        auto tm = make_test_machine(cfg);
        const uint8_t vector = static_cast<uint8_t>(8 + c.line);
        const FarPtr system = mem_get_vector(tm->m->memory, vector);
        FarPtr playing{};
        uint16_t masked_playing = 1, masked_after = 0;
        RunResult r = run_on(*tm, [&] {
            prepare_block(0, 0x2000, 100);
            sb_irq = static_cast<uint16_t>(c.line);
            set_irq_enabled(sb_irq, c.open_before ? 1 : 0);
            saved_sound_vector = dos_get_vector(vector);
            sb_start_playback();
            playing = dos_get_vector(vector);
            masked_playing = irq_masked(sb_irq);
            dos_delay(30); // two blocks of 100 bytes at 8372 per second and more
            sb_stop_playback();
            masked_after = irq_masked(sb_irq);
        });
        ASSERT_TRUE(r.program_ended) << r.reason;
        EXPECT_NE(playing, system) << c.line;
        EXPECT_EQ(masked_playing, 0) << c.line;
        EXPECT_EQ(mem_get_vector(tm->m->memory, vector), system) << c.line;
        EXPECT_EQ(masked_after, c.open_before ? 0 : 1) << c.line;
        EXPECT_TRUE(dma_masked(tm->m->dma, 1)) << c.line;
        EXPECT_GE(play_order, 2) << c.line << ": the blocks did not follow each other";
    }
}

void trace_dsp(void* ctx, Time t, bool write, uint16_t port, uint8_t value, uint64_t) {
    if (write && port == 0x22C)
        static_cast<std::vector<std::pair<Time, uint8_t>>*>(ctx)->emplace_back(t, value);
}

// The tune through the whole show on the card: one block per order entry, each started
// right after the last ended, through the second scene's loading; at the end the
// card's vector back, its line as found, the channel masked, the DOS clock untouched.
TEST(Blaster, TheTuneThroughTheWholeShow) {
    FixtureModule m = whole_show_song();
    const Rendered r = render_all(m);

    MachineConfig cfg = test_config();
    cfg.rtc = {1994, 12, 24, 18, 0, 0};
    auto tm = make_test_machine(cfg);
    tm->files["quillf.000"] = module_bytes(m);
    add_scene_files(*tm);
    tm->files["quillf.003"] = tiny_font();
    tm->files["quillf.004"] = plain_picture();
    run_on(*tm, [] { // the DOS clock an hour behind the real-time clock
        Regs regs{};
        regs.h.ah = 0x2D;
        regs.h.ch = 17;
        int86(0x21, &regs, &regs);
    });
    std::vector<ScriptKey> script;
    std::string err;
    ASSERT_TRUE(parse_key_script("0.1:3 0.3:n 3:esc 8:esc", script, err)) << err;
    for (ScriptKey& k : script) k.at += machine_now(*tm->m);
    schedule_key_script(*tm->m, script);
    std::vector<std::pair<Time, uint8_t>> dsp;
    tm->hooks.ctx = &dsp;
    tm->hooks.on_io = trace_dsp;
    FarPtr system_vector = mem_get_vector(tm->m->memory, 0x0F);
    RunResult result = run_on(*tm, show_main);
    ASSERT_TRUE(result.program_ended) << result.reason;
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(tm->console.find("SB found at 220h\nIRQ number is 7\n\n"), std::string::npos);

    // the blocks: 40h 89h 14h lo hi, after the probes' 40h 9Ch
    std::vector<std::pair<Time, uint32_t>> blocks; // start, length
    for (size_t i = 2; i + 2 < dsp.size(); i++) {
        if (dsp[i].second == 0x14 && dsp[i - 1].second == 0x89 && dsp[i - 2].second == 0x40) {
            blocks.emplace_back(dsp[i + 2].first,
                                (dsp[i + 1].second | dsp[i + 2].second << 8) + 1u);
        }
    }
    ASSERT_GT(blocks.size(), 6u);
    for (size_t i = 0; i < blocks.size(); i++) {
        // both patterns render after the start (a module of fewer than five patterns),
        // so the first block finds a length of 0 and plays its whole window
        uint32_t want = i == 0 ? 65536u : r.lengths[m.orders[i % 3]];
        EXPECT_EQ(blocks[i].second, want) << "block " << i;
        if (i == 0) continue;
        Time end = blocks[i - 1].first + blocks[i - 1].second * 119 * PS_PER_US;
        EXPECT_GE(blocks[i].first, end) << "block " << i;
        EXPECT_LT(blocks[i].first - end, 100 * PS_PER_US) << "a gap before block " << i;
    }
    EXPECT_GT(blocks.back().first, 8 * PS_PER_SECOND); // on after the second scene's loading
    ASSERT_GE(dsp.size(), 1u);
    EXPECT_EQ(dsp.back().second, 0xD3); // the speaker off last

    EXPECT_EQ(mem_get_vector(tm->m->memory, 0x0F), system_vector);
    EXPECT_EQ(tm->m->pic.master.imr, 0xB8);
    EXPECT_TRUE(dma_masked(tm->m->dma, 1));
    int y, mo, d, h, mi, s, hs;
    dos_clock(*tm->m, &y, &mo, &d, &h, &mi, &s, &hs);
    EXPECT_EQ(h, 17);
}

} // namespace
