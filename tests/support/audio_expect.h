// The mean level of a step function over one sample of the machine's sound stream,
// worked out from first principles, for tests of the devices that feed the stream.
#pragma once
#include <cstdint>
#include <vector>

#include "pc/audio.h"

struct Step {
    Time t;
    int level; // in 1/128 from the rest level
};

// The mean of the steps over the stream's sample k (sample k spans 24 PIT ticks).
inline double expected_mean(const std::vector<Step>& steps, uint64_t k) {
    Time a = audio_sample_time(k), b = audio_sample_time(k + 1);
    long double sum = 0;
    int level = 0;
    Time from = a;
    for (const Step& s : steps) {
        if (s.t <= a) {
            level = s.level;
            continue;
        }
        if (s.t >= b) break;
        sum += static_cast<long double>(level) * (s.t - from);
        from = s.t;
        level = s.level;
    }
    sum += static_cast<long double>(level) * (b - from);
    return static_cast<double>(sum / (b - a) / 128);
}
