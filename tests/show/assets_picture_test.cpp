// The picture loaders: palette into the DAC, PackBits into the video window, and the
// short, truncated and failing files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../support/bytes_expect.h"
#include "../support/test_machine.h"
#include "../support/vga_regs.h"
#include "assets/picture.h"
#include "pc/runtime.h"
#include "toolkit/draw.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t SCREEN_BEFORE = 0xEE; // the window before a load
constexpr uint8_t FILLER = 0x10;        // the pixels that complete a test image
constexpr uint8_t GARBAGE = 0x05;       // free memory: a literal run of 05h pixels

// A palette of valid components, unlike dac_before.
Bytes test_palette() {
    Bytes p(768);
    for (int i = 0; i < 768; i++) p[i] = static_cast<uint8_t>((i * 7 + 3) % 64);
    return p;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// PackBits runs for count pixels of value.
Bytes repeat_runs(int count, uint8_t value) {
    Bytes out;
    while (count > 0) {
        int n = count > 128 ? 128 : count;
        if (n == 1) {
            out.push_back(0x00);
        } else {
            out.push_back(static_cast<uint8_t>(1 - n));
        }
        out.push_back(value);
        count -= n;
    }
    return out;
}

Bytes literal(const Bytes& pixels) {
    Bytes out{static_cast<uint8_t>(pixels.size() - 1)};
    return out + pixels;
}

Bytes counting(int n, int from) {
    Bytes b(n);
    for (int i = 0; i < n; i++) b[i] = static_cast<uint8_t>(from + i);
    return b;
}

struct Loaded {
    int16_t result = 99;
    Bytes dac;    // 768 components read back through 3C7h/3C9h
    Bytes window; // the 65536 bytes at A000:0000
};

struct LoadSetup {
    MachineConfig config = test_config();
    bool garbage_in_free_memory = false; // free memory filled with GARBAGE first
};

// Runs loader on a machine whose data directory holds files, with the window filled
// with SCREEN_BEFORE and the DAC with dac_before, and returns what the load left.
Loaded load(const std::map<std::string, Bytes>& files, const std::function<int16_t()>& loader,
            const LoadSetup& setup = {}) {
    auto tm = make_test_machine(setup.config);
    tm->files = files;
    Loaded l;
    run_on(*tm, [&] {
        std::memset(screen(), SCREEN_BEFORE, 65536);
        dac_fill(dac_before);
        if (setup.garbage_in_free_memory) {
            uint16_t seg = dos_allocate(0x1000);
            ASSERT_NE(seg, 0);
            std::memset(far_pointer(seg, 0), GARBAGE, 65536);
            dos_free(seg);
        }
        l.result = loader();
        outportb(0x3C7, 0);
        for (int i = 0; i < 768; i++) l.dac.push_back(inportb(0x3C9));
        l.window.assign(screen(), screen() + 65536);
    });
    return l;
}

Bytes untouched_dac() {
    Bytes d(768);
    for (int i = 0; i < 768; i++) d[i] = dac_before(i);
    return d;
}

// The DAC after the first `entries` entries of palette were loaded.
Bytes dac_with(const Bytes& palette, int entries) {
    Bytes d = untouched_dac();
    for (int i = 0; i < entries * 3; i++) d[i] = palette[i];
    return d;
}

// The window with pixels from offset 0 on and SCREEN_BEFORE elsewhere.
Bytes window_with(const Bytes& pixels) {
    Bytes w(65536, SCREEN_BEFORE);
    std::copy(pixels.begin(), pixels.end(), w.begin());
    return w;
}

int16_t load_quillf() {
    return load_picture("QUILLF.001");
}

// --- PackBits -------------------------------------------------------------------------

struct RunCase {
    const char* name;
    Bytes runs;   // the first runs of the image
    Bytes pixels; // the pixels they stand for
};
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class AssetsPictureRuns : public testing::TestWithParam<RunCase> {};

// Each image is completed to exactly 64000 pixels and followed by runs that would write
// past the frame if they were read.
TEST_P(AssetsPictureRuns, UnpackIntoTheFrameAndIgnoreTrailingData) {
    const RunCase& c = GetParam();
    Bytes palette = test_palette();
    int rest = 64000 - static_cast<int>(c.pixels.size());
    Bytes file = palette + c.runs + repeat_runs(rest, FILLER) + Bytes{0x81, 0x99, 0x00, 0x98};
    Loaded l = load({{"QUILLF.001", file}}, load_quillf);
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.dac, palette);
    Bytes image = c.pixels + Bytes(rest, FILLER);
    expect_window(l.window, window_with(image));
}

