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
        for (Time t = s.since;;) {
            Time edge = pit_next_output_change(p, t, 2);
            if (edge > now) break;
            set_level(s, a, edge, pit_output(p, edge, 2));
            t = edge;
        }
    }
    set_level(s, a, now, data && pit_output(p, now, 2));
    if (now > s.since) s.since = now;
}
