// The VGA operations through the ports: the exact accesses each one makes, and what the
// registers hold afterwards on the virtual VGA.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../support/test_machine.h"
#include "../support/vga_regs.h"
#include "pc/runtime.h"
#include "toolkit/vga_ops.h"

namespace {

// One port access as "out 3D4 0C" or "in 3D5" (read values depend on the chip).
std::vector<std::string> accesses_of(const TestMachine& tm) {
    std::vector<std::string> a;
    char buf[32];
    for (const IoRecord& r : tm.io) {
        if (r.write) {
            std::snprintf(buf, sizeof buf, "out %03X %02X", r.port, r.value);
        } else {
            std::snprintf(buf, sizeof buf, "in %03X", r.port);
        }
        a.push_back(buf);
    }
    return a;
}

// Runs body on a fresh machine in mode 13h, recording only the accesses of op.
struct Recorded {
    std::vector<std::string> accesses;
    std::vector<std::pair<uint16_t, uint8_t>> writes;
};
Recorded record(const std::function<void()>& op, const std::function<void()>& before = {},
                const std::function<void()>& after = {}) {
    auto tm = make_test_machine();
    Recorded r;
    run_on(*tm, [&] {
        set_graphics_mode();
        if (before) before();
        tm->record_io = true;
        op();
        tm->record_io = false;
        if (after) after();
    });
    r.accesses = accesses_of(*tm);
    r.writes = writes_of(*tm);
    return r;
}

void crtc_unprotect() {
    uint8_t v = crtc_read(0x11);
    outportb(0x3D5, static_cast<uint8_t>(v & 0x7F));
}

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

// --- operations that only write -------------------------------------------------------

struct WriteCase {
    const char* name;
    std::function<void()> op;
    Writes writes;
};
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolkitVgaWrites : public testing::TestWithParam<WriteCase> {};

TEST_P(ToolkitVgaWrites, WritesExactlyThesePortsInOrder) {
    const WriteCase& c = GetParam();
    Recorded r = record(c.op);
    EXPECT_EQ(r.writes, c.writes);
    EXPECT_EQ(r.accesses.size(), c.writes.size()) << "an operation that only writes read a port";
}

INSTANTIATE_TEST_SUITE_P(
    , ToolkitVgaWrites,
    testing::Values(
        WriteCase{"start_address_13040",
                  [] { set_start_address(13040); },
                  {{0x3D4, 0x0C}, {0x3D5, 0x32}, {0x3D4, 0x0D}, {0x3D5, 0xF0}}},
        WriteCase{"start_address_0",
                  [] { set_start_address(0); },
                  {{0x3D4, 0x0C}, {0x3D5, 0x00}, {0x3D4, 0x0D}, {0x3D5, 0x00}}},
        WriteCase{"start_address_FFFF",
                  [] { set_start_address(0xFFFF); },
                  {{0x3D4, 0x0C}, {0x3D5, 0xFF}, {0x3D4, 0x0D}, {0x3D5, 0xFF}}},
        WriteCase{"max_scan_line_1", [] { set_max_scan_line(1); }, {{0x3D4, 0x09}, {0x3D5, 0x01}}},
        WriteCase{"line_offset_40", [] { set_line_offset(40); }, {{0x3D4, 0x13}, {0x3D5, 0x28}}},
        WriteCase{"vblank_end_2", [] { set_vblank_end(2); }, {{0x3D4, 0x16}, {0x3D5, 0x02}}},
        WriteCase{
            "preset_row_scan_0", [] { set_preset_row_scan(0); }, {{0x3D4, 0x08}, {0x3D5, 0x00}}},
        WriteCase{
            "preset_row_scan_1", [] { set_preset_row_scan(1); }, {{0x3D4, 0x08}, {0x3D5, 0x1E}}},
        WriteCase{
            "preset_row_scan_16", [] { set_preset_row_scan(16); }, {{0x3D4, 0x08}, {0x3D5, 0x0F}}},
        WriteCase{
            "preset_row_scan_31", [] { set_preset_row_scan(31); }, {{0x3D4, 0x08}, {0x3D5, 0x00}}},
        WriteCase{"pel_panning_0", [] { set_pel_panning(0); }, {{0x3C0, 0x33}, {0x3C0, 0x00}}},
        WriteCase{"pel_panning_3", [] { set_pel_panning(3); }, {{0x3C0, 0x33}, {0x3C0, 0x06}}},
        WriteCase{"pel_panning_4", [] { set_pel_panning(4); }, {{0x3C0, 0x33}, {0x3C0, 0x00}}},
        WriteCase{"pel_panning_5", [] { set_pel_panning(5); }, {{0x3C0, 0x33}, {0x3C0, 0x02}}},
        WriteCase{
            "overscan_color", [] { set_overscan_color(0x2A); }, {{0x3C0, 0x31}, {0x3C0, 0x2A}}},
        WriteCase{"overscan_color_blank",
                  [] { set_overscan_color_blank(0x2A); },
                  {{0x3C0, 0x11}, {0x3C0, 0x2A}}},
        WriteCase{"dac_color_255",
                  [] { set_dac_color(255, 50, 50, 60); },
                  {{0x3C8, 0xFF}, {0x3C9, 0x32}, {0x3C9, 0x32}, {0x3C9, 0x3C}}},
        WriteCase{"dac_color_1",
                  [] { set_dac_color(1, 0, 0, 0); },
                  {{0x3C8, 0x01}, {0x3C9, 0x00}, {0x3C9, 0x00}, {0x3C9, 0x00}}},
        // a block need not end on a whole entry, and an empty one still sets the index
        WriteCase{"dac_block_partial_entry",
                  [] {
                      const uint8_t rgb[] = {63, 0, 32, 1};
                      set_dac_block(240, rgb, 4);
                  },
                  {{0x3C8, 0xF0}, {0x3C9, 0x3F}, {0x3C9, 0x00}, {0x3C9, 0x20}, {0x3C9, 0x01}}},
        WriteCase{"dac_block_empty", [] { set_dac_block(7, nullptr, 0); }, {{0x3C8, 0x07}}}),
    [](const testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

// --- read-modify-write operations ------------------------------------------------------

// The register an operation changes, how to put a value in it and read it back.
struct Reg {
    std::function<void(uint8_t)> preset;
    std::function<uint8_t()> read;
};

Reg crtc(uint8_t index) {
    return {[index](uint8_t v) {
                crtc_unprotect();
                crtc_write(index, v);
            },
            [index] { return crtc_read(index); }};
}
Reg sequencer(uint8_t index) {
    return {[index](uint8_t v) { seq_write(index, v); }, [index] { return seq_read(index); }};
}
// Bit 0 of Miscellaneous Output stays 1 so that the CRTC stays at 3D4h.
Reg misc_output() {
    return {[](uint8_t v) { outportb(0x3C2, v); }, [] { return inportb(0x3CC); }};
}
Reg attribute(uint8_t index) {
    return {[index](uint8_t v) { attr_write(index, v); }, [index] { return attr_read(index); }};
}

struct ModifyCase {
    const char* name;
    std::function<void()> op;
    Reg reg;
    uint8_t before;
    uint8_t after;                     // the register read back
    std::vector<std::string> accesses; // exactly the accesses of the operation
};
void PrintTo(const ModifyCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolkitVgaModify : public testing::TestWithParam<ModifyCase> {};

TEST_P(ToolkitVgaModify, ChangesOnlyTheNamedBits) {
    const ModifyCase& c = GetParam();
    uint8_t read_back = 0;
    Recorded r = record(
        c.op, [&] { c.reg.preset(c.before); }, [&] { read_back = c.reg.read(); });
    EXPECT_EQ(r.accesses, c.accesses);
    EXPECT_EQ(read_back, c.after) << std::hex << "before " << int(c.before);
}

std::vector<std::string> misc_rmw(uint8_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "out 3C2 %02X", value);
    return {"in 3CC", buf};
}
std::vector<std::string> rmw(const char* index_port, uint8_t index, const char* data_port,
                             uint8_t value) {
    char a[16], c[16];
    std::snprintf(a, sizeof a, "out %s %02X", index_port, index);
    std::snprintf(c, sizeof c, "out %s %02X", data_port, value);
    return {a, std::string("in ") + data_port, c};
}
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<std::string> crtc_write_accesses(uint8_t index, uint8_t value) {
    char a[16], c[16];
    std::snprintf(a, sizeof a, "out 3D4 %02X", index);
    std::snprintf(c, sizeof c, "out 3D5 %02X", value);
    return {a, c};
}

INSTANTIATE_TEST_SUITE_P(
    , ToolkitVgaModify,
    testing::Values(
        // line compare bit 8 goes to CRTC 07h bit 4; every other bit of 07h stays
        ModifyCase{"line_compare_64_bits_set", [] { set_line_compare(64); }, crtc(0x07), 0xFF, 0xEF,
                   crtc_write_accesses(0x18, 0x40) + rmw("3D4", 0x07, "3D5", 0xEF)},
        ModifyCase{"line_compare_64_bits_clear", [] { set_line_compare(64); }, crtc(0x07), 0x00,
                   0x00, crtc_write_accesses(0x18, 0x40) + rmw("3D4", 0x07, "3D5", 0x00)},
        ModifyCase{"line_compare_399_bits_clear", [] { set_line_compare(399); }, crtc(0x07), 0x00,
                   0x10, crtc_write_accesses(0x18, 0x8F) + rmw("3D4", 0x07, "3D5", 0x10)},
        ModifyCase{"line_compare_399_bits_set", [] { set_line_compare(399); }, crtc(0x07), 0xEF,
                   0xFF, crtc_write_accesses(0x18, 0x8F) + rmw("3D4", 0x07, "3D5", 0xFF)},
        ModifyCase{"line_compare_255", [] { set_line_compare(255); }, crtc(0x07), 0x1F, 0x0F,
                   crtc_write_accesses(0x18, 0xFF) + rmw("3D4", 0x07, "3D5", 0x0F)},
        ModifyCase{"line_compare_256", [] { set_line_compare(256); }, crtc(0x07), 0x0F, 0x1F,
                   crtc_write_accesses(0x18, 0x00) + rmw("3D4", 0x07, "3D5", 0x1F)},
        ModifyCase{"line_compare_negative_is_below_256", [] { set_line_compare(-1); }, crtc(0x07),
                   0x1F, 0x0F, crtc_write_accesses(0x18, 0xFF) + rmw("3D4", 0x07, "3D5", 0x0F)},
        ModifyCase{"crtc_protect_on", [] { set_crtc_protect(1); }, crtc(0x11), 0x0E, 0x8E,
                   rmw("3D4", 0x11, "3D5", 0x8E)},
        ModifyCase{"crtc_protect_on_any_nonzero", [] { set_crtc_protect(-2); }, crtc(0x11), 0x0E,
                   0x8E, rmw("3D4", 0x11, "3D5", 0x8E)},
        ModifyCase{"crtc_protect_off", [] { set_crtc_protect(0); }, crtc(0x11), 0xFF, 0x7F,
                   rmw("3D4", 0x11, "3D5", 0x7F)},
        ModifyCase{"screen_off", [] { screen_off(); }, sequencer(0x01), 0x01, 0x21,
                   rmw("3C4", 0x01, "3C5", 0x21)},
        ModifyCase{"screen_on", [] { screen_on(); }, sequencer(0x01), 0xE9, 0x09,
                   rmw("3C4", 0x01, "3C5", 0x09)},
        ModifyCase{"vram_access_off", [] { vram_access_off(); }, misc_output(), 0x63, 0x61,
                   misc_rmw(0x61)},
        ModifyCase{"vram_access_on", [] { vram_access_on(); }, misc_output(), 0x61, 0x63,
                   misc_rmw(0x63)},
        ModifyCase{"sync_350", [] { set_sync_350(); }, misc_output(), 0x63, 0xA3, misc_rmw(0xA3)},
        ModifyCase{"sync_400", [] { set_sync_400(); }, misc_output(), 0xE3, 0x63, misc_rmw(0x63)},
        ModifyCase{"sync_480", [] { set_sync_480(); }, misc_output(), 0x63, 0xE3, misc_rmw(0xE3)},
        ModifyCase{"pel_panning_mode_on", [] { pel_panning_mode_on(); }, attribute(0x10), 0x41,
                   0x61, std::vector<std::string>{"out 3C0 10", "in 3C1", "out 3C0 61"}},
        ModifyCase{"pel_panning_mode_off", [] { pel_panning_mode_off(); }, attribute(0x10), 0x61,
                   0x41, std::vector<std::string>{"out 3C0 10", "in 3C1", "out 3C0 41"}}),
    [](const testing::TestParamInfo<ModifyCase>& i) { return std::string(i.param.name); });

// CRTC 15h, then bit 8 (07h bit 3) and bit 9 (09h bit 5) of the blanking start cleared
// whatever they were; the other bits stay. CRTC 07h bit 3 is write-protected by CRTC 11h
// bit 7, so the protection is lifted first.
TEST(ToolkitVgaOps, VblankStartClearsItsOverflowBits) {
    struct Case {
        uint8_t r07, r09, r07_after, r09_after;
    };
    for (const Case& c : {Case{0xFF, 0xFF, 0xF7, 0xDF}, Case{0x00, 0x00, 0x00, 0x00},
                          Case{0x08, 0x20, 0x00, 0x00}, Case{0x1F, 0x41, 0x17, 0x41}}) {
        auto tm = make_test_machine();
        uint8_t r07 = 0, r09 = 0;
        run_on(*tm, [&] {
            set_graphics_mode();
            set_crtc_protect(0);
            crtc_write(0x07, c.r07);
            crtc_write(0x09, c.r09);
            tm->record_io = true;
            set_vblank_start(132);
            tm->record_io = false;
            r07 = crtc_read(0x07);
            r09 = crtc_read(0x09);
        });
        EXPECT_EQ(accesses_of(*tm), crtc_write_accesses(0x15, 0x84) +
                                        rmw("3D4", 0x07, "3D5", c.r07_after) +
                                        rmw("3D4", 0x09, "3D5", c.r09_after));
        EXPECT_EQ(r07, c.r07_after) << std::hex << int(c.r07);
        EXPECT_EQ(r09, c.r09_after) << std::hex << int(c.r09);
    }
}

// The BIOS blanking back after the scroller's: start 196h with its bit 8 set in CRTC 07h
// bit 3 and its bit 9 cleared in CRTC 09h bit 5, end B9h; the other bits stay.
TEST(ToolkitVgaOps, RestoreBiosVblankSetsStart196hAndEndB9h) {
    struct Case {
        uint8_t r07, r09, r07_after, r09_after;
    };
    for (const Case& c : {Case{0x00, 0x00, 0x08, 0x00}, Case{0xF7, 0xFF, 0xFF, 0xDF},
                          Case{0x1F, 0x41, 0x1F, 0x41}}) {
        auto tm = make_test_machine();
        uint8_t r07 = 0, r09 = 0, r15 = 0, r16 = 0;
        run_on(*tm, [&] {
            set_graphics_mode();
            set_crtc_protect(0); // as the scroller set-up leaves it
            crtc_write(0x07, c.r07);
            crtc_write(0x09, c.r09);
            tm->record_io = true;
            restore_bios_vblank();
            tm->record_io = false;
            r07 = crtc_read(0x07);
            r09 = crtc_read(0x09);
            r15 = crtc_read(0x15);
            r16 = crtc_read(0x16);
        });
        EXPECT_EQ(accesses_of(*tm),
                  crtc_write_accesses(0x15, 0x96) + rmw("3D4", 0x07, "3D5", c.r07_after) +
                      rmw("3D4", 0x09, "3D5", c.r09_after) + crtc_write_accesses(0x16, 0xB9));
        EXPECT_EQ(r07, c.r07_after) << std::hex << int(c.r07);
        EXPECT_EQ(r09, c.r09_after) << std::hex << int(c.r09);
        EXPECT_EQ(r15, 0x96);
        EXPECT_EQ(r16, 0xB9);
    }
}

// What a DAC block wrote reads back from the same entry, entry by entry.
TEST(ToolkitVgaOps, DacBlockReadsBackWhatWasWritten) {
    auto tm = make_test_machine();
    const uint8_t rgb[9] = {1, 2, 3, 10, 20, 30, 61, 62, 63};
    uint8_t back[9] = {};
    run_on(*tm, [&] {
        set_dac_block(254, rgb, 6); // entries 254 and 255
        set_dac_block(0, rgb + 6, 3);
        tm->record_io = true;
        read_dac_block(254, back, 6);
        tm->record_io = false;
        read_dac_block(0, back + 6, 3);
    });
    EXPECT_EQ(std::vector<uint8_t>(back, back + 9), std::vector<uint8_t>(rgb, rgb + 9));
    std::vector<std::string> expected = {"out 3C7 FE"};
    for (int i = 0; i < 6; i++) expected.push_back("in 3C9");
    EXPECT_EQ(accesses_of(*tm), expected);
}

// The show sets the split without lifting the protection: on a VGA, CRTC 11h bit 7 leaves
// CRTC 07h bit 4 (line compare bit 8) writable.
TEST(ToolkitVgaOps, LineCompareBit8IsWritableUnderProtection) {
    auto tm = make_test_machine();
    uint8_t protect = 0, after_399 = 0, after_64 = 0;
    run_on(*tm, [&] {
        set_graphics_mode();
        set_crtc_protect(1);
        protect = crtc_read(0x11);
        set_line_compare(399);
        after_399 = crtc_read(0x07);
        set_line_compare(64);
        after_64 = crtc_read(0x07);
    });
    ASSERT_TRUE(protect & 0x80);
    EXPECT_EQ(after_399 & 0x10, 0x10);
    EXPECT_EQ(after_64 & 0x10, 0x00);
    EXPECT_EQ(after_399 & ~0x10, after_64 & ~0x10);
}

TEST(ToolkitVgaOps, ScreenOnAfterScreenOffRestoresBits0To4) {
    for (uint8_t before : {0x00, 0x01, 0x09, 0x15, 0x1F}) {
        auto tm = make_test_machine();
        uint8_t off = 0, on = 0;
        run_on(*tm, [&] {
            set_graphics_mode();
            seq_write(0x01, before);
            screen_off();
            off = seq_read(0x01);
            screen_on();
            on = seq_read(0x01);
        });
        EXPECT_EQ(off, before | 0x20) << int(before);
        EXPECT_EQ(on, before) << int(before);
    }
}

// On the standard mode-13h timing, each register gets its fixed addition and CRTC 11h
// ends with its protection bit clear.
TEST(ToolkitVgaOps, RetimeCrtcOnModeThirteenTiming) {
    struct Step {
        uint8_t index, before, after;
    };
    const Step steps[] = {
        {0x00, 0x5F, 0x62}, {0x05, 0x80, 0x85}, {0x06, 0xBF, 0xF7}, {0x10, 0x9C, 0xB4},
        {0x11, 0x8E, 0x08}, {0x15, 0x96, 0xA8}, {0x16, 0xB9, 0xCD},
    };
    auto tm = make_test_machine();
    std::vector<uint8_t> after;
    run_on(*tm, [&] {
        set_graphics_mode();
        crtc_unprotect();
        for (const Step& s : steps) crtc_write(s.index, s.before); // 11h last: protected again
        tm->record_io = true;
        retime_crtc();
        tm->record_io = false;
        for (const Step& s : steps) after.push_back(crtc_read(s.index));
    });
    std::vector<std::string> expected = rmw("3D4", 0x11, "3D5", 0x0E);
    for (size_t i = 0; i < std::size(steps); i++) {
        const Step& s = steps[i];
        EXPECT_EQ(after[i], s.after) << std::hex << "CRTC " << int(s.index);
        // 11h is read back unprotected (0Eh) before its addition
        expected = expected + rmw("3D4", s.index, "3D5", s.index == 0x11 ? 0x08 : s.after);
    }
    EXPECT_EQ(accesses_of(*tm), expected);
}

// --- the BIOS calls ------------------------------------------------------------------

TEST(ToolkitVgaOps, IsMode13hFollowsEachModeSet) {
    auto tm = make_test_machine();
    std::vector<int> seen;
    uint8_t text_mode_byte = 0;
    run_on(*tm, [&] {
        seen.push_back(is_mode_13h()); // power-on text mode
        set_graphics_mode();
        seen.push_back(is_mode_13h());
        set_text_mode();
        seen.push_back(is_mode_13h());
        text_mode_byte = far_byte(0x0040, 0x0049);
        set_graphics_mode();
        seen.push_back(is_mode_13h());
    });
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(text_mode_byte, 0x02) << "text mode 2, not 3";
}

TEST(ToolkitVgaOps, DisplayRefreshTurnsTheScreenOffAndOn) {
    auto tm = make_test_machine();
    uint8_t off = 0, on = 0;
    run_on(*tm, [&] {
        set_graphics_mode();
        seq_write(0x01, 0x01);
        display_refresh_off();
        off = seq_read(0x01);
        display_refresh_on();
        on = seq_read(0x01);
    });
    EXPECT_EQ(off, 0x21);
    EXPECT_EQ(on, 0x01);
}

// --- wait_retrace --------------------------------------------------------------------

// The reads of 3DAh a wait made, as runs of (bit 3, reads).
std::vector<std::pair<bool, uint64_t>> retrace_runs(const TestMachine& tm) {
    std::vector<std::pair<bool, uint64_t>> runs;
    for (const IoRecord& r : tm.io) {
        EXPECT_FALSE(r.write);
        EXPECT_EQ(r.port, 0x3DA);
        bool vr = r.value & 0x08;
        if (!runs.empty() && runs.back().first == vr) {
            runs.back().second += r.count;
        } else {
            runs.emplace_back(vr, r.count);
        }
    }
    return runs;
}

struct RetraceCase {
    const char* name;
    bool start_in_retrace;
    uint64_t frames_begun; // retraces started during the wait
};
void PrintTo(const RetraceCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolkitVgaWaitRetrace : public testing::TestWithParam<RetraceCase> {};

TEST_P(ToolkitVgaWaitRetrace, ReturnsAtTheFirstReadAfterTheRetrace) {
    const RetraceCase& c = GetParam();
    auto tm = make_test_machine();
    uint64_t frames_before = 0, frames_after = 0;
    uint8_t next_read = 0;
    run_on(*tm, [&] {
        set_graphics_mode();
        inportb_while(0x3DA, 0x08, 0x08); // out of any retrace
        if (c.start_in_retrace) inportb_while(0x3DA, 0x08, 0x00);
        frames_before = machine_current().vga.frames;
        tm->record_io = true;
        wait_retrace();
        tm->record_io = false;
        frames_after = machine_current().vga.frames;
        next_read = inportb(0x3DA);
    });
    auto runs = retrace_runs(*tm);
    // (outside: reads with bit 3 clear,) reads with bit 3 set, then exactly one clear read
    ASSERT_EQ(runs.size(), c.start_in_retrace ? 2u : 3u);
    EXPECT_TRUE(runs[runs.size() - 2].first);
    EXPECT_FALSE(runs.back().first);
    EXPECT_EQ(runs.back().second, 1u);
    EXPECT_EQ(frames_after - frames_before, c.frames_begun);
    EXPECT_EQ(next_read & 0x08, 0);
}

INSTANTIATE_TEST_SUITE_P(, ToolkitVgaWaitRetrace,
                         testing::Values(RetraceCase{"outside_retrace", false, 1},
                                         RetraceCase{"during_retrace", true, 0}),
                         [](const testing::TestParamInfo<RetraceCase>& i) {
                             return std::string(i.param.name);
                         });

// The line-counting waits on 3DAh: each reads only 3DAh, and returns at the first read
// whose bit differs from the one it waits on, at once when the first read does. The
// beam is put in place with plain loops of reads.
TEST(ToolkitVgaOps, StatusWaitsReturnAtTheFirstChangedRead) {
    auto in_retrace = [] {
        while (!(inportb(0x3DA) & 0x08)) {
        }
    };
    auto after_retrace = [] { wait_retrace(); }; // vertical non-display, no retrace
    auto on_pixels = [] {
        wait_retrace();
        while (inportb(0x3DA) & 0x01) {
        }
    };
    struct Case {
        const char* name;
        void (*place)();
        void (*wait)();
        uint8_t bit, waits_while; // the bit read, and its value while the wait goes on
        bool waits;               // whether the beam is where the wait waits
    } cases[] = {
        {"no_retrace_from_a_retrace", in_retrace, wait_no_retrace, 0x08, 0x08, true},
        {"no_retrace_outside_one", after_retrace, wait_no_retrace, 0x08, 0x08, false},
        {"line_visible_from_blanking", after_retrace, wait_line_visible, 0x01, 0x01, true},
        {"line_visible_on_pixels", on_pixels, wait_line_visible, 0x01, 0x01, false},
        {"line_blanked_from_pixels", on_pixels, wait_line_blanked, 0x01, 0x00, true},
        {"line_blanked_when_blanked", after_retrace, wait_line_blanked, 0x01, 0x00, false},
    };
    for (const Case& c : cases) {
        auto tm = make_test_machine();
        run_on(*tm, [&] {
            set_graphics_mode();
            c.place();
            tm->record_io = true;
            c.wait();
            tm->record_io = false;
        });
        ASSERT_FALSE(tm->io.empty()) << c.name;
        uint64_t reads = 0;
        for (size_t i = 0; i < tm->io.size(); i++) {
            const IoRecord& io = tm->io[i];
            EXPECT_FALSE(io.write) << c.name;
            EXPECT_EQ(io.port, 0x3DA) << c.name;
            bool last = i + 1 == tm->io.size();
            EXPECT_EQ((io.value & c.bit) == c.waits_while, !last) << c.name << " record " << i;
            reads += io.count;
        }
        EXPECT_EQ(reads > 1, c.waits) << c.name << ": " << reads << " reads";
    }
}

// Two waits in a row are two frames apart: the scenes' clock.
TEST(ToolkitVgaOps, EachWaitRetraceIsOneFrame) {
    auto tm = make_test_machine();
    std::vector<uint64_t> frames;
    run_on(*tm, [&] {
        set_graphics_mode();
        for (int i = 0; i < 4; i++) {
            wait_retrace();
            frames.push_back(machine_current().vga.frames);
        }
    });
    for (size_t i = 1; i < frames.size(); i++) EXPECT_EQ(frames[i] - frames[i - 1], 1u);
}

} // namespace
