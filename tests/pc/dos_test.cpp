// DOS services: memory blocks, files of the data directory, the clock, line input, the
// prompt after the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "pc/audio.h"
#include "pc/runtime.h"
#include "support/test_machine.h"

namespace {

struct DosReply {
    uint16_t ax, bx, cflag;
};

DosReply dos_call(uint8_t ah, uint16_t bx, uint16_t es = 0) {
    Regs r{};
    SegRegs s{};
    r.h.ah = ah;
    r.x.bx = bx;
    s.es = es;
    int86x(0x21, &r, &r, &s);
    return DosReply{r.x.ax, r.x.bx, r.x.cflag};
}

TEST(Dos, AllocatorGivesTheFreeMemoryAndRefusesMore) {
    struct Case {
        unsigned free_kb;
    } cases[] = {{600}, {64}, {1}, {MAX_FREE_MEMORY_KB}};
    for (const Case& c : cases) {
        MachineConfig cfg = test_config();
        cfg.free_memory_kb = c.free_kb;
        auto tm = make_test_machine(cfg);
        DosReply too_big{}, all{}, none{};
        run_on(*tm, [&] {
            too_big = dos_call(0x48, static_cast<uint16_t>(c.free_kb * 64));
            all = dos_call(0x48, static_cast<uint16_t>(c.free_kb * 64 - 1));
            none = dos_call(0x48, 1);
        });
        EXPECT_EQ(too_big.cflag, 1) << c.free_kb;
        EXPECT_EQ(too_big.ax, DOS_ERR_NO_MEMORY);
        EXPECT_EQ(too_big.bx, c.free_kb * 64 - 1) << "largest free block";
        EXPECT_EQ(all.cflag, 0);
        EXPECT_EQ(all.ax + c.free_kb * 64 - 1, 0xA000u) << "the block ends at A000h";
        EXPECT_GE(all.ax - 1u, PROGRAM_IMAGE_END) << "the arena lies above the program";
        EXPECT_EQ(none.cflag, 1);
        EXPECT_EQ(none.bx, 0);
    }
}

TEST(Dos, FirstFitReusesFreedBlocks) {
    auto tm = make_test_machine();
    uint16_t a = 0, b = 0, c = 0, d = 0, e = 0;
    DosReply bad_free{}, twice{};
    run_on(*tm, [&] {
        a = dos_allocate(100);
        b = dos_allocate(200);
        c = dos_allocate(100);
        EXPECT_EQ(dos_free(b), 0);
        d = dos_allocate(150); // fits in b's hole
        e = dos_allocate(40);  // the rest of the hole (49 paragraphs) comes first
        bad_free = dos_call(0x49, 0, static_cast<uint16_t>(a + 5));
        EXPECT_EQ(dos_free(c), 0);
        twice = dos_call(0x49, 0, 0x1234);
    });
    EXPECT_EQ(b, a + 101);
    EXPECT_EQ(c, b + 201);
    EXPECT_EQ(d, b);
    EXPECT_EQ(e, b + 151);
    EXPECT_EQ(bad_free.cflag, 1);
    EXPECT_EQ(bad_free.ax, DOS_ERR_BAD_BLOCK);
    EXPECT_EQ(twice.ax, DOS_ERR_BAD_BLOCK);
}

TEST(Dos, ResizeGrowsIntoFreeSpaceAndReportsTheMost) {
    auto tm = make_test_machine();
    DosReply shrink{}, grow{}, too_much{};
    uint16_t a = 0, b = 0, after = 0;
    run_on(*tm, [&] {
        a = dos_allocate(1000);
        shrink = dos_call(0x4A, 10, a);
        b = dos_allocate(5); // lands in the space given back
        grow = dos_call(0x4A, 300, b);
        too_much = dos_call(0x4A, 0xFFFF, b);
        after = dos_allocate(1);
    });
    EXPECT_EQ(shrink.cflag, 0);
    EXPECT_EQ(b, a + 11);
    EXPECT_EQ(grow.cflag, 0);
    EXPECT_EQ(too_much.cflag, 1);
    EXPECT_EQ(too_much.ax, DOS_ERR_NO_MEMORY);
    EXPECT_EQ(too_much.bx, 600 * 64 - 1 - 10 - 1); // all but a and the two control blocks
    EXPECT_EQ(after, b + 301);
}

TEST(Dos, FilesOnlyFromTheDataDirectory) {
    auto tm = make_test_machine();
    tm->files["quillf.001"] = {1, 2, 3, 4, 5};
    struct Case {
        const char* name;
        bool opens;
    } cases[] = {
        {"quillf.001", true},
        {"quillf.009", false},
        {"../quillf.001", false},
        {"sub/quillf.001", false},
        {"sub\\quillf.001", false},
        {"C:quillf.001", false},
        {"..", false},
        {"", false},
    };
    for (const Case& c : cases) {
        int opened = -2;
        run_on(*tm, [&] {
            uint16_t h = 0;
            opened = dos_open(c.name, &h);
            if (opened == 0) dos_close(h);
        });
        EXPECT_EQ(opened == 0, c.opens) << c.name;
    }
}

TEST(Dos, ReadSeekAndShortReads) {
    auto tm = make_test_machine();
    tm->files["f"] = {10, 11, 12, 13, 14, 15, 16};
    uint16_t got1 = 0, got2 = 0;
    int32_t len = 0;
    uint8_t first = 0, last = 0;
    run_on(*tm, [&] {
        uint16_t h = 0;
        ASSERT_EQ(dos_open("f", &h), 0);
        uint16_t seg = dos_allocate(1);
        len = dos_file_length(h);
        dos_read(h, FarPtr{seg, 0}, 4, &got1);
        dos_read(h, FarPtr{seg, 4}, 100, &got2); // only 3 left
        first = far_byte(seg, 0);
        last = far_byte(seg, 6);
        dos_close(h);
        EXPECT_EQ(dos_read(h, FarPtr{seg, 0}, 1, &got1), -1); // closed
    });
    EXPECT_EQ(len, 7);
    EXPECT_EQ(got2, 3);
    EXPECT_EQ(first, 10);
    EXPECT_EQ(last, 16);
}

// A host file larger than any DOS file, whose byte at offset k is k mod 251, and whose
// reads are logged; a read past short_from gives only what lies before it.
struct BigFile {
    uint64_t size;
    uint64_t short_from = UINT64_MAX;
    std::vector<std::pair<uint64_t, size_t>> reads;
};

TEST(Dos, FilesAreReadOnDemandAndNeverMoreThanAsked) {
    auto big = std::make_shared<BigFile>(BigFile{(1ull << 32) + 100, UINT64_MAX, {}});
    MachineConfig cfg = test_config();
    cfg.open_file = [big](const std::string& name, HostFile& out) {
        if (name != "big") return false;
        out.size = big->size;
        out.read = [big](uint64_t at, uint8_t* buf, size_t n) {
            big->reads.push_back({at, n});
            size_t k = at + n > big->short_from ? static_cast<size_t>(big->short_from - at) : n;
            for (size_t i = 0; i < k; i++) buf[i] = static_cast<uint8_t>((at + i) % 251);
            return k;
        };
        return true;
    };
    auto tm = make_test_machine(cfg);
    Regs end{};
    uint16_t got = 0, got_short = 0, got_at_end = 0;
    bool bytes_ok = true;
    run_on(*tm, [&] {
        uint16_t h = 0;
        ASSERT_EQ(dos_open("big", &h), 0);
        EXPECT_TRUE(big->reads.empty()) << "opening reads nothing";
        uint16_t seg = dos_allocate(0x1000);
        end.h.ah = 0x42; // to the end: as far as a DOS file goes
        end.h.al = 2;
        end.x.bx = h;
        Regs to_end = end;
        int86(0x21, &end, &end);
        Regs back{};
        back.h.ah = 0x42;
        back.x.bx = h;
        back.x.cx = 0x0001; // to 10000h
        int86(0x21, &back, &back);
        dos_read(h, FarPtr{seg, 0}, 0xFFFF, &got);
        for (uint32_t i = 0; i < got; i++)
            bytes_ok = bytes_ok && far_byte(seg, static_cast<uint16_t>(i)) == (0x10000 + i) % 251;
        big->short_from = 0x10000 + 0xFFFF + 10;
        dos_read(h, FarPtr{seg, 0}, 100, &got_short); // the host gives only 10
        int86(0x21, &to_end, &to_end);                // the end again
        dos_read(h, FarPtr{seg, 0}, 100, &got_at_end);
    });
    EXPECT_EQ(end.x.dx, 0xFFFF);
    EXPECT_EQ(end.x.ax, 0xFFFF);
    EXPECT_EQ(got, 0xFFFF);
    EXPECT_TRUE(bytes_ok);
    EXPECT_EQ(got_short, 10);
    EXPECT_EQ(got_at_end, 0);
    using Read = std::pair<uint64_t, size_t>;
    EXPECT_EQ(big->reads, (std::vector<Read>{{0x10000, 0xFFFF}, {0x1FFFF, 100}}))
        << "one host read per DOS read, of what the program asked, none past the end";
}

int dos_seconds() {
    Regs r{};
    r.h.ah = 0x2C;
    int86(0x21, &r, &r);
    return r.h.ch * 3600 + r.h.cl * 60 + r.h.dh;
}

void silent_timer() {
    outportb(0x20, 0x20);
}

TEST(Dos, ClockCountsFirmwareTicksOnly) {
    MachineConfig cfg = test_config();
    cfg.rtc = {1994, 12, 24, 12, 0, 0};
    auto tm = make_test_machine(cfg);
    int start = 0, after_firmware = 0, after_silent = 0;
    run_on(*tm, [&] {
        start = dos_seconds();
        dos_delay(10000);
        after_firmware = dos_seconds();
        FarPtr old = dos_get_vector(8);
        dos_set_vector(8, code_address(silent_timer, "silent"));
        dos_delay(10000);
        after_silent = dos_seconds();
        dos_set_vector(8, old);
    });
    EXPECT_EQ(start, 12 * 3600);
    EXPECT_NEAR(after_firmware - start, 10, 1);
    EXPECT_EQ(after_silent, after_firmware);
}

TEST(Dos, SetDateAndTimeValidateAndReadBack) {
    auto tm = make_test_machine();
    struct DateCase {
        uint16_t year;
        uint8_t month, day, al;
    } dates[] = {{1994, 12, 31, 0},
                 {1979, 1, 1, 0xFF},
                 {1995, 2, 29, 0xFF},
                 {1996, 2, 29, 0},
                 {2000, 13, 1, 0xFF}};
    for (const DateCase& d : dates) {
        uint8_t al = 1;
        uint16_t y = 0;
        run_on(*tm, [&] {
            Regs r{};
            r.h.ah = 0x2B;
            r.x.cx = d.year;
            r.h.dh = d.month;
            r.h.dl = d.day;
            int86(0x21, &r, &r);
            al = r.h.al;
            r.h.ah = 0x2A;
            int86(0x21, &r, &r);
            y = r.x.cx;
        });
        EXPECT_EQ(al, d.al) << d.year << "-" << int(d.month) << "-" << int(d.day);
        if (d.al == 0) {
            EXPECT_EQ(y, d.year);
        }
    }
    Regs t{};
    run_on(*tm, [&] {
        Regs r{};
        r.h.ah = 0x2D;
        r.h.ch = 23;
        r.h.cl = 59;
        r.h.dh = 59;
        r.h.dl = 0;
        int86(0x21, &r, &r);
        EXPECT_EQ(r.h.al, 0);
        t.h.ah = 0x2C;
        int86(0x21, &t, &t);
    });
    EXPECT_EQ(t.h.ch, 23);
    EXPECT_EQ(t.h.cl, 59);
    EXPECT_EQ(t.h.dh, 59);
    EXPECT_EQ(t.h.dl, 0);
}

TEST(Dos, LineInputEditsCancelsAndRingsWhenFull) {
    // scancodes typed into a 10-byte buffer (9 characters and the CR) after a prompt;
    // ESC is 01h, Backspace 0Eh, Enter 1Ch
    struct Case {
        const char* prompt;
        std::vector<uint8_t> codes;
        const char* line;
        const char* console;
    } cases[] = {
        // "12345678ABCD", Backspace, Enter: the 10th to 12th keys ring the bell
        {"",
         {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x1E, 0x30, 0x2E, 0x20, 0x0E, 0x1C},
         "12345678",
         "12345678a\a\a\a\b \b"},
        // "3", ESC, "78", Enter: the line starts again after the backslash, indented to
        // where the input began
        {"", {0x04, 0x01, 0x08, 0x09, 0x1C}, "78", "3\\\n78"},
        {"Port: ", {0x04, 0x01, 0x08, 0x09, 0x1C}, "78", "Port: 3\\\n      78"},
        // ESC on an empty line, then Backspace at the start, then "1"
        {"> ", {0x01, 0x0E, 0x02, 0x1C}, "1", "> \\\n  1"},
        // a cancelled full line leaves the whole buffer free again
        {"",
         {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x01, 0x0B, 0x1C},
         "0",
         "123456789\a\\\n0"},
    };
    for (const Case& c : cases) {
        auto tm = make_test_machine();
        double t = 10;
        for (uint8_t code : c.codes) {
            machine_schedule_key(*tm->m, static_cast<Time>(t * 1e3) * PS_PER_US, code);
            machine_schedule_key(*tm->m, static_cast<Time>((t + 5) * 1e3) * PS_PER_US, code | 0x80);
            t += 20;
        }
        char line[10];
        std::memset(line, 'Z', sizeof line);
        run_on(*tm, [&] {
            dos_write_text(c.prompt);
            dos_read_line(line, sizeof line);
        });
        EXPECT_STREQ(line, c.line) << c.console;
        EXPECT_EQ(tm->console, c.console);
    }
}

// Eleven keys into a 10-byte buffer: the tenth and the eleventh are refused with the BIOS's
// bell, each a tone of 896 Hz (timer 2 at 1331) for 31/64 s through port 61h, heard in
// the sound stream.
TEST(Dos, FullLineBeepsThroughTheSpeaker) {
    auto tm = make_test_machine();
    for (int i = 0; i < 11; i++) schedule_key_bytes(*tm, 10 + 20 * i, {0x02, 0x82});
    schedule_key_bytes(*tm, 1500, {0x1C, 0x9C});
    std::vector<float> sound;
    char line[10];
    tm->record_io = true;
    run_on(*tm, [&] {
        dos_read_line(line, sizeof line);
        machine_audio_take(*tm->m, sound);
    });
    EXPECT_STREQ(line, "111111111");
    std::vector<Time> on, off; // port 61h's speaker bits set and cleared
    std::vector<uint8_t> timer2;
    uint8_t bits = 0;
    for (const IoRecord& r : tm->io) {
        if (!r.write) continue;
        if (r.port == 0x61 && (r.value & 3) != bits) {
            bits = r.value & 3;
            (bits == 3 ? on : off).push_back(r.t);
        }
        if (r.port == 0x42 || r.port == 0x43) timer2.push_back(r.value);
    }
    ASSERT_EQ(on.size(), 2u);
    ASSERT_EQ(off.size(), 2u);
    EXPECT_EQ(timer2, (std::vector<uint8_t>{0xB6, 0x33, 0x05, 0xB6, 0x33, 0x05}));
    for (int b = 0; b < 2; b++) {
        double ms = static_cast<double>(off[b] - on[b]) / PS_PER_MS;
        EXPECT_NEAR(ms, 484.0, 0.1) << "beep " << b;
    }
    // the second beep waits for the first one's pause of 1/64 s
    EXPECT_NEAR(static_cast<double>(on[1] - off[0]) / PS_PER_MS, 15.6, 0.1);
    auto sample_at = [](Time t) { return clock_count_at(0, t, AUDIO_RATE_NUM, AUDIO_RATE_DEN); };
    ASSERT_GT(sound.size(), sample_at(off[1]));
    // the tone's pitch from its crossings of the mean, inside the first beep
    size_t a = sample_at(on[0] + 50 * PS_PER_MS), z = sample_at(off[0] - 50 * PS_PER_MS);
    double mean = 0;
    for (size_t i = a; i < z; i++) mean += sound[i];
    mean /= static_cast<double>(z - a);
    int crossings = 0;
    float low = sound[a], high = sound[a];
    for (size_t i = a + 1; i < z; i++) {
        crossings += (sound[i - 1] < mean) != (sound[i] < mean);
        low = std::min(low, sound[i]);
        high = std::max(high, sound[i]);
    }
    double hz = crossings / 2.0 / (static_cast<double>(z - a) / AUDIO_RATE);
    EXPECT_NEAR(hz, 896.4, 5);
    EXPECT_GT(high - low, 0.2f);
    // and nothing before it
    size_t quiet = sample_at(on[0]);
    for (size_t i = 1; i < quiet; i++) ASSERT_EQ(sound[i], sound[0]) << i;
}

// The text page's row as characters (trailing blanks dropped).
std::string text_row(const Machine& m, int row) {
    std::string s;
    for (int col = 0; col < 80; col++)
        s += static_cast<char>(m.memory.bytes[0xB8000 + (row * 80 + col) * 2]);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

unsigned cursor_at(const Machine& m) {
    return static_cast<unsigned>(m.vga.crtc[0x0E] << 8 | m.vga.crtc[0x0F]);
}

TEST(Dos, PromptAfterTheProgramOnTheNextLine) {
    struct Case {
        const char* printed;
        int status;     // the program's exit (DOS 4Ch), or 0 when it returns
        int prompt_row; // where the prompt lands
        const char* row_above;
    };
    std::string full_screen;
    for (int i = 0; i < 30; i++) full_screen += "line " + std::to_string(i) + "\n";
    const Case cases[] = {
        {"bye\n", 0, 1, "bye"},                  // at the start of a line: right there
        {"bye", 0, 1, "bye"},                    // in the middle of one: on the next
        {"a\nbye", 7, 2, "bye"},                 // through DOS exit, its status kept
        {"", 0, 0, nullptr},                     // nothing printed: the first row
        {full_screen.c_str(), 0, 24, "line 29"}, // the last row: the screen scrolls
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        auto tm = make_test_machine();
        RunResult r = run_on(*tm, [&] {
            dos_write_text(c.printed);
            if (c.status) dos_exit(c.status);
        });
        ASSERT_TRUE(r.program_ended);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.ended_at, machine_now(*tm->m));
        std::string console = tm->console;
        Time until = r.ended_at + 2 * PS_PER_SECOND;
        PowerOff off = machine_run_dos(*tm->m, until);
        EXPECT_EQ(off.status, 0);
        EXPECT_EQ(off.reason, "");
        EXPECT_EQ(machine_now(*tm->m), until);
        EXPECT_EQ(text_row(*tm->m, c.prompt_row), DOS_PROMPT);
        if (c.row_above) {
            EXPECT_EQ(text_row(*tm->m, c.prompt_row - 1), c.row_above);
        }
        EXPECT_EQ(cursor_at(*tm->m), static_cast<unsigned>(c.prompt_row * 80 + 10));
        EXPECT_EQ(tm->console, console); // the prompt is the interpreter's, not the program's
    }
}

TEST(Dos, MachineRunsOnAtThePromptUntilAHookPowersItOff) {
    auto tm = make_test_machine();
    RunResult r = run_on(*tm, [] { dos_write_text("done\n"); });
    uint64_t frames = tm->m->vga.frames;
    uint32_t ticks = mem_read32(tm->m->memory, linear_address(BIOS_DATA_SEG, 0x6C));
    struct Stop {
        Time at;
    } stop{r.ended_at + PS_PER_SECOND};
    tm->hooks.ctx = &stop;
    tm->hooks.on_frame = [](void* ctx, Machine& m) {
        if (machine_now(m) >= static_cast<Stop*>(ctx)->at) throw PowerOff{0, "a key was pressed"};
    };
    PowerOff off = machine_run_dos(*tm->m, TIME_NEVER);
    EXPECT_EQ(off.reason, "a key was pressed");
    // one second of display frames and timer ticks went by at the prompt
    EXPECT_NEAR(static_cast<double>(tm->m->vga.frames - frames), 70.086, 1.0);
    uint32_t ticks_after = mem_read32(tm->m->memory, linear_address(BIOS_DATA_SEG, 0x6C));
    EXPECT_NEAR(static_cast<double>(ticks_after - ticks), 18.2, 1.0);
}

} // namespace
