// The sound stream made away from the machine: a copy that receives the machine's changes
// batch by batch gives the samples the machine's own record gives, bit for bit.
#include <gtest/gtest.h>

#include "pc/audio.h"
#include "pc/clock.h"
#include "support/audio_changes.h"

namespace {

TEST(AudioHandOver, GivesTheSamplesOfTheRecordItself) {
    const Time batches[] = {1 * PS_PER_US,   30 * PS_PER_MS,  100 * PS_PER_MS, 100 * PS_PER_MS + 1,
                            250 * PS_PER_MS, 251 * PS_PER_MS, 700 * PS_PER_MS};
    std::vector<float> x, y;
    {
        Audio a{};
        audio_reset(a, 0);
        Time from = 0;
        for (Time to : batches) {
            record_test_changes(a, from, to + 1);
            audio_take(a, to, x);
            from = to + 1;
        }
    }
    {
        Audio a{};
        audio_reset(a, 0);
        Audio r;
        audio_hand_over_first(a, 0, r);
        Time from = 0;
        AudioChanges c; // emptied by each receive, its room passed back to the record
        for (Time to : batches) {
            record_test_changes(a, from, to + 1);
            audio_hand_over(a, to, c);
            audio_receive(r, c);
            audio_take(r, to, y);
            from = to + 1;
        }
    }
    ASSERT_EQ(x.size(), y.size());
    ASSERT_GT(x.size(), 30000u);
    for (size_t i = 0; i < x.size(); i++) ASSERT_EQ(x[i], y[i]) << "sample " << i;
}
} // namespace
