#include "harness.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "assets/font.h"
#include "assets/picture.h"
#include "music/module.h"
#include "music/orchestration.h"
#include "music/premix.h"
#include "pc/machine.h"
#include "pc/runtime.h"
#include "toolkit/draw.h"

namespace {

constexpr uint32_t IVT_BYTES = 0x400;
constexpr uint32_t BDA_END = 0x500;
constexpr uint32_t PROGRAM_DATA_BYTES = 0x4000;
constexpr uint32_t WINDOW_BYTES = 0x10000;
constexpr uint32_t SCREEN_LINEAR = static_cast<uint32_t>(SCREEN_SEG) << 4;
constexpr uint16_t PICTURE_RUN_OVERHANG = 127; // the last run may pass pixel 64000 by this
constexpr uint16_t FONT_READ_BYTES_SHOW = 18000;
constexpr uint8_t CANARY = 0xA5;

// One machine for the whole process: power-on resets it.
Machine& machine() {
    static std::unique_ptr<Machine> m = std::make_unique<Machine>();
    return *m;
}

// How the machine is set up for one run (see harness.h).
struct Setup {
    unsigned free_kb;
    bool open_fails = false;
    int short_read = 0;     // the read (1 = first) that comes short, 0 none
    int short_quarters = 0; // how much of it is given
};

Setup plain(unsigned free_kb) {
    return Setup{free_kb};
}

// The set-up from the input's first two bytes; data and size are moved past them.
Setup controlled(const uint8_t*& data, size_t& size, unsigned default_kb) {
    if (size < 2) {
        size = 0;
        return plain(default_kb);
    }
    Setup s;
    s.free_kb = data[0] * MAX_FREE_MEMORY_KB / 255u;
    s.open_fails = (data[1] & 0xC0) == 0xC0;
    s.short_read = data[1] & 0x0F;
    s.short_quarters = (data[1] >> 4) & 3;
    data += 2;
    size -= 2;
    return s;
}

std::vector<uint8_t> g_file; // the input, as the file g_name
std::string g_name;
Setup g_setup;
int g_reads = 0;              // reads of the file so far
std::function<void()> g_body; // the program
std::string g_problem;        // the first invariant that broke
int g_loaded = 0;             // loaders that returned 0

void run_body() {
    g_body();
}

// Reads of the input as the host's file, one of them short when the set-up says so.
size_t read_input(uint64_t offset, uint8_t* out, size_t n) {
    if (offset >= g_file.size()) return 0;
    size_t k = std::min<uint64_t>(n, g_file.size() - offset);
    if (++g_reads == g_setup.short_read) k = k * static_cast<size_t>(g_setup.short_quarters) / 4;
    std::memcpy(out, g_file.data() + offset, k);
    return k;
}

void power_on(const std::string& name, const uint8_t* data, size_t size, const Setup& setup) {
    g_file.assign(data, data + size);
    g_name = name;
    g_setup = setup;
    g_reads = 0;
    MachineConfig cfg;
    cfg.free_memory_kb = setup.free_kb;
    cfg.open_file = [](const std::string& n, HostFile& out) {
        if (n != g_name || g_setup.open_fails) return false;
        out.size = g_file.size();
        out.read = read_input;
        return true;
    };
    machine_power_on(machine(), cfg, HostHooks{});
    g_problem.clear();
    g_loaded = 0;
}

void fail(const std::string& what) {
    if (g_problem.empty()) g_problem = what;
}

uint8_t* linear(uint32_t a) {
    return machine().memory.bytes + a;
}

// What lies below the DOS arena and no loader may touch: the vector table, DOS, the
// program's PSP and code. Left out are the BIOS data area (the tick count moves on) and
// the program's data segment, whose start is the runtime's transfer buffer for DOS calls.
std::vector<uint8_t> outside_arena() {
    const Machine& m = machine();
    const uint8_t* b = m.memory.bytes;
    const uint32_t data = static_cast<uint32_t>(PROGRAM_DATA) << 4;
    const uint32_t arena = static_cast<uint32_t>(m.dos.arena) << 4; // with 620 KB free, inside
                                                                    // the data segment
    std::vector<uint8_t> s(b, b + IVT_BYTES);
    auto add = [&](uint32_t from, uint32_t to) {
        to = std::min(to, arena);
        if (to > from) s.insert(s.end(), b + from, b + to);
    };
    add(BDA_END, data);
    add(data + PROGRAM_DATA_BYTES, arena);
    return s;
}

bool open_files() {
    const Machine& m = machine();
    for (int h = 5; h < DOS_MAX_FILES; h++) {
        if (m.dos.files[h].open) return true;
    }
    return false;
}

// The chain whole, with exactly `owned` blocks in use and no file left open.
void check_dos_state(const char* loader, int owned) {
    McbChain c = mcb_chain(machine());
    if (!c.problem.empty()) fail(std::string(loader) + ": " + c.problem);
    if (c.owned_blocks != owned) {
        fail(std::string(loader) + ": " + std::to_string(c.owned_blocks) +
             " blocks in use, expected " + std::to_string(owned));
    }
    if (open_files()) fail(std::string(loader) + ": a file left open");
}

std::vector<uint8_t> dac() {
    const auto& d = machine().vga.dac;
    return std::vector<uint8_t>(&d[0][0], &d[0][0] + sizeof d);
}

void fill_canary(uint32_t from, uint32_t to) {
    for (uint32_t a = from; a < to; a++) *linear(a) = static_cast<uint8_t>(CANARY ^ (a * 7));
}

// The first address in [from, to) that no longer holds its canary, or 0.
uint32_t canary_broken(uint32_t from, uint32_t to) {
    for (uint32_t a = from; a < to; a++) {
        if (*linear(a) != static_cast<uint8_t>(CANARY ^ (a * 7))) return a;
    }
    return 0;
}

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%05Xh", v);
    return b;
}

