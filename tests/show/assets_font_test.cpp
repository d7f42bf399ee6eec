// The font loaders: the Font image, glyph_offset and DAC entries 240 to 255, from the
// binary files and the text-header variant, with their rejected and short files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../support/test_machine.h"
#include "../support/vga_regs.h"
#include "assets/font.h"
#include "pc/runtime.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t FONT_BLOCK_BYTES = 56322; // font_image_size(32)
constexpr uint8_t FONT_BEFORE = 0xAB;        // the Font block before a load
constexpr uint8_t GARBAGE = 0xFF;            // free memory: runs of 15 pixels of FFh
constexpr uint16_t OFFSETS_BEFORE = 0x1234;
constexpr uint16_t READ_BUFFER_BYTES = 18000;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// 48 valid components, unlike dac_before.
Bytes font_palette() {
    Bytes p(48);
    for (int i = 0; i < 48; i++) p[i] = static_cast<uint8_t>(63 - i);
    return p;
}

// A pixel pattern of font colours: runs of varied lengths across rows and glyphs.
Bytes font_pixels(int n) {
    Bytes p(static_cast<size_t>(n * n * 55));
    for (size_t i = 0; i < p.size(); i++) p[i] = static_cast<uint8_t>(0xF0 + (i / 7 + i / 61) % 16);
    return p;
}

// The runs of a binary font file for pixels (values F0h to FFh), 15 at most per run.
Bytes nibble_runs(const Bytes& pixels) {
    Bytes out;
    size_t i = 0;
    while (i < pixels.size()) {
        size_t n = 1;
        while (i + n < pixels.size() && pixels[i + n] == pixels[i] && n < 15) n++;
        out.push_back(static_cast<uint8_t>(n << 4 | (pixels[i] & 0x0F)));
        i += n;
    }
    return out;
}

Bytes palette_part(int n) {
    Bytes p = font_palette();
    return Bytes(p.begin(), p.begin() + n);
}

Bytes font_file(int n, const Bytes& runs) {
    return Bytes{static_cast<uint8_t>(n)} + font_palette() + runs;
}

struct Loaded {
    int16_t result = 99;
    Bytes font; // the FONT_BLOCK_BYTES of the Font block
    Bytes dac;  // DAC entries 240 to 255, read back through 3C7h/3C9h
    std::vector<uint16_t> offsets;
    std::vector<IoRecord> io;
};

struct LoadSetup {
    bool garbage_in_free_memory = false; // free memory filled with GARBAGE first
    uint16_t read_buffer_size = READ_BUFFER_BYTES;
    bool record_io = false;
};

// Runs loader(path, font) with the file "FONT.DAT" in the data directory, a Font block
// of FONT_BEFORE, the DAC at dac_before and glyph_offset at OFFSETS_BEFORE, and
// font_read_buffer in a block of its own followed by a guard of GARBAGE.
Loaded load(const Bytes& file, int16_t (*loader)(const char*, FarPtr),
            const LoadSetup& setup = {}) {
    auto tm = make_test_machine();
    tm->files["FONT.DAT"] = file;
    Loaded l;
    run_on(*tm, [&] {
        uint16_t font = dos_allocate(FONT_BLOCK_BYTES / 16 + 1);
        uint16_t buffer = dos_allocate(0x1000);
        ASSERT_NE(font, 0);
        ASSERT_NE(buffer, 0);
        std::memset(far_pointer(font, 0), FONT_BEFORE, FONT_BLOCK_BYTES);
        std::memset(far_pointer(buffer, 0), GARBAGE, 65536);
        font_read_buffer = FarPtr{buffer, 0};
        font_read_buffer_size = setup.read_buffer_size;
        for (uint16_t& o : glyph_offset) o = OFFSETS_BEFORE;
        dac_fill(dac_before);
        if (setup.garbage_in_free_memory) {
            uint16_t seg = dos_allocate(0x1000);
            ASSERT_NE(seg, 0);
            std::memset(far_pointer(seg, 0), GARBAGE, 65536);
            dos_free(seg);
        }
        tm->record_io = setup.record_io;
        l.result = loader("FONT.DAT", FarPtr{font, 0});
        tm->record_io = false;
        // the guard after the read buffer's size is still as it was
        for (uint32_t i = setup.read_buffer_size; i < 65536; i++) {
            if (far_byte(buffer, static_cast<uint16_t>(i)) != GARBAGE) {
                ADD_FAILURE() << "read buffer written at " << i;
                break;
            }
        }
        l.font.assign(far_pointer(font, 0), far_pointer(font, 0) + FONT_BLOCK_BYTES);
        outportb(0x3C7, 240);
        for (int i = 0; i < 48; i++) l.dac.push_back(inportb(0x3C9));
        l.offsets.assign(glyph_offset, glyph_offset + FONT_GLYPHS);
    });
    l.io = tm->io;
    return l;
}

