// The PC speaker: driven by PIT channel 2's output AND port 61h bit 1 (speaker data);
// channel 2 counts only while port 61h bit 0 (its gate) is set.
//
//   input              from
//   channel 2 output   pit (its exact edges, pit_next_output_change)
//   speaker data       system_port bit 1
//
// The speaker has no ports of its own. The board brings it up to date before every write
// that can change its inputs (ports 42h, 43h, 61h) and before the stream is taken, and
// tells it after such a write that its inputs changed (for 42h and 43h both at once, with
// the write itself: speaker_pit_write); in between it follows channel 2's
// edges without being told, which is how a one-shot in mode 0, restarted by every timer
// interrupt, plays pulse-width modulation: the control word 90h takes the output low at
// once, the count N written in tick w is loaded in tick w + 1 and the output rises N
// ticks later.
//
// The stream hears 0 while the drive level is low and the board's loudness while it is
// high; it band-limits the steps and centres the stretches of pulse-width modulation on
// the held levels around them (pc/audio.h).
//
// Not modelled: the cone's own response.
#pragma once
#include "pc/audio.h"
#include "pc/pit.h"

struct Speaker {
    int32_t loudness; // wiring: the stream level while the speaker sounds (pc/audio units)
    bool level;       // drive level in force: channel 2 output AND speaker data
    bool data;        // speaker data in force
    Time next;        // with the data set, channel 2's next output change not yet followed;
                      // TIME_NEVER without the data or a change to come
};

// Wiring: the level the board mixes the sounding speaker at.
void speaker_wire(Speaker& s, int32_t loudness);
// Power-on: silent, the data bit clear; the board tells it its inputs next.
void speaker_reset(Speaker& s);
// The inputs changed at now (a write to channel 2 or port 61h, or power-on), and the
// speaker was followed up to now before the change: sets the level at now and finds the
// next edge under the new inputs.
inline void speaker_inputs_changed(Speaker& s, const Pit& p, bool data, Audio& a, Time now);
// Follows channel 2's edges from the last call up to now, the inputs as the last call
// left them, handing every change of level to the stream.
inline void speaker_catch_up(Speaker& s, const Pit& p, Audio& a, Time now);

// A write to port 42h or 43h that concerns channel 2 (a count, or a control word with
// channel 2 in bits 7-6): follows the speaker up to now, writes the timer and sets the
// level the write leaves. A sample player writes a one-shot's control word and count at
// every timer interrupt; with the speaker's data bit set they take a short path inline,
// everything else the path through speaker_catch_up, pit_write and speaker_inputs_changed
// (speaker_pit_write_in_full).
inline void speaker_pit_write(Speaker& s, Pit& p, Audio& a, Time now, uint16_t port, uint8_t v);
[[gnu::cold]] void speaker_pit_write_in_full(Speaker& s, Pit& p, Audio& a, Time now, uint16_t port,
                                             uint8_t v);
// The short paths alone: false, having changed nothing, for a write they do not take.
inline bool speaker_pit_write_short(Speaker& s, Pit& p, Audio& a, Time now, uint16_t port,
                                    uint8_t v);

// Inline, as the board asks them twice at each of the timer's writes a sample player makes.

inline void speaker_set_level(Speaker& s, Audio& a, Time t, bool level) {
    if (level == s.level) return;
    s.level = level;
    audio_set_level(a, AUDIO_SPEAKER, t, level ? s.loudness : 0);
}

inline void speaker_inputs_changed(Speaker& s, const Pit& p, bool data, Audio& a, Time now) {
    // Every edge up to now was followed under the old inputs, and channel 2's next change
    // after a moment lies after that moment's tick: no edge under the new inputs can come
    // before now, so only the level at now is new.
    s.data = data;
    bool level = false;
    s.next = TIME_NEVER;
    if (data) level = pit_output_and_next_change(p, now, 2, s.next);
    speaker_set_level(s, a, now, level);
}

inline void speaker_catch_up(Speaker& s, const Pit& p, Audio& a, Time now) {
    // With the data bit set the drive level is channel 2's output, which turns over at
    // each of its edges and holds from the last of them to now (next is only ever set
    // while the data bit is).
    while (s.next <= now) {
        Time edge = s.next;
        speaker_set_level(s, a, edge, !s.level);
        s.next = pit_next_output_change(p, edge, 2);
    }
}

inline void speaker_pit_write(Speaker& s, Pit& p, Audio& a, Time now, uint16_t port, uint8_t v) {
    if (!speaker_pit_write_short(s, p, a, now, port, v))
        speaker_pit_write_in_full(s, p, a, now, port, v);
}

inline bool speaker_pit_write_short(Speaker& s, Pit& p, Audio& a, Time now, uint16_t port,
                                    uint8_t v) {
    PitChannel& c = p.ch[2];
    // A one-shot with the data bit set: the only edge to follow is its rise, after which
    // it holds (next is then TIME_NEVER).
    bool one_shot = c.mode == 0 && s.data;
    if (one_shot && port == 0x43 && (v >> 6) == 2 && !(v & 0x04) && (v & 0x30)) {
        // a control word for mode 0 (or 1, 4 or 5, taken as 0), low or high byte or both:
        // the output falls at once and waits for a count
        if (s.next <= now) speaker_set_level(s, a, s.next, !s.level);
        pit_write(p, now, 0x43, v);
        s.next = TIME_NEVER;
        speaker_set_level(s, a, now, false);
        return true;
    }
    if (one_shot && port == 0x42 && c.access == 1) {
        // a low byte loads the count: the output rises when it has run out, unless the
        // gate holds it
        if (s.next <= now) speaker_set_level(s, a, s.next, !s.level);
        pit_write(p, now, 0x42, v);
        s.next = TIME_NEVER;
        bool level = false;
        if (c.gate) {
            Time rise = pit_one_shot_rise(p, c);
            if (rise <= now) {
                level = true;
            } else {
                s.next = rise;
            }
        }
        speaker_set_level(s, a, now, level);
        return true;
    }
    return false;
}
