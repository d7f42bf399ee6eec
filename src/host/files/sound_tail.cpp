#include "host/files/sound_tail.h"

#include <algorithm>
#include <cmath>
#include <numbers>

void sound_tail_start(SoundTail& t, int rate) {
    t.length = static_cast<size_t>(std::max(rate / 100, 1));
    t.held.clear();
}

void sound_tail_push(SoundTail& t, const int16_t* samples, size_t n, std::vector<int16_t>& out) {
    if (n >= t.length) {
        // all that was held goes, and all but the newest `length` of these
        out.insert(out.end(), t.held.begin(), t.held.end());
        out.insert(out.end(), samples, samples + (n - t.length));
        t.held.assign(samples + (n - t.length), samples + n);
        return;
    }
    size_t keep = t.length - n; // of the held ones, the newest
    if (t.held.size() > keep) {
        size_t go = t.held.size() - keep;
        out.insert(out.end(), t.held.begin(), t.held.begin() + static_cast<long>(go));
        t.held.erase(t.held.begin(), t.held.begin() + static_cast<long>(go));
    }
    t.held.insert(t.held.end(), samples, samples + n);
}

void sound_tail_finish(SoundTail& t, std::vector<int16_t>& out) {
    bool silent = std::all_of(t.held.begin(), t.held.end(), [](int16_t s) { return s == 0; });
    if (!silent) {
        // gain 0.5 (1 + cos(pi k / N)) for the k-th of the last N samples, k = 1 to N: from
        // just below 1 to exactly 0 at the last one
        const size_t n = t.length;
        const size_t first = n - t.held.size(); // a sound shorter than the tail
        for (size_t i = 0; i < t.held.size(); i++) {
            double k = static_cast<double>(first + i + 1);
            double gain = 0.5 * (1 + std::cos(std::numbers::pi * k / static_cast<double>(n)));
            t.held[i] = static_cast<int16_t>(std::lround(t.held[i] * gain));
        }
    }
    out.insert(out.end(), t.held.begin(), t.held.end());
    t.held.clear();
}