Bytes untouched_font() {
    return Bytes(FONT_BLOCK_BYTES, FONT_BEFORE);
}

// DAC entries 240 to 255 with the first `components` of the font palette loaded.
Bytes dac_with(const Bytes& palette, int components) {
    Bytes d(48);
    for (int i = 0; i < 48; i++) d[i] = i < components ? palette[i] : dac_before(720 + i);
    return d;
}

Bytes untouched_dac() {
    return dac_with({}, 0);
}

// The Font block with edge n and pixels from position 1 on.
Bytes font_with(int n, const Bytes& pixels) {
    Bytes f = untouched_font();
    f[0] = static_cast<uint8_t>(n);
    std::copy(pixels.begin(), pixels.end(), f.begin() + 1);
    return f;
}

std::vector<uint16_t> offsets_for(int n) {
    std::vector<uint16_t> o;
    for (int g = 0; g < FONT_GLYPHS; g++) o.push_back(static_cast<uint16_t>(g * n * n + 1));
    return o;
}

void expect_font(const Bytes& got, const Bytes& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        if (got[i] != want[i]) {
            ADD_FAILURE() << "Font byte " << i << ": got " << int(got[i]) << ", want "
                          << int(want[i]);
            return;
        }
    }
}

struct Loader {
    const char* name;
    int16_t (*load)(const char*, FarPtr);
};
void PrintTo(const Loader& l, std::ostream* os) {
    *os << l.name;
}
std::string loader_name(const testing::TestParamInfo<Loader>& i) {
    return i.param.name;
}

const Loader BINARY_LOADERS[] = {{"load_font_shared", load_font_shared}, {"load_font", load_font}};

// --- the binary loaders ---------------------------------------------------------------

class AssetsFontBinary : public testing::TestWithParam<Loader> {};

// An 8 x 8 font in the 32 x 32 block: 3520 pixels from position 1, the rest kept.
TEST_P(AssetsFontBinary, LoadsASmallFontIntoTheLargeBlock) {
    Bytes pixels = font_pixels(8);
    Loaded l = load(font_file(8, nibble_runs(pixels)), GetParam().load);
    EXPECT_EQ(l.result, 0);
    expect_font(l.font, font_with(8, pixels));
    EXPECT_EQ(l.offsets, offsets_for(8));
    EXPECT_EQ(l.offsets[1], 65);
    EXPECT_EQ(l.dac, font_palette());
}

// N = 32 fills the block up to its spare byte.
TEST_P(AssetsFontBinary, LoadsAFullSizeFont) {
    Bytes pixels = font_pixels(32);
    Bytes file = font_file(32, nibble_runs(pixels));
    ASSERT_LE(file.size(), READ_BUFFER_BYTES);
    Loaded l = load(file, GetParam().load);
    EXPECT_EQ(l.result, 0);
    expect_font(l.font, font_with(32, pixels));
    EXPECT_EQ(l.font[FONT_BLOCK_BYTES - 1], FONT_BEFORE);
    EXPECT_EQ(l.offsets[54], 54 * 1024 + 1);
    EXPECT_EQ(l.dac, font_palette());
}

