// Comparisons of long byte strings that name the first place where they differ, instead of
// printing both strings.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The 64 KB video window of mode 13h (320 pixels a line), compared by its first differing
// offset, given with its x and y.
inline void expect_window(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t o = 0; o < want.size(); o++) {
        if (got[o] != want[o]) {
            ADD_FAILURE() << "window offset " << o << " (x " << o % 320 << ", y " << o / 320
                          << "): got " << int(got[o]) << ", want " << int(want[o]);
            return;
        }
    }
}