INSTANTIATE_TEST_SUITE_P(
    , AssetsPictureRuns,
    testing::Values(
        // 80h takes no data byte: the 00h after it is the next control byte
        RunCase{"no_op_80h", {0x80, 0x00, 0x41}, {0x41}},
        RunCase{"no_ops_in_a_row", {0x80, 0x80, 0x80, 0xFF, 0x42}, {0x42, 0x42}},
        RunCase{"literal_00h", {0x00, 0x41}, {0x41}},
        RunCase{"literal_02h", {0x02, 0x01, 0x80, 0xFF}, {0x01, 0x80, 0xFF}},
        RunCase{"literal_7Fh", literal(counting(128, 0x20)), counting(128, 0x20)},
        RunCase{"repeat_FFh", {0xFF, 0x42}, {0x42, 0x42}},
        RunCase{"repeat_FFh_of_80h", {0xFF, 0x80, 0x00, 0x07}, {0x80, 0x80, 0x07}},
        RunCase{"repeat_81h", {0x81, 0x43}, Bytes(128, 0x43)},
        RunCase{"repeat_82h_then_literal",
                {0x82, 0x44, 0x01, 0x09, 0x0A},
                Bytes(127, 0x44) + Bytes{0x09, 0x0A}}),
    [](const testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

struct CrossingCase {
    const char* name;
    Bytes last_run; // starts at pixel 63990
    Bytes pixels;   // what it writes from 63990 on
};
void PrintTo(const CrossingCase& c, std::ostream* os) {
    *os << c.name;
}

class AssetsPictureLastRun : public testing::TestWithParam<CrossingCase> {};

// The run that reaches pixel 64000 is finished in the window beyond the frame; nothing
// after it is read.
TEST_P(AssetsPictureLastRun, IsFinishedPastTheFrame) {
    const CrossingCase& c = GetParam();
    Bytes file = test_palette() + repeat_runs(63990, FILLER) + c.last_run + Bytes{0x81, 0x99};
    Loaded l = load({{"QUILLF.001", file}}, load_quillf);
    EXPECT_EQ(l.result, 0);
    expect_window(l.window, window_with(Bytes(63990, FILLER) + c.pixels));
}

INSTANTIATE_TEST_SUITE_P(
    , AssetsPictureLastRun,
    testing::Values(CrossingCase{"repeat", {0x81, 0x77}, Bytes(128, 0x77)},
                    CrossingCase{"literal", literal(counting(128, 0x30)), counting(128, 0x30)},
                    CrossingCase{"ends_at_64000", {0xF7, 0x66}, Bytes(10, 0x66)}),
    [](const testing::TestParamInfo<CrossingCase>& i) { return std::string(i.param.name); });

// --- short and truncated files ----------------------------------------------------------

struct ShortCase {
    const char* name;
    Bytes file;
    int dac_entries; // palette entries that reach the DAC
    Bytes pixels;    // the pixels written from offset 0
};
void PrintTo(const ShortCase& c, std::ostream* os) {
    *os << c.name;
}

class AssetsPictureShort : public testing::TestWithParam<ShortCase> {};

// What the file holds is loaded; the rest of its block (filled with runs of GARBAGE
// before) is never read.
TEST_P(AssetsPictureShort, LoadsWhatIsThereAndReadsNoFurther) {
    const ShortCase& c = GetParam();
    LoadSetup setup;
    setup.garbage_in_free_memory = true;
    Loaded l = load({{"QUILLF.001", c.file}}, load_quillf, setup);
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.dac, dac_with(test_palette(), c.dac_entries));
    expect_window(l.window, window_with(c.pixels));
}

Bytes palette_part(int n) {
    Bytes p = test_palette();
    return Bytes(p.begin(), p.begin() + n);
}

INSTANTIATE_TEST_SUITE_P(
    , AssetsPictureShort,
    testing::Values(ShortCase{"empty", {}, 0, {}},
                    // 100 bytes: 33 whole entries, the 34th has only its red
                    ShortCase{"palette_cut", palette_part(100), 33, {}},
                    ShortCase{"palette_only", test_palette(), 256, {}},
                    ShortCase{
                        "literal_cut", test_palette() + Bytes{0x05, 0x01, 0x02}, 256, {0x01, 0x02}},
                    ShortCase{"repeat_without_its_value", test_palette() + Bytes{0x81}, 256, {}},
                    ShortCase{"image_ends_early", test_palette() + Bytes{0x81, 0x55, 0x80}, 256,
                              Bytes(128, 0x55)}),
    [](const testing::TestParamInfo<ShortCase>& i) { return std::string(i.param.name); });

// --- failures -------------------------------------------------------------------------

// An IFF file: a FORM header, then the chunks in the order given.
Bytes chunk(const char* id, const Bytes& data) {
    Bytes c(id, id + 4);
    uint32_t n = static_cast<uint32_t>(data.size());
    c.insert(c.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    return c + data;
}

Bytes iff(const Bytes& chunks) {
    return chunk("FORM", Bytes{'P', 'B', 'M', ' '} + chunks);
}

// 256 colours of 8 bits: entry e = (4e mod 256, 4e + 1, 4e + 3), or `entries` of them.
Bytes iff_colours(int entries = 256) {
    Bytes c;
    for (int e = 0; e < entries; e++) {
        c.insert(c.end(), {uint8_t(4 * e), uint8_t(4 * e + 1), uint8_t(4 * e + 3)});
    }
    return c;
}

// The DAC after iff_colours: each component divided by 4.
Bytes iff_dac(int entries = 256) {
    Bytes d = untouched_dac();
    Bytes c = iff_colours(entries);
    for (size_t i = 0; i < c.size(); i++) d[i] = static_cast<uint8_t>(c[i] / 4);
    return d;
}

Bytes full_image() {
    return repeat_runs(64000, FILLER);
}

struct FailureCase {
    const char* name;
    std::map<std::string, Bytes> files;
    int16_t (*loader)();
    unsigned free_memory_kb;
    bool palette_loaded; // the IFF palette was loaded before the failure
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class AssetsPictureFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(AssetsPictureFailure, ReturnsMinusOneAndLeavesTheScreen) {
    const FailureCase& c = GetParam();
    LoadSetup setup;
    setup.config.free_memory_kb = c.free_memory_kb;
    Loaded l = load(c.files, c.loader, setup);
    EXPECT_EQ(l.result, -1);
    EXPECT_EQ(l.dac, c.palette_loaded ? iff_dac() : untouched_dac());
    expect_window(l.window, window_with({}));
}

int16_t load_iff() {
    return load_iff_picture("PIC.IFF");
}
int16_t load_raw() {
    return load_raw_picture("PIC.RAW");
}

// A file of n bytes with marker at offset `at` only.
Bytes with_marker_at(size_t n, size_t at, const char* marker) {
    Bytes b(n, 0x00);
    std::memcpy(b.data() + at, marker, 4);
    return b;
}

const Bytes BIG_PICTURE = test_palette() + literal(counting(128, 0)) + Bytes(40000, 0x00);

INSTANTIATE_TEST_SUITE_P(
    , AssetsPictureFailure,
    testing::Values(
        FailureCase{"picture_missing", {}, load_quillf, 600, false},
        FailureCase{"iff_missing", {}, load_iff, 600, false},
        FailureCase{"raw_missing", {}, load_raw, 600, false},
        FailureCase{
            "picture_without_memory", {{"QUILLF.001", BIG_PICTURE}}, load_quillf, 32, false},
        FailureCase{"iff_without_memory",
                    {{"PIC.IFF", iff(chunk("CMAP", iff_colours()) + chunk("BODY", BIG_PICTURE))}},
                    load_iff,
                    32,
                    false},
        FailureCase{"iff_without_cmap",
                    {{"PIC.IFF", iff(chunk("BODY", full_image()))}},
                    load_iff,
                    600,
                    false},
        // markers are looked for from offset 1 to 64000 only
        FailureCase{"iff_cmap_at_offset_0",
                    {{"PIC.IFF", chunk("CMAP", iff_colours()) + chunk("BODY", full_image())}},
                    load_iff,
                    600,
                    false},
        FailureCase{
            "iff_cmap_past_64000",
            {{"PIC.IFF", with_marker_at(64010, 64001, "CMAP") + chunk("BODY", full_image())}},
            load_iff,
            600,
            false},
        // only the first three letters of the marker fit in the file
        FailureCase{"iff_marker_cut_by_the_end",
                    {{"PIC.IFF", Bytes(997, 0x00) + Bytes{'C', 'M', 'A'}}},
                    load_iff,
                    600,
                    false},
        FailureCase{"iff_without_body",
                    {{"PIC.IFF", iff(chunk("CMAP", iff_colours()))}},
                    load_iff,
                    600,
                    true}),
    [](const testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

// --- IFF ------------------------------------------------------------------------------

TEST(AssetsPictureIff, DividesTheColoursByFourAndUnpacksTheBody) {
    Bytes colours = iff_colours();
    // entry 0: 255 -> 63, 3 -> 0, 4 -> 1; entry 1: 0 -> 0, 128 -> 32, 7 -> 1
    Bytes first{255, 3, 4, 0, 128, 7};
    std::copy(first.begin(), first.end(), colours.begin());
    Bytes body = Bytes{0x02, 0x61, 0x62, 0x63} + repeat_runs(64000 - 3, FILLER);
    Bytes file = iff(chunk("BMHD", Bytes(20, 0x00)) + chunk("CMAP", colours) + chunk("BODY", body));
    Loaded l = load({{"PIC.IFF", file}}, load_iff);
    EXPECT_EQ(l.result, 0);
    Bytes dac = iff_dac();
    Bytes first_dac{63, 0, 1, 0, 32, 1};
    std::copy(first_dac.begin(), first_dac.end(), dac.begin());
    EXPECT_EQ(l.dac, dac);
    expect_window(l.window, window_with(Bytes{0x61, 0x62, 0x63} + Bytes(64000 - 3, FILLER)));
}

// Each marker is looked for from the start, so the chunks may come in either order; a
// colour map cut by the end of the file loads its whole entries.
TEST(AssetsPictureIff, FindsChunksInAnyOrderAndLoadsACutColourMap) {
    Bytes colours = iff_colours(10);
    colours.push_back(0x80); // an entry begun but not finished
    Bytes file = iff(chunk("BODY", full_image())) + Bytes{'C', 'M', 'A', 'P', 0, 0, 3, 0} + colours;
    LoadSetup setup;
    setup.garbage_in_free_memory = true;
    Loaded l = load({{"PIC.IFF", file}}, load_iff, setup);
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.dac, iff_dac(10));
    expect_window(l.window, window_with(Bytes(64000, FILLER)));
}

// --- raw ------------------------------------------------------------------------------

struct RawCase {
    const char* name;
    int pixel_count; // -1: the file ends inside the palette, after 300 bytes
};
void PrintTo(const RawCase& c, std::ostream* os) {
    *os << c.name;
}

class AssetsPictureRaw : public testing::TestWithParam<RawCase> {};

TEST_P(AssetsPictureRaw, LoadsPaletteAndPixelsAsFarAsTheFileGoes) {
    const RawCase& c = GetParam();
    Bytes palette = test_palette();
    Bytes pixels(c.pixel_count < 0 ? 0 : c.pixel_count);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint8_t>(i * 13 + i / 320);
    Bytes file = c.pixel_count < 0 ? palette_part(300) : palette + pixels;
    Loaded l = load({{"PIC.RAW", file}}, load_raw);
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.dac, dac_with(palette, c.pixel_count < 0 ? 100 : 256));
    expect_window(l.window, window_with(pixels));
}

INSTANTIATE_TEST_SUITE_P(, AssetsPictureRaw,
                         testing::Values(RawCase{"whole", 64000}, RawCase{"pixels_cut", 1000},
                                         RawCase{"palette_only", 0}, RawCase{"palette_cut", -1}),
                         [](const testing::TestParamInfo<RawCase>& i) {
                             return std::string(i.param.name);
                         });

} // namespace
