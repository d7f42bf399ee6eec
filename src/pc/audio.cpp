#include "pc/audio.h"

#include <algorithm>

namespace {

uint64_t sample_at(Time t) {
    return clock_count_at(0, t, AUDIO_RATE_NUM, AUDIO_RATE_DEN);
}

// Drops the oldest samples until sample k fits into the pending window.
// Drops the oldest samples so that sample k fits. While integrating (amortize) it drops
// down to half the limit at once, so that a stream nobody takes costs one move of the
// buffer per half limit of samples rather than one per sample.
void make_room(Audio& a, uint64_t k, bool amortize) {
    if (k < a.first + AUDIO_MAX_PENDING) return;
    uint64_t keep = amortize ? AUDIO_MAX_PENDING / 2 : AUDIO_MAX_PENDING;
    uint64_t drop = k - (a.first + keep) + 1;
    size_t n = static_cast<size_t>(std::min<uint64_t>(drop, a.acc.size()));
    a.acc.erase(a.acc.begin(), a.acc.begin() + static_cast<long>(n));
    a.first += drop;
}

// Adds level x duration of [from, to) into the samples it covers.
void integrate(Audio& a, int32_t level, Time from, Time to) {
    if (level == 0) return;
    from = std::max(from, audio_sample_time(a.first)); // dropped samples take nothing
    if (from >= to) return;
    uint64_t k = sample_at(from);
    make_room(a, sample_at(to - 1), true);
    k = std::max(k, a.first);
    from = std::max(from, audio_sample_time(k));
    while (from < to) {
        Time end = std::min(to, audio_sample_time(k + 1));
        size_t i = static_cast<size_t>(k - a.first);
        if (i >= a.acc.size()) a.acc.resize(i + 1, 0);
        a.acc[i] += static_cast<int64_t>(level) * static_cast<int64_t>(end - from);
        from = end;
        k++;
    }
}

} // namespace

Time audio_sample_time(uint64_t k) {
    return clock_time_of(0, k, AUDIO_RATE_NUM, AUDIO_RATE_DEN);
}

void audio_reset(Audio& a, Time now) {
    for (AudioInput& in : a.in) in = AudioInput{0, now};
    a.first = sample_at(now);
    a.acc.clear();
}

void audio_set_level(Audio& a, AudioSource src, Time t, int32_t level) {
    AudioInput& in = a.in[src];
    if (t < in.since) t = in.since;
    integrate(a, in.level, in.since, t);
    in.level = level;
    in.since = t;
}

size_t audio_take(Audio& a, Time now, std::vector<float>& out) {
    for (int s = 0; s < AUDIO_SOURCE_COUNT; s++) {
        AudioInput& in = a.in[s];
        if (now > in.since) {
            integrate(a, in.level, in.since, now);
            in.since = now;
        }
    }
    uint64_t end = sample_at(now); // samples before this one have ended
    if (end > a.first + AUDIO_MAX_PENDING) make_room(a, end - 1, false);
    if (end <= a.first) return 0;
    size_t n = static_cast<size_t>(end - a.first);
    out.reserve(out.size() + n);
    for (size_t i = 0; i < n; i++) {
        uint64_t k = a.first + i;
        int64_t sum = i < a.acc.size() ? a.acc[i] : 0;
        if (sum == 0) {
            out.push_back(0.0f);
            continue;
        }
        double span = static_cast<double>(audio_sample_time(k + 1) - audio_sample_time(k));
        out.push_back(static_cast<float>(static_cast<double>(sum) / span / AUDIO_LEVEL_UNIT));
    }
    a.acc.erase(a.acc.begin(), a.acc.begin() + static_cast<long>(std::min(n, a.acc.size())));
    a.first = end;
    return n;
}
