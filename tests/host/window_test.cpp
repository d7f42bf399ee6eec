// Where the window puts the picture, how it scales it, which rows it redraws and how
// often it presents.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/window/window.h"

namespace {

TEST(WindowPlacement, FourToThreeCentredAndWholeRowsWithIntegerScale) {
    struct Case {
        int ww, wh, frame_h;
        bool integer;
        Placement want;
    };
    const Case cases[] = {
        {960, 720, 400, false, {0, 0, 960, 720}},       // the default window: filled
        {1920, 1080, 400, false, {240, 0, 1440, 1080}}, // wide: bars left and right
        {800, 900, 400, false, {0, 150, 800, 600}},     // tall: bars above and below
        {960, 720, 400, true, {213, 160, 533, 400}},    // 720 rows hold one of each frame row
        {1920, 1080, 400, true, {427, 140, 1066, 800}}, // two screen rows per frame row
        {1920, 1080, 200, true, {293, 40, 1333, 1000}}, // five screen rows per frame row
        {320, 240, 400, true, {0, 0, 320, 240}},        // smaller than the frame: as it fits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ww) + "x" + std::to_string(c.wh) + " rows " +
                     std::to_string(c.frame_h) + (c.integer ? " integer" : ""));
        Placement p = window_placement(c.ww, c.wh, c.frame_h, c.integer);
        EXPECT_EQ(p.x, c.want.x);
        EXPECT_EQ(p.y, c.want.y);
        EXPECT_EQ(p.w, c.want.w);
        EXPECT_EQ(p.h, c.want.h);
    }
}

// A frame with the 256-colour mode's doubled dots on most rows, single dots on every third
// one and rows that are doubled up to their last pair, so that every kind of row is scaled.
std::vector<uint32_t> test_frame(int w, int h) {
    std::vector<uint32_t> f(static_cast<size_t>(w) * h);
    uint32_t seed = 12345;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            seed = seed * 1103515245u + 12345u;
            bool single = y % 3 == 0 || x % 2 == 0 || (y % 3 == 1 && x == w - 1);
            f[static_cast<size_t>(y) * w + x] =
                single ? (seed >> 8) & 0xFFFFFF : f[static_cast<size_t>(y) * w + x - 1];
        }
    return f;
}

