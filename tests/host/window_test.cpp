// Where the window puts the picture.
#include <gtest/gtest.h>

#include "host/window.h"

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

} // namespace