// Runs body as the program; a run that does not end by itself or by DOS exit is a fault.
void run(std::function<void()> body) {
    g_body = std::move(body);
    RunResult r = machine_run(machine(), run_body);
    g_body = nullptr;
    if (!r.program_ended) fail("the program did not end: " + r.reason);
}

} // namespace

int fuzz_loaded_count() {
    return g_loaded;
}

McbChain mcb_chain(const Machine& m) {
    McbChain c{"", 0, 0};
    uint32_t seg = m.dos.arena;
    for (;;) {
        if (seg >= MEMORY_TOP) {
            c.problem = "the chain runs past the top of memory at " + hex(seg << 4);
            return c;
        }
        uint32_t a = seg << 4;
        uint8_t type = mem_read8(m.memory, a);
        uint16_t owner = mem_read16(m.memory, a + 1);
        uint16_t size = mem_read16(m.memory, a + 3);
        if (type != 'M' && type != 'Z') {
            c.problem = "no memory control block at " + hex(a);
            return c;
        }
        c.blocks++;
        if (owner != 0) c.owned_blocks++;
        uint32_t next = seg + 1 + size;
        if (type == 'Z') {
            if (next != MEMORY_TOP) c.problem = "the last block ends at " + hex(next << 4);
            return c;
        }
        seg = next;
    }
}

// --- pictures ------------------------------------------------------------------------

