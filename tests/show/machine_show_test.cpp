// The whole show on each machine profile: the loading between the set-up answers and the
// scroller takes the time the profile gives its work.
#include <gtest/gtest.h>

#include <string>

#include "driver/show.h"
#include "music_fixture.h"
#include "pc/bus.h"
#include "pc/key_script.h"

using namespace music_fixture;

namespace {

struct LoadWatch {
    Time loading_at = 0;  // "Loading and preparing..." on the console
    Time last_bars = 0;   // the last palette block of the bars (3C8h <- 02h)
    Time first_frame = 0; // the first of two such blocks a frame apart: the scroller
    const TestMachine* tm = nullptr;
};

void watch_io(void* ctx, Time t, bool write, uint16_t port, uint8_t value, uint64_t) {
    auto* w = static_cast<LoadWatch*>(ctx);
    // the console's cursor moves as the text is written: the first access after it
    if (!w->loading_at && w->tm->console.find("Loading") != std::string::npos) w->loading_at = t;
    if (!write || port != 0x3C8 || value != 0x02 || !w->loading_at || w->first_frame) return;
    // a frame apart, or two on a machine whose scroller takes two frames a step
    if (w->last_bars && t - w->last_bars < 30 * PS_PER_MS) w->first_frame = w->last_bars;
    w->last_bars = t;
}

// The loading of a short song on each machine: at least the profile's price of the
// pre-mix and the decoders, and over the instant machine's time (the file reads, port
// accesses and retrace waits) no more than that and the tune's interrupts, which come
// while the patterns are mixed.
Time loading_time(MachineProfileId id) {
    MachineConfig cfg = test_config();
    cfg.profile = id;
    auto tm = make_test_machine(cfg);
    tm->files["quillf.000"] = module_bytes(whole_show_song());
    add_scene_files(*tm);
    tm->files["quillf.003"] = tiny_font();
    tm->files["quillf.004"] = plain_picture();
    std::vector<ScriptKey> script;
    std::string err;
    EXPECT_TRUE(parse_key_script("0.1:2 0.2:1 0.3:y 5:esc 9:esc", script, err)) << err;
    schedule_key_script(*tm->m, script);
    LoadWatch w;
    w.tm = tm.get();
    tm->hooks.ctx = &w;
    tm->hooks.on_io = watch_io;
    RunResult r = run_on(*tm, show_main);
    EXPECT_TRUE(r.program_ended) << r.reason;
    EXPECT_GT(w.first_frame, w.loading_at);
    return w.first_frame - w.loading_at;
}

TEST(MachineShow, LoadingTakesWhatTheProfilePricesItsWork) {
    const uint64_t samples = 11 * 6 * 170; // 11 rows of one looping channel
    const Time base = loading_time(PROFILE_INSTANT);
    Time faster = base;
    for (MachineProfileId id :
         {PROFILE_486, PROFILE_386DX, PROFILE_386SX, PROFILE_AT286, PROFILE_AT8, PROFILE_AT6}) {
        const MachineProfile& p = MACHINE_PROFILES[id];
        SCOPED_TRACE(p.name);
        Time loading = loading_time(id);
        EXPECT_GT(loading, faster); // each machine is slower than the one before
        faster = loading;
        Time work = profile_work(p, WORK_PREMIX_SAMPLE, samples) +
                    profile_work(p, WORK_PREMIX_CHANNEL, samples) +
                    profile_work(p, WORK_DECODE_BYTE, 64000 + 55) + // the picture, the font
                    profile_copy(p, 10560, true) + profile_fill(p, 10560, true); // the logo
        EXPECT_GE(loading, work); // the waits for the retrace may overlap the work
        // the converter's handler, 8402.7 times a second: its entry and return, its two
        // port writes
        double handler = static_cast<double>(profile_irq_entry(p) + profile_irq_return(p) +
                                             2 * profile_port_access(p, BUS_ISA8, true));
        double share = handler * 8402.7 / static_cast<double>(PS_PER_SECOND);
        // and the end of the loading is seen at a retrace: a frame more at most
        double frame = 14.3 * static_cast<double>(PS_PER_MS);
        EXPECT_LT(static_cast<double>(loading - base),
                  static_cast<double>(work) / (1 - share) + frame);
    }
}

} // namespace