TEST(WindowScale, NearestNeighbourAtEverySizeOnlyInsideThePicture) {
    struct Case {
        int src_w, src_h;
        int canvas_w, canvas_h;
        Placement p;
    };
    const Case cases[] = {
        {640, 400, 960, 720, {0, 0, 960, 720}},       // the default window: 3 x 1.8
        {640, 400, 1300, 1000, {10, 20, 1280, 960}},  // 4 screen columns a pixel, offset
        {640, 400, 1920, 1080, {240, 0, 1440, 1080}}, // 4.5 columns: no whole number
        {640, 400, 1920, 1440, {0, 0, 1920, 1440}},   // 6 columns a pixel
        {720, 400, 960, 720, {0, 0, 960, 720}},       // text mode's 9-dot cells
        {720, 400, 1440, 1080, {0, 0, 1440, 1080}},   // text mode, 2 columns a dot
        {640, 400, 960, 720, {213, 160, 533, 400}},   // integer scale: one row a row
        {640, 400, 320, 240, {0, 0, 320, 240}},       // smaller than the frame
        {640, 200, 700, 510, {3, 7, 667, 500}},       // 200 lines, odd sizes
        {7, 3, 20, 10, {1, 1, 17, 7}},                // odd width: no doubled rows
    };
    const uint32_t OUTSIDE = 0xDEADBEEF;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.src_w) + "x" + std::to_string(c.src_h) + " to " +
                     std::to_string(c.p.w) + "x" + std::to_string(c.p.h));
        std::vector<uint32_t> src = test_frame(c.src_w, c.src_h);
        std::vector<uint32_t> dst(static_cast<size_t>(c.canvas_w) * c.canvas_h, OUTSIDE);
        RowRange written = scale_rows_nearest(src.data(), c.src_w, c.src_h, {0, c.src_h},
                                              dst.data(), c.canvas_w, c.p);
        EXPECT_EQ(written.first, 0);
        EXPECT_EQ(written.last, c.p.h);
        int wrong = 0;
        for (int y = 0; y < c.canvas_h; y++)
            for (int x = 0; x < c.canvas_w; x++) {
                bool inside = x >= c.p.x && x < c.p.x + c.p.w && y >= c.p.y && y < c.p.y + c.p.h;
                uint32_t want = OUTSIDE;
                if (inside) {
                    int sy = (y - c.p.y) * c.src_h / c.p.h, sx = (x - c.p.x) * c.src_w / c.p.w;
                    want = src[static_cast<size_t>(sy) * c.src_w + sx];
                }
                wrong += dst[static_cast<size_t>(y) * c.canvas_w + x] != want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(WindowScale, SomeRowsTouchOnlyTheScreenRowsThatShowThem) {
    const int W = 640, H = 400;
    std::vector<uint32_t> src = test_frame(W, H);
    struct Case {
        Placement p;
        RowRange rows;
        RowRange want; // screen rows written
    };
    const Case cases[] = {
        {{0, 0, 960, 720}, {0, 1}, {0, 2}}, // row 0: screen rows 0 and 1
        {{0, 0, 960, 720}, {1, 2}, {2, 4}}, // row 1: screen rows 2 and 3
        {{0, 0, 960, 720}, {100, 150}, {180, 270}}, {{0, 0, 960, 720}, {399, 400}, {719, 720}},
        {{0, 0, 320, 240}, {2, 3}, {0, 0}},         // a row the smaller window leaves out
        {{0, 0, 960, 720}, {5, 5}, {0, 0}},         // no rows
        {{0, 0, 960, 720}, {390, 450}, {702, 720}}, // past the end: up to the last row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("rows " + std::to_string(c.rows.first) + "-" + std::to_string(c.rows.last) +
                     " into " + std::to_string(c.p.h));
        std::vector<uint32_t> dst(static_cast<size_t>(c.p.w) * c.p.h, 0);
        RowRange got = scale_rows_nearest(src.data(), W, H, c.rows, dst.data(), c.p.w, c.p);
        EXPECT_EQ(got.last - got.first, c.want.last - c.want.first);
        if (got.last > got.first) {
            EXPECT_EQ(got.first, c.want.first);
            EXPECT_EQ(got.last, c.want.last);
        }
        for (int y = 0; y < c.p.h; y++) {
            bool touched = false;
            for (int x = 0; x < c.p.w; x++) touched |= dst[static_cast<size_t>(y) * c.p.w + x] != 0;
            EXPECT_EQ(touched, y >= c.want.first && y < c.want.last) << "screen row " << y;
        }
    }
}

TEST(WindowChangedRows, RowsStampedAfterTheShownFrameJoinedAcrossSmallGaps) {
    const int H = 20;
    const uint64_t SHOWN = 5;
    struct Case {
        std::vector<int> changed; // rows stamped after the frame shown
        int join;
        std::vector<std::pair<int, int>> want;
    };
    const Case cases[] = {
        {{}, 4, {}},
        {{0}, 4, {{0, 1}}},
        {{19}, 4, {{19, 20}}},
        {{2, 3, 4}, 0, {{2, 5}}},
        {{2, 7}, 4, {{2, 8}}},         // 4 unchanged rows between: one run
        {{2, 8}, 4, {{2, 3}, {8, 9}}}, // 5 between: two
        {{0, 19}, 0, {{0, 1}, {19, 20}}},
    };
    for (const Case& c : cases) {
        // unchanged rows carry the shown frame's number or an older one
        std::vector<uint64_t> stamps(H);
        for (int y = 0; y < H; y++) stamps[static_cast<size_t>(y)] = y % 2 ? SHOWN : 1;
        for (int y : c.changed)
            stamps[static_cast<size_t>(y)] = SHOWN + 1 + static_cast<uint64_t>(y % 3);
        std::vector<RowRange> runs;
        changed_rows(stamps, SHOWN, c.join, runs);
        std::vector<std::pair<int, int>> got;
        for (RowRange r : runs) got.push_back({r.first, r.last});
        EXPECT_EQ(got, c.want);
    }
}