namespace {

std::string pictures(const uint8_t* data, size_t size, const Setup& setup) {
    power_on("quillf.001", data, size, setup);
    run([] {
        const std::vector<uint8_t> outside = outside_arena();
        struct Loader {
            const char* name;
            int16_t (*load)(const char*);
            uint32_t may_write; // bytes of the window from offset 0 it may write
        };
        const Loader loaders[] = {
            {"load_picture", load_picture, PICTURE_PIXELS + PICTURE_RUN_OVERHANG},
            {"load_iff_picture", load_iff_picture, PICTURE_PIXELS + PICTURE_RUN_OVERHANG},
            {"load_raw_picture", load_raw_picture, PICTURE_PIXELS},
        };
        for (const Loader& l : loaders) {
            fill_canary(SCREEN_LINEAR, SCREEN_LINEAR + WINDOW_BYTES);
            const std::vector<uint8_t> dac_before = dac();
            int16_t r = l.load("quillf.001");
            if (r == 0) g_loaded++;
            std::string name = l.name;
            if (r != 0 && r != -1) fail(name + " returned " + std::to_string(r));
            if (r == 0 && g_setup.open_fails) fail(name + " loaded a file that does not open");
            check_dos_state(l.name, 0);
            if (uint32_t a =
                    canary_broken(SCREEN_LINEAR + l.may_write, SCREEN_LINEAR + WINDOW_BYTES))
                fail(name + " wrote the window at " + hex(a));
            if (r == -1) {
                if (canary_broken(SCREEN_LINEAR, SCREEN_LINEAR + WINDOW_BYTES))
                    fail(name + " failed but changed the screen");
                // a missing "BODY" of an IFF file leaves its colour map loaded
                if (dac() != dac_before && l.load != load_iff_picture)
                    fail(name + " failed but changed the DAC");
            }
            if (outside_arena() != outside) fail(name + " changed memory outside the DOS arena");
        }
    });
    return g_problem;
}

} // namespace

std::string fuzz_pictures(const uint8_t* data, size_t size) {
    return pictures(data, size, plain(600));
}

std::string fuzz_pictures_controlled(const uint8_t* data, size_t size) {
    const Setup s = controlled(data, size, 600);
    return pictures(data, size, s);
}

// --- fonts ---------------------------------------------------------------------------

