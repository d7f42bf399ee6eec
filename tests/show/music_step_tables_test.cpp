// The pitch step tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "music/step_tables.h"

namespace {

TEST(MusicStepTables, RowsStepByTheirNoteRate) {
    build_step_tables();
    struct Case {
        int row;
        std::vector<uint8_t> begins;
        int sum;
        int first_two; // entry of the first 2, -1 when not looked at
    } cases[] = {
        {0, {0, 1, 0, 1, 0, 1, 0, 1}, 128, -1},      {12, std::vector<uint8_t>(256, 1), 256, -1},
        {13, std::vector<uint8_t>(16, 1), -1, 16},   {14, std::vector<uint8_t>(8, 1), -1, 8},
        {24, std::vector<uint8_t>(256, 2), 512, -1}, {35, {3, 4, 4, 4, 3, 4, 4, 4}, 966, -1},
    };
    for (const Case& c : cases) {
        const uint8_t* row = step_table[c.row];
        EXPECT_EQ(std::vector<uint8_t>(row, row + c.begins.size()), c.begins) << c.row;
        if (c.sum >= 0) {
            EXPECT_EQ(std::accumulate(row, row + 256, 0), c.sum) << c.row;
        }
        if (c.first_two >= 0) {
            EXPECT_EQ(std::find(row, row + 256, 2) - row, c.first_two) << c.row;
        }
    }
    // every row keeps to its octave's steps and sums to floor(256 x rate / 8372)
    for (int n = 0; n < NOTE_COUNT; n++) {
        int lo = n < 12 ? 0 : n < 24 ? 1 : n < 32 ? 2 : 3;
        int hi = n < 12 ? 1 : n < 24 ? 2 : n < 32 ? 3 : 4;
        int sum = 0;
        for (int j = 0; j < 256; j++) {
            EXPECT_GE(step_table[n][j], lo) << n << "," << j;
            EXPECT_LE(step_table[n][j], hi) << n << "," << j;
            sum += step_table[n][j];
        }
        uint32_t s = note_rate[n] * 10000 / 8372;
        EXPECT_EQ(sum, static_cast<int>(256 * s / 10000)) << n;
    }
}

} // namespace