TEST(WindowOwnWidth, HalfOnlyWhenEveryPixelIsTwoEqualDots) {
    std::vector<uint32_t> doubled(640 * 4);
    for (size_t i = 0; i < doubled.size(); i++) doubled[i] = static_cast<uint32_t>(i / 2);
    EXPECT_EQ(frame_own_width(doubled.data(), 640, 4), 320);
    EXPECT_EQ(frame_own_width(doubled.data(), 720, 3), 360); // 8-dot text is doubled too
    std::vector<uint32_t> one_off = doubled;
    one_off.back() ^= 1; // the last dot of the last row
    EXPECT_EQ(frame_own_width(one_off.data(), 640, 4), 640);
    EXPECT_EQ(frame_own_width(doubled.data(), 7, 2), 7);
}

TEST(WindowRenderer, SoftwareRasterisersByTheirRendererString) {
    struct Case {
        const char* renderer;
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa DRI swrast", true},
        {nullptr, true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce GTX 1080/PCIe/SSE2", false},
        {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49)", false}, // LLVM, on a GPU
    };
    for (const Case& c : cases)
        EXPECT_EQ(software_gl_renderer(c.renderer), c.software)
            << (c.renderer ? c.renderer : "none");
}

// The VGA's 70.086 frames a second for ten seconds through the gate of a display.
struct GateRun {
    int presents = 0, most_in_one_refresh = 0, longest_skip = 0;
};
GateRun run_gate(int refresh_hz) {
    RefreshGate g;
    g.period_ns = 1000000000 / refresh_hz;
    GateRun r;
    int64_t last_refresh = -1;
    int in_refresh = 0, skip = 0;
    for (int n = 0; n < 701; n++) {
        int64_t t = 5'000'000'000 + static_cast<int64_t>(n * (1e9 / 70.086));
        if (!refresh_gate_ready(g, t)) {
            r.longest_skip = std::max(r.longest_skip, ++skip);
            continue;
        }
        skip = 0;
        refresh_gate_pass(g, t);
        r.presents++;
        int64_t refresh = (t - 5'000'000'000) / g.period_ns;
        in_refresh = refresh == last_refresh ? in_refresh + 1 : 1;
        last_refresh = refresh;
        r.most_in_one_refresh = std::max(r.most_in_one_refresh, in_refresh);
    }
    return r;
}

TEST(WindowRefreshGate, AtMostOnePresentPerRefreshAndNeverTwoFramesPassedOver) {
    GateRun at60 = run_gate(60);
    EXPECT_EQ(at60.most_in_one_refresh, 1);
    EXPECT_NEAR(at60.presents, 600, 1); // every refresh gets a frame
    EXPECT_EQ(at60.longest_skip, 1);
    GateRun at144 = run_gate(144);
    EXPECT_EQ(at144.presents, 701); // a faster display shows every frame
    EXPECT_EQ(at144.longest_skip, 0);
}

TEST(WindowRefreshGate, AClockThatGoesBackStartsAgain) {
    RefreshGate g;
    ASSERT_TRUE(refresh_gate_ready(g, 1000));
    refresh_gate_pass(g, 1000);
    EXPECT_FALSE(refresh_gate_ready(g, 1000 + g.period_ns - 1));
    EXPECT_TRUE(refresh_gate_ready(g, 1000 + g.period_ns));
    EXPECT_TRUE(refresh_gate_ready(g, 500)); // before the first present
    refresh_gate_pass(g, 500);
    EXPECT_FALSE(refresh_gate_ready(g, 600));
}

} // namespace