namespace {

std::string fonts(const uint8_t* data, size_t size, const Setup& setup) {
    power_on("quillf.002", data, size, setup);
    run([] {
        // The Font block and the scroll font's read block as the show sizes them, each
        // with a guard paragraph on either side; the loaders get the middle.
        const uint16_t font_paras =
            static_cast<uint16_t>((font_image_size(FONT_MAX_EDGE) + 15u) / 16u);
        const uint16_t read_paras = FONT_READ_BYTES_SHOW / 16;
        const uint16_t font_seg = dos_allocate(static_cast<uint16_t>(font_paras + 2));
        const uint16_t read_seg = dos_allocate(static_cast<uint16_t>(read_paras + 2));
        if (!font_seg || !read_seg) return; // too little memory for the harness's own blocks
        const FarPtr font{static_cast<uint16_t>(font_seg + 1), 0};
        const uint32_t font_at = linear_address(font);
        const uint32_t font_block_end = static_cast<uint32_t>(font_seg + font_paras + 2) << 4;
        const uint32_t read_at = static_cast<uint32_t>(read_seg + 1) << 4;
        const uint32_t read_block_end = static_cast<uint32_t>(read_seg + read_paras + 2) << 4;
        font_read_buffer = FarPtr{static_cast<uint16_t>(read_seg + 1), 0};
        font_read_buffer_size = FONT_READ_BYTES_SHOW;
        fill_canary(font_seg << 4, font_block_end);
        fill_canary(read_seg << 4, read_block_end);
        const std::vector<uint8_t> outside = outside_arena();

        struct Loader {
            const char* name;
            int16_t (*load)(const char*, FarPtr);
        };
        const Loader loaders[] = {
            {"load_font_shared", load_font_shared},
            {"load_font", load_font},
            {"load_font_text", load_font_text},
        };
        for (const Loader& l : loaders) {
            const std::string name = l.name;
            const std::vector<uint8_t> font_before(linear(font_at), linear(font_block_end));
            const std::vector<uint8_t> dac_before = dac();
            uint16_t offsets_before[FONT_GLYPHS];
            std::memcpy(offsets_before, glyph_offset, sizeof glyph_offset);
            int16_t r = l.load("quillf.002", font);
            if (r == 0) g_loaded++;
            if (r != 0 && r != -1) fail(name + " returned " + std::to_string(r));
            if (r == 0 && g_setup.open_fails) fail(name + " loaded a file that does not open");
            check_dos_state(l.name, 2);
            if (uint32_t a = canary_broken(font_seg << 4, font_at))
                fail(name + " wrote before the Font at " + hex(a));
            if (uint32_t a = canary_broken(read_seg << 4, read_at))
                fail(name + " wrote before the read block at " + hex(a));
            if (uint32_t a = canary_broken(read_at + FONT_READ_BYTES_SHOW, read_block_end))
                fail(name + " wrote past font_read_buffer_size at " + hex(a));
            const std::vector<uint8_t> after = dac();
            if (!std::equal(after.begin(), after.begin() + 240 * 3, dac_before.begin()))
                fail(name + " changed DAC entries below 240");
            if (r == -1) {
                if (!std::equal(font_before.begin(), font_before.end(), linear(font_at)))
                    fail(name + " failed but changed the Font");
                if (after != dac_before) fail(name + " failed but changed the DAC");
                if (std::memcmp(offsets_before, glyph_offset, sizeof glyph_offset) != 0)
                    fail(name + " failed but changed glyph_offset");
            } else {
                const uint8_t n = *linear(font_at);
                if (n < 1 || n > FONT_MAX_EDGE)
                    fail(name + " loaded an edge of " + std::to_string(n));
                for (int g = 0; g < FONT_GLYPHS; g++) {
                    if (glyph_offset[g] != g * n * n + 1)
                        fail(name + ": glyph_offset does not match the edge");
                }
                // the pixels end at n x n x 55; the bytes after them keep their values
                const uint32_t end = font_at + 1u + static_cast<uint32_t>(n) * n * FONT_GLYPHS;
                if (!std::equal(linear(end), linear(font_block_end),
                                font_before.begin() + (end - font_at)))
                    fail(name + " wrote past the pixels of its edge");
                for (uint32_t a = font_at + 1; a < end; a++) {
                    // the font file stores colours 0 to 15 as F0h to FFh; the text variant
                    // stores its values as they stand
                    if (l.load != load_font_text && *linear(a) < TRANSPARENT_COLOR &&
                        *linear(a) != font_before[a - font_at]) {
                        fail(name + " wrote a pixel below F0h");
                        break;
                    }
                }
            }
            if (outside_arena() != outside) fail(name + " changed memory outside the DOS arena");
        }
    });
    return g_problem;
}

} // namespace

std::string fuzz_fonts(const uint8_t* data, size_t size) {
    return fonts(data, size, plain(600));
}

std::string fuzz_fonts_controlled(const uint8_t* data, size_t size) {
    const Setup s = controlled(data, size, 600);
    return fonts(data, size, s);
}

// --- the module ----------------------------------------------------------------------

