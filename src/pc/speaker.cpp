#include "pc/speaker.h"

namespace {

void set_level(Speaker& s, Audio& a, Time t, bool level) {
    if (level == s.level) return;
    s.level = level;
    audio_set_level(a, AUDIO_SPEAKER, t, level ? s.loudness : 0);
}

} // namespace

void speaker_wire(Speaker& s, int32_t loudness) {
    s.loudness = loudness;
}

void speaker_reset(Speaker& s, Time now) {
    s.level = false;
    s.since = now;
}

void speaker_catch_up(Speaker& s, const Pit& p, bool data, Audio& a, Time now) {
    if (data) {
        // With the data bit set the drive level is channel 2's output, which turns over at
        // each of its edges. The level at since is the one the last call set: every change
        // of the inputs is followed by a call at the same time.
        bool out = s.level;
        for (Time t = s.since;;) {
            Time edge = pit_next_output_change(p, t, 2);
            if (edge > now) break;
            out = !out;
            set_level(s, a, edge, out);
            t = edge;
        }
    }
    set_level(s, a, now, data && pit_output(p, now, 2));
    if (now > s.since) s.since = now;
}
