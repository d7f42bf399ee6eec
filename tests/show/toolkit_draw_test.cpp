// The drawing primitives on the 64 KB video window, and the trigonometric tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "../support/test_machine.h"
#include "toolkit/draw.h"
#include "toolkit/tables.h"

namespace {

// Each drawing primitive runs on a test machine whose video window holds known bytes, and almost
// every test compares all 65536 of them, so a stray write fails as surely as a missing one.
// after() fills the window, runs the call and returns a copy; inked() reduces that copy to the
// offsets that changed, and offset() says where a pixel should land. The sine and cosine tests use
// no machine: they call the lookups and read the tables directly.
constexpr uint8_t BACKGROUND = 0x11;
// Must differ from BACKGROUND, because inked() recognises a written pixel by its changed value.
constexpr uint8_t INK = 0xC7;

using Window = std::vector<uint8_t>; // the 65536 bytes at A000:0000

// Runs body with the window filled by fill (BACKGROUND when none) and returns the window
// as body left it.
Window after(const std::function<void()>& body, const std::function<uint8_t(int)>& fill = {}) {
    auto tm = make_test_machine();
    // The bytes are copied out during the run, so the result outlives the machine, which is
    // destroyed on return.
    Window w(65536);
    run_on(*tm, [&] {
        uint8_t* s = screen();
        // An empty std::function tests false; calling it would throw, so the default has to be
        // checked first.
        for (int o = 0; o < 65536; o++) s[o] = fill ? fill(o) : BACKGROUND;
        body();
        std::memcpy(w.data(), s, w.size());
    });
    return w;
}

int offset(int x, int y) {
    // The cast wraps like a 16-bit offset: (100, 204) is 65380, but (100, 205) is 65700 - 65536 =
    // 164, which lies in row 0.
    return static_cast<uint16_t>(y * 320 + x);
}

// The offsets that differ from the background.
std::set<int> inked(const Window& w) {
    // A set cannot show that a pixel was written twice, only that it was written.
    std::set<int> s;
    for (int o = 0; o < 65536; o++) {
        if (w[o] != BACKGROUND) {
            EXPECT_EQ(w[o], INK) << "offset " << o;
            s.insert(o);
        }
    }
    return s;
}

// --- put_pixel ------------------------------------------------------------------------

struct PixelCase {
    int16_t x, y;
    int16_t result;
};
// GoogleTest finds this overload through the type's namespace and uses it to show the parameter in
// failure messages.
void PrintTo(const PixelCase& c, std::ostream* os) {
    *os << "(" << c.x << ", " << c.y << ")";
}

class ToolkitPutPixel : public testing::TestWithParam<PixelCase> {};

TEST_P(ToolkitPutPixel, WritesInsideTheFrameOnly) {
    const PixelCase& c = GetParam();
    // Starts at 1, which is neither 0 nor -1, so a result that was not stored cannot pass.
    int16_t result = 1;
    Window w = after([&] { result = put_pixel(c.x, c.y, INK); });
    EXPECT_EQ(result, c.result);
    std::set<int> expected;
    // For a refused pixel the set stays empty, so the whole window must be untouched.
    if (c.result == 0) expected.insert(offset(c.x, c.y));
    EXPECT_EQ(inked(w), expected);
}

// Each coordinate needs its own bounds check: (320, 0) would otherwise land on the first pixel of
// row 1, and (100, 204) is still inside the window at offset 65380 although it is below the frame.
INSTANTIATE_TEST_SUITE_P(, ToolkitPutPixel,
                         testing::Values(PixelCase{0, 0, 0}, PixelCase{319, 199, 0},
                                         PixelCase{319, 0, 0}, PixelCase{0, 199, 0},
                                         PixelCase{160, 100, 0}, PixelCase{-1, 0, -1},
                                         PixelCase{320, 0, -1}, PixelCase{0, -1, -1},
                                         PixelCase{0, 200, -1}, PixelCase{-32768, 32767, -1},
                                         PixelCase{100, 204, -1}));

// --- draw_line ------------------------------------------------------------------------

struct Point {
    int x, y;
};
struct LineCase {
    // Also becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    int16_t x1, y1, x2, y2;
    std::vector<Point> pixels;
};
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolkitDrawLine : public testing::TestWithParam<LineCase> {};

TEST_P(ToolkitDrawLine, WritesExactlyTheLinePixels) {
    const LineCase& c = GetParam();
    Window w = after([&] { draw_line(c.x1, c.y1, c.x2, c.y2, INK); });
    std::set<int> expected;
    for (const Point& p : c.pixels) expected.insert(offset(p.x, p.y));
    ASSERT_EQ(expected.size(), c.pixels.size()) << "a case lists a pixel twice";
    EXPECT_EQ(inked(w), expected);
}

// With the usual Bresenham decision value 2*dy - dx, the line (0, 0) to (4, 2) starts at 0. That
// steps y at x = 1 and leaves -4; x = 2 keeps y and brings the value back to 0; x = 3 steps again.
// The leftward and y-major cases are this pattern mirrored or with its axes swapped.
INSTANTIATE_TEST_SUITE_P(
    , ToolkitDrawLine,
    testing::Values(
        LineCase{"single_point", 5, 5, 5, 5, {{5, 5}}},
        // the decision value 0 steps the minor coordinate
        LineCase{"x_major_down", 0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        // drawn from the upper endpoint, so the same pixels
        LineCase{"x_major_up", 4, 2, 0, 0, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        LineCase{"x_major_leftward", 4, 0, 0, 2, {{4, 0}, {3, 1}, {2, 1}, {1, 2}, {0, 2}}},
        LineCase{"diagonal", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        LineCase{"diagonal_leftward", 3, 0, 0, 3, {{3, 0}, {2, 1}, {1, 2}, {0, 3}}},
        LineCase{"y_major", 0, 0, 2, 4, {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}}},
        LineCase{"y_major_up_leftward", 0, 4, 2, 0, {{2, 0}, {1, 1}, {1, 2}, {0, 3}, {0, 4}}},
        LineCase{"horizontal_leftward", 10, 5, 6, 5, {{10, 5}, {9, 5}, {8, 5}, {7, 5}, {6, 5}}},
        LineCase{"horizontal_rightward", 6, 5, 10, 5, {{6, 5}, {7, 5}, {8, 5}, {9, 5}, {10, 5}}},
        // an x off the row lands at the end of the row above
        LineCase{"left_of_the_row", 1, 1, -2, 1, {{1, 1}, {0, 1}, {319, 0}, {318, 0}}},
        // rows 204 and 205 straddle the end of the window: 16-bit offsets wrap
        LineCase{"wraps_at_the_window_end", 100, 204, 100, 205, {{100, 204}, {100, 205}}}),
    [](const testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

// The closing wipe's line: 203 pixels, the last three below the frame.
TEST(ToolkitDraw, LineFromRowZeroTo202LandsBelowTheFrame) {
    // Unlike put_pixel, draw_line does not stop at row 199. The last offset is 202 * 320 + 7 =
    // 64647, still below 65536, so nothing wraps.
    Window w = after([] { draw_line(7, 0, 7, 202, INK); });
    std::set<int> expected;
    for (int y = 0; y <= 202; y++) expected.insert(y * 320 + 7);
    EXPECT_EQ(inked(w), expected);
    EXPECT_EQ(expected.size(), 203u);
    for (int y : {200, 201, 202}) EXPECT_GE(y * 320 + 7, 64000);
}

// A long shallow line hits both of its endpoints and one pixel per column.
TEST(ToolkitDraw, LongLinesReachBothEndpoints) {
    struct Ends {
        int16_t x1, y1, x2, y2;
    };
    for (const Ends& e :
         {Ends{0, 0, 319, 199}, Ends{319, 0, 0, 199}, Ends{0, 199, 319, 13}, Ends{3, 0, 17, 199}}) {
        Window w = after([&] { draw_line(e.x1, e.y1, e.x2, e.y2, INK); });
        std::set<int> s = inked(w);
        // One pixel per step along the longer axis, plus the starting one: (0, 0) to (319, 199)
        // gives 320 pixels and (3, 0) to (17, 199) gives 200.
        int major = std::max(std::abs(e.x2 - e.x1), std::abs(e.y2 - e.y1));
        EXPECT_EQ(s.size(), static_cast<size_t>(major + 1));
        EXPECT_TRUE(s.count(offset(e.x1, e.y1)));
        EXPECT_TRUE(s.count(offset(e.x2, e.y2)));
    }
}

// --- shift_rows_left --------------------------------------------------------------------

struct ShiftCase {
    const char* name;
    // The first two are in rows, the shift in pixels.
    int16_t first_row, row_count, shift;
};
void PrintTo(const ShiftCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolkitShiftRowsLeft : public testing::TestWithParam<ShiftCase> {};

uint8_t pattern(int o) {
    // Neighbours differ by 7, so a shift that is off by one shows. The first term repeats after
    // 256 bytes; the second makes bytes 256 apart differ by 1.
    return static_cast<uint8_t>(o * 7 + o / 256);
}

TEST_P(ToolkitShiftRowsLeft, MovesTheRangeLeftByShift) {
    const ShiftCase& c = GetParam();
    Window w = after([&] { shift_rows_left(c.first_row, c.row_count, c.shift); }, pattern);
    int start = c.first_row * 320;
    int length = c.row_count * 320;
    // Walks the whole window from the start of the range, so the bytes beyond the range are
    // checked in the same loop.
    for (int i = 0; i < 65536; i++) {
        // Row 204 starts at 65280, so the first 256 bytes of its range end the window and the
        // other 64 are offsets 0 to 63.
        int o = (start + i) % 65536;
        uint8_t expected = pattern(o); // outside the range, and its last shift bytes
        // The source must also lie in the range: for "one_pixel", 960 bytes long, bytes 0 to 958
        // take their right neighbour and byte 959 keeps its value. Expecting the original pattern
        // also catches a copy that reads bytes it has already overwritten.
        if (i < length - c.shift) expected = pattern((o + c.shift) % 65536);
        // Stops at the first wrong byte; a bad shift could otherwise report thousands.
        ASSERT_EQ(w[o], expected) << "offset " << o << " (" << i << " into the range)";
    }
}

// In "one_row" the shift equals the row length, so rows 1 to 3 move up to rows 0 to 2 and row 3
// stays as it was.
INSTANTIATE_TEST_SUITE_P(
    , ToolkitShiftRowsLeft,
    testing::Values(ShiftCase{"one_pixel", 10, 3, 1}, ShiftCase{"several_pixels", 50, 16, 5},
                    ShiftCase{"no_shift", 10, 3, 0}, ShiftCase{"one_row", 0, 4, 320},
                    ShiftCase{"whole_frame", 0, 200, 2}, ShiftCase{"below_the_frame", 190, 14, 8},
                    ShiftCase{"wraps_at_the_window_end", 204, 1, 3}),
    [](const testing::TestParamInfo<ShiftCase>& i) { return std::string(i.param.name); });

// The pixels that leave the left of a row end up at the end of the row above; the row
// below the range does not move in.
TEST(ToolkitDraw, ShiftCarriesRowStartsIntoTheRowAbove) {
    // Row 21 holds 0x40 to 0x7F, row 22 holds 0xB0 and the rest 0x05, so each byte tells which row
    // it came from.
    auto fill = [](int o) -> uint8_t {
        int row = o / 320, x = o % 320;
        if (row == 21) return static_cast<uint8_t>(0x40 + x % 64);
        return row == 22 ? 0xB0 : 0x05;
    };
    Window w = after([] { shift_rows_left(20, 2, 4); }, fill);
    for (int x = 0; x < 316; x++) EXPECT_EQ(w[offset(x, 20)], 0x05) << x;
    // The first four pixels of row 21, 0x40 to 0x43, arrive here.
    for (int x = 316; x < 320; x++) EXPECT_EQ(w[offset(x, 20)], 0x40 + (x - 316)) << x;
    for (int x = 0; x < 316; x++) EXPECT_EQ(w[offset(x, 21)], 0x40 + (x + 4) % 64) << x;
    // 316 % 64 is 60, so these stay 0x7C to 0x7F; 0xB0 here would mean that row 22 had moved in.
    for (int x = 316; x < 320; x++) EXPECT_EQ(w[offset(x, 21)], 0x40 + x % 64) << "kept " << x;
    for (int x = 0; x < 320; x++) EXPECT_EQ(w[offset(x, 22)], 0xB0) << x;
}

// --- sine, cosine and their tables --------------------------------------------------------

struct TrigCase {
    const char* name;
    int32_t (*lookup)(int16_t);
    int16_t d;
    // Scaled by 100000 with the fraction dropped: the sine of 1 degree, 0.017452, is held as 1745.
    int32_t value;
};
void PrintTo(const TrigCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolkitTrig : public testing::TestWithParam<TrigCase> {};

TEST_P(ToolkitTrig, LooksUpDegreesModulo360) {
    const TrigCase& c = GetParam();
    EXPECT_EQ(c.lookup(c.d), c.value);
}

// The largest argument, 32767, is 91 * 360 + 7, so it reads the entry for 7 degrees.
INSTANTIATE_TEST_SUITE_P(
    , ToolkitTrig,
    testing::Values(TrigCase{"sine_0", sine, 0, 0}, TrigCase{"sine_1", sine, 1, 1745},
                    TrigCase{"sine_45", sine, 45, 70710}, TrigCase{"sine_89", sine, 89, 99984},
                    TrigCase{"sine_181", sine, 181, -1745}, TrigCase{"sine_359", sine, 359, -1745},
                    TrigCase{"sine_360", sine, 360, 0}, TrigCase{"sine_719", sine, 719, -1745},
                    TrigCase{"sine_32767", sine, 32767, 12186},
                    TrigCase{"cosine_0", cosine, 0, 100000}, TrigCase{"cosine_1", cosine, 1, 99984},
                    TrigCase{"cosine_91", cosine, 91, -1745},
                    TrigCase{"cosine_720", cosine, 720, 100000}),
    [](const testing::TestParamInfo<TrigCase>& i) { return std::string(i.param.name); });

// The sixteen degrees where the product is whole hold these values, some one unit nearer
// to zero than the product.
TEST(ToolkitTables, WholeProductsHoldTheirFixedValues) {
    struct Entry {
        int d;
        int32_t value;
    };
    // The signs are not symmetric: 30 degrees holds 49999 but 210 holds -50000, so one half of the
    // table cannot be made by negating the other.
    const Entry sines[] = {{0, 0},   {30, 49999},   {90, 99999},   {150, 49999},
                           {180, 0}, {210, -50000}, {270, -99999}, {330, -49999}};
    const Entry cosines[] = {{0, 100000},   {60, 50000},   {90, 0},  {120, -49999},
                             {180, -99999}, {240, -50000}, {270, 0}, {300, 50000}};
    for (const Entry& e : sines) EXPECT_EQ(sine_table[e.d], e.value) << "sine " << e.d;
    for (const Entry& e : cosines) EXPECT_EQ(cosine_table[e.d], e.value) << "cosine " << e.d;
}

// Every other entry is the product truncated toward zero.
TEST(ToolkitTables, OtherEntriesAreTheTruncatedProduct) {
    const long double pi = 3.141592653589793238462643383279502884L;
    auto check = [](const char* name, const int32_t* table, int d, long double exact) {
        long double whole = std::round(exact);
        // Near a whole number the smallest rounding error moves the truncated value by one, as
        // 49999.9999 becomes 49999, so a computed value proves nothing there.
        if (std::fabs(exact - whole) < 1e-6L) return; // the fixed entries
        // Truncation and rounding down differ below zero: -1745.24 must give -1745, not -1746.
        EXPECT_EQ(table[d], static_cast<int32_t>(std::trunc(exact))) << name << " " << d;
    };
    for (int d = 0; d < 360; d++) {
        long double a = d * pi / 180.0L;
        check("sine", sine_table, d, std::sin(a) * 100000.0L);
        check("cosine", cosine_table, d, std::cos(a) * 100000.0L);
    }
    int extremes = 0;
    for (int d = 0; d < 360; d++) {
        // The sine peaks at 99999 in size, at 90 and 270 degrees.
        EXPECT_LT(std::abs(sine_table[d]), 100000) << d;
        // The absolute value would count -100000 as well, so 180 degrees has to hold -99999 for
        // the total to be 1.
        if (std::abs(cosine_table[d]) == 100000) extremes++;
    }
    EXPECT_EQ(extremes, 1) << "the cosine reaches 100000 only at 0";
}

} // namespace