namespace {

// The block of the memory control block one paragraph before seg, in bytes.
uint32_t block_bytes(uint16_t seg) {
    return static_cast<uint32_t>(
               mem_read16(machine().memory, (static_cast<uint32_t>(seg) - 1) << 4 | 3))
           << 4;
}

// What the pre-mixer relies on once the module is read and converted.
void check_loaded_module() {
    if (pattern_count == 0 || pattern_count > MAX_PATTERNS) {
        fail("pattern_count " + std::to_string(pattern_count));
        return;
    }
    if (song_length > ORDER_ENTRIES) fail("song_length " + std::to_string(song_length));
    for (uint8_t p : order_table) {
        if (p >= pattern_count) fail("an order entry beyond pattern_count");
    }
    const uint32_t block_start = static_cast<uint32_t>(premix_block) << 4;
    const uint32_t block_end = block_start + block_bytes(premix_block);
    for (int k = 0; k < pattern_count; k++) {
        const uint32_t w = static_cast<uint32_t>(premix_seg[k]) << 4;
        if ((w & 0xFFFF) != 0) fail("window " + std::to_string(k) + " is not on a 64 KB boundary");
        if (w < block_start || w + WINDOW_BYTES > block_end)
            fail("window " + std::to_string(k) + " lies outside the pre-mix block");
        if (block_bytes(pattern_data[k].seg) < PATTERN_BYTES) fail("a pattern block is short");
        const auto* cells = reinterpret_cast<const PatternCell*>(far_pointer(pattern_data[k]));
        for (int c = 0; c < PATTERN_ROWS * PATTERN_CHANNELS; c++) {
            if (cells[c].sample > SAMPLE_COUNT || cells[c].note > 36) {
                fail("a converted cell out of range in pattern " + std::to_string(k));
                break;
            }
        }
    }
    for (int i = 0; i < SAMPLE_COUNT; i++) {
        if (sample_length[i] == 0) continue;
        const std::string s = "sample " + std::to_string(i + 1);
        if (sample_data[i].seg == 0) {
            fail(s + " has a length but no data");
            continue;
        }
        if (sample_length[i] > block_bytes(sample_data[i].seg)) fail(s + " plays past its block");
        if (sample_loops[i] && sample_repeat_start[i] >= sample_length[i])
            fail(s + " loops from past its end");
        if (sample_volume[i] > 64) fail(s + " has volume " + std::to_string(sample_volume[i]));
    }
}

std::string module(const uint8_t* data, size_t size, const Setup& setup) {
    power_on("quillf.000", data, size, setup);
    uint8_t ivt[IVT_BYTES];
    std::memcpy(ivt, machine().memory.bytes, IVT_BYTES);
    bool loaded = false;
    run([&loaded] {
        reset_music_data();
        read_module_header();
        reserve_premix_windows();
        read_module_body();
        check_loaded_module();
        if (!g_problem.empty()) return; // the pre-mixer would run on what is broken
        for (int k = 0; k < pattern_count; k++) {
            premix_pattern(static_cast<uint16_t>(k));
            dos_free(pattern_data[k].seg);
            pattern_data[k] = FarPtr{0, 0};
            const McbChain c = mcb_chain(machine());
            if (!c.problem.empty()) fail("after pattern " + std::to_string(k) + ": " + c.problem);
        }
        free_samples();
        const McbChain c = mcb_chain(machine());
        if (!c.problem.empty()) fail("after freeing the samples: " + c.problem);
        // only the pre-mix block stays; the header, patterns and samples are given back
        if (c.owned_blocks != 1)
            fail(std::to_string(c.owned_blocks) + " blocks left after loading");
        loaded = true;
        g_loaded = 1;
    });
    const std::string& console = machine().dos.console;
    if (loaded && g_setup.open_fails) fail("loaded a module that does not open");
    if (!loaded && g_problem.empty()) {
        bool refused = false;
        const char* missing = g_setup.open_fails ? "Missing file!\n" : "";
        for (const char* end : {"Out of memory!\n", "Bad module!\n", missing}) {
            if (!*end) continue;
            const size_t n = std::strlen(end);
            if (console.size() >= n && console.compare(console.size() - n, n, end) == 0)
                refused = true;
        }
        if (!refused) fail("the loader ended without its message: \"" + console + "\"");
        const McbChain c = mcb_chain(machine());
        if (!c.problem.empty()) fail("at the refusal: " + c.problem);
    }
    if (std::memcmp(ivt, machine().memory.bytes, IVT_BYTES) != 0)
        fail("the loader changed a vector");
    return g_problem;
}

} // namespace

std::string fuzz_module(const uint8_t* data, size_t size) {
    return module(data, size, plain(MAX_FREE_MEMORY_KB));
}

std::string fuzz_module_controlled(const uint8_t* data, size_t size) {
    const Setup s = controlled(data, size, MAX_FREE_MEMORY_KB);
    return module(data, size, s);
}