// Edges taken as signed bytes outside 1 to 32, and a file without even its edge byte.
TEST_P(AssetsFontBinary, RejectsABadEdgeAndChangesNothing) {
    for (Bytes file : {font_file(0, {0x11}), font_file(33, {0x11}), font_file(0x80, {0x11}),
                       font_file(0xFF, {0x11}), Bytes{}}) {
        SCOPED_TRACE(file.empty() ? -1 : file[0]);
        Loaded l = load(file, GetParam().load);
        EXPECT_EQ(l.result, -1);
        expect_font(l.font, untouched_font());
        EXPECT_EQ(l.dac, untouched_dac());
        EXPECT_EQ(l.offsets, std::vector<uint16_t>(FONT_GLYPHS, OFFSETS_BEFORE));
    }
}

TEST_P(AssetsFontBinary, AMissingFileChangesNothing) {
    auto tm = make_test_machine();
    int16_t result = 0;
    run_on(*tm, [&] {
        uint16_t font = dos_allocate(FONT_BLOCK_BYTES / 16 + 1);
        result = GetParam().load("NONE.DAT", FarPtr{font, 0});
    });
    EXPECT_EQ(result, -1);
}

struct RunCase {
    const char* name;
    Bytes runs;
    Bytes pixels; // what they write from position 1 on
};

// The run byte's nibbles, and a run that crosses the end of a 1 x 1 font (55 pixels):
// cut there, and the runs after it ignored.
TEST_P(AssetsFontBinary, UnpacksNibbleRuns) {
    const RunCase cases[] = {
        {"00h_writes_nothing", {0x00, 0x21}, {0xF1, 0xF1}},
        {"F3h_writes_15_of_F3h", {0xF3, 0x21}, Bytes(15, 0xF3) + Bytes{0xF1, 0xF1}},
        {"1Fh_writes_one_FFh", {0x1F, 0x21}, {0xFF, 0xF1, 0xF1}},
        {"10h_writes_one_F0h", {0x10, 0x21}, {0xF0, 0xF1, 0xF1}},
        {"cut_at_the_end", {0xF2, 0xF2, 0xF2, 0xF5, 0xF7}, Bytes(45, 0xF2) + Bytes(10, 0xF5)},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = load(font_file(1, c.runs), GetParam().load);
        EXPECT_EQ(l.result, 0);
        expect_font(l.font, font_with(1, c.pixels));
        EXPECT_EQ(l.offsets, offsets_for(1));
    }
}

