#include "pc/speaker.h"

void speaker_wire(Speaker& s, int32_t loudness) {
    s.loudness = loudness;
}

void speaker_reset(Speaker& s) {
    s.level = false;
    s.data = false;
    s.next = TIME_NEVER;
}

void speaker_pit_write_in_full(Speaker& s, Pit& p, Audio& a, Time now, uint16_t port, uint8_t v) {
    speaker_catch_up(s, p, a, now);
    pit_write(p, now, port, v);
    speaker_inputs_changed(s, p, s.data, a, now);
}