// A file that ends inside its palette or its pixels loads that much; the bytes after
// it in its buffer (GARBAGE, 15 pixels of FFh per byte) are never read.
TEST_P(AssetsFontBinary, LoadsAShortFileAndReadsNoFurther) {
    LoadSetup setup;
    setup.garbage_in_free_memory = true;
    struct {
        const char* name;
        Bytes file;
        int components;
        Bytes pixels;
    } cases[] = {
        {"edge_only", {8}, 0, {}},
        // 20 components: six whole colours, the seventh never completed
        {"palette_cut", Bytes{8} + palette_part(20), 18, {}},
        {"pixels_cut", font_file(8, {0x32, 0x51}), 48, Bytes(3, 0xF2) + Bytes(5, 0xF1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = load(c.file, GetParam().load, setup);
        EXPECT_EQ(l.result, 0);
        expect_font(l.font, font_with(8, c.pixels));
        EXPECT_EQ(l.dac, dac_with(font_palette(), c.components));
        EXPECT_EQ(l.offsets, offsets_for(8));
    }
}

INSTANTIATE_TEST_SUITE_P(, AssetsFontBinary, testing::ValuesIn(BINARY_LOADERS), loader_name);

// --- what sets the two binary loaders apart -------------------------------------------

// The colours go in right after a vertical retrace has ended with load_font_shared, at
// once with load_font.
TEST(AssetsFont, OnlyTheSharedLoaderWaitsForARetraceBeforeTheColours) {
    for (const Loader& loader : BINARY_LOADERS) {
        SCOPED_TRACE(loader.name);
        LoadSetup setup;
        setup.record_io = true;
        Loaded l = load(font_file(4, nibble_runs(font_pixels(4))), loader.load, setup);
        ASSERT_EQ(l.result, 0);
        bool in_retrace = false, retrace_ended = false;
        bool waits = loader.load == load_font_shared;
        for (const IoRecord& r : l.io) {
            if (!r.write && r.port == 0x3DA) {
                if (r.value & 0x08) in_retrace = true;
                if (in_retrace && !(r.value & 0x08)) retrace_ended = true;
            }
            if (r.write && r.port == 0x3C8) {
                EXPECT_EQ(r.value, 0xF0);
                EXPECT_EQ(retrace_ended, waits);
                break;
            }
        }
        EXPECT_EQ(in_retrace, waits);
    }
}

// A file larger than the read buffer is read only as far as the buffer goes (the guard
// after it is checked by load) and decoded from what was read.
TEST(AssetsFont, TheSharedLoaderReadsNoMoreThanItsBuffer) {
    LoadSetup setup;
    setup.read_buffer_size = 100; // the edge, the palette and 51 runs
    Bytes runs(1000, 0x23);
    Loaded l = load(font_file(8, runs), load_font_shared, setup);
    EXPECT_EQ(l.result, 0);
    expect_font(l.font, font_with(8, Bytes(51 * 2, 0xF3)));
    EXPECT_EQ(l.dac, font_palette());
}

TEST(AssetsFont, LoadFontFailsWithoutMemory) {
    MachineConfig config = test_config();
    config.free_memory_kb = 60; // the Font block fits, the file's block does not
    auto tm = make_test_machine(config);
    tm->files["FONT.DAT"] = font_file(8, Bytes(8000, 0x00));
    int16_t result = 0;
    Bytes font;
    run_on(*tm, [&] {
        uint16_t seg = dos_allocate(FONT_BLOCK_BYTES / 16 + 1);
        ASSERT_NE(seg, 0);
        std::memset(far_pointer(seg, 0), FONT_BEFORE, FONT_BLOCK_BYTES);
        result = load_font("FONT.DAT", FarPtr{seg, 0});
        font.assign(far_pointer(seg, 0), far_pointer(seg, 0) + FONT_BLOCK_BYTES);
    });
    EXPECT_EQ(result, -1);
    expect_font(font, untouched_font());
}

struct SizeCase {
    uint16_t n, size;
};

TEST(AssetsFont, ImageSizeIsSixteenBit) {
    for (SizeCase c : {SizeCase{1, 57}, SizeCase{8, 3522}, SizeCase{32, 56322},
                       // 35 x 35 x 55 + 2 = 67377, and larger edges wrap too
                       SizeCase{35, 67377 - 65536}, SizeCase{0xFFFF, 57}}) {
        EXPECT_EQ(font_image_size(c.n), c.size) << c.n;
    }
}

// --- the text-header variant ----------------------------------------------------------

Bytes text(const char* s) {
    return Bytes(s, s + std::strlen(s));
}

// Pairs (count, value) for pixels, 255 at most per pair.
Bytes pair_runs(const Bytes& pixels) {
    Bytes out;
    size_t i = 0;
    while (i < pixels.size()) {
        size_t n = 1;
        while (i + n < pixels.size() && pixels[i + n] == pixels[i] && n < 255) n++;
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(pixels[i]);
        i += n;
    }
    return out;
}

TEST(AssetsFontText, LoadsPairsOfCountAndValue) {
    struct {
        const char* name;
        Bytes header;
        int n;
    } headers[] = {{"plain", text("4"), 4},
                   {"space_and_sign", text(" \t+4"), 4},
                   {"two_digits", text("12"), 12}};
    for (const auto& h : headers) {
        SCOPED_TRACE(h.name);
        // values stored as they stand; many pairs of count 1 take the stream past one buffer
        Bytes pixels(static_cast<size_t>(h.n * h.n * 55));
        for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint8_t>(i % 5 * 50);
        Loaded l = load(h.header + font_palette() + pair_runs(pixels), load_font_text);
        EXPECT_EQ(l.result, 0);
        expect_font(l.font, font_with(h.n, pixels));
        EXPECT_EQ(l.dac, font_palette());
        EXPECT_EQ(l.offsets, offsets_for(h.n));
    }
}

TEST(AssetsFontText, CountsRunsAsMeant) {
    struct {
        const char* name;
        const char* header;
        Bytes pairs;
        Bytes pixels;
    } cases[] = {
        {"count_0_writes_nothing", "1", {0, 9, 2, 7}, {7, 7}},
        {"count_255", "3", {255, 3, 1, 4}, Bytes(255, 3) + Bytes{4}},
        // 55 pixels for a 1 x 1 font: the last run is cut, the pairs after it unread
        {"cut_at_the_end", "1", {50, 1, 10, 2, 9, 9}, Bytes(50, 1) + Bytes(5, 2)},
        {"file_ends_inside_a_pair", "1", {3, 4, 5}, Bytes(3, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = load(text(c.header) + font_palette() + c.pairs, load_font_text);
        EXPECT_EQ(l.result, 0);
        expect_font(l.font, font_with(c.header[0] - '0', c.pixels));
    }
}

// The number ends at the first byte that is not a digit: a newline after it is the first
// colour component, and a first component of 30h to 39h is read as a further digit.
TEST(AssetsFontText, TheHeaderNumberTakesEveryDigitThatFollows) {
    Bytes palette = font_palette();

    Loaded newline = load(text("8\n") + palette + Bytes{2, 0xF5}, load_font_text);
    EXPECT_EQ(newline.result, 0);
    Bytes dac = Bytes{0x0A} + Bytes(palette.begin(), palette.end() - 1);
    EXPECT_EQ(newline.dac, dac);
    // the pairs begin one byte early: the last palette byte is a count, and the pair
    // (F5h, end of file) is never completed
    expect_font(newline.font, font_with(8, Bytes(palette.back(), 2)));

    Bytes digit_first = Bytes{0x32} + Bytes(palette.begin() + 1, palette.end());
    Loaded twelve = load(text("1") + digit_first + Bytes{1, 0x77}, load_font_text);
    EXPECT_EQ(twelve.result, 0);
    EXPECT_EQ(twelve.font[0], 12);
    EXPECT_EQ(twelve.offsets, offsets_for(12));

    Loaded eighty_five = load(text("8") + Bytes{0x35} + palette, load_font_text);
    EXPECT_EQ(eighty_five.result, -1);
    EXPECT_EQ(eighty_five.dac, untouched_dac());
}

TEST(AssetsFontText, RejectsAHeaderWithoutAnEdgeAndChangesNothing) {
    for (const char* header : {"0", "33", "128", "-8", "x8", "+", "", "99999999999"}) {
        SCOPED_TRACE(header);
        Loaded l = load(text(header) + font_palette() + Bytes{1, 0xF1}, load_font_text);
        EXPECT_EQ(l.result, -1);
        expect_font(l.font, untouched_font());
        EXPECT_EQ(l.dac, untouched_dac());
        EXPECT_EQ(l.offsets, std::vector<uint16_t>(FONT_GLYPHS, OFFSETS_BEFORE));
    }
}

TEST(AssetsFontText, AShortFileLoadsWhatIsThere) {
    Bytes palette = font_palette();
    Loaded l = load(text("2") + Bytes(palette.begin(), palette.begin() + 10), load_font_text);
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.dac, dac_with(palette, 9)); // three whole colours
    expect_font(l.font, font_with(2, {}));
}

} // namespace
