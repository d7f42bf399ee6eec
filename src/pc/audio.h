// Sound output of the machine: the levels of the sound devices over virtual time, made
// into one stream at a fixed rate, for the front end to resample.
//
//   rate         14318180 / 288 Hz (49715.9 Hz): one sample per 24 PIT input-clock ticks
//   sample k     converter, card: the mean level over [T(k), T(k+1)), T(k) = the start of
//                PIT tick 24 k; speaker: its band-limited level at the middle of sample
//                k - AUDIO_SPEAKER_DELAY
//   level unit   1/128: the converter's byte b gives b - 128, centre 0; the same for
//                the Sound Blaster's output byte
//   speaker      0 (output low or speaker off) or the loudness the board mixes it at
//
// Every device holds a level from the time it sets it until it sets another. The
// converter's and the card's steps are integrated exactly in picoseconds, so a change
// inside a sample's interval counts with its exact share. The speaker switches between
// two levels at the PIT's own edges thousands of times a second, and a box over each
// sample would fold the harmonics of that carrier into the audible band, so its steps go
// in band-limited, and its analogue side centres its stretches of pulse-width modulation
// on the levels held around them (see audio.cpp). Each device is counted relative to its
// rest level (the converter's centre, the speaker's silence, the card's 80h), so a
// machine whose devices stay at rest gives samples of exactly 0.
//
// The converter's and the card's sums are kept in integers (level x picoseconds) and
// turned into a float once per sample; the speaker's edges are summed in integers too
// (each edge's band-limited rise into the differences between samples, whose running sum
// is the level), and its offsets' shares in doubles in time order, whatever the takes
// are; so the same inputs give the same samples bit for bit.
//
// The devices only record their changes of level; the stream makes samples of them when
// it is taken, so a machine nobody listens to spends nothing on its sound beyond the
// record.
//
// Not modelled: the converter's output filter, the speaker's cone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/clock.h"

constexpr uint64_t AUDIO_RATE_NUM = 14318180; // stream rate = AUDIO_RATE_NUM / AUDIO_RATE_DEN Hz
constexpr uint64_t AUDIO_RATE_DEN = 288;      // 12 (the PIT's divider) x 24 ticks per sample
constexpr double AUDIO_RATE = static_cast<double>(AUDIO_RATE_NUM) / AUDIO_RATE_DEN;
constexpr int AUDIO_LEVEL_UNIT = 128; // levels are in 1/128 of full scale

// Samples kept for a front end that does not take them (about 5.3 s); older ones are
// dropped. Changes of level kept per device between takes: a device that records more
// starts the record again from its last change, the samples before it lost, so a
// machine nobody listens to needs no more memory as it runs.
// The speaker's samples come this many samples after the converter's and the card's
// (its path looks ahead), and its analogue side fades an offset over this long.
constexpr uint64_t AUDIO_SPEAKER_DELAY = 28; // 0.56 ms
constexpr Time AUDIO_SPEAKER_FADE = 80 * PS_PER_MS;
// Edges of the speaker at most this far apart make a stretch of fast switching (the
// pulse-width modulation of a sample player, a tone above 2.5 kHz).
constexpr Time AUDIO_SPEAKER_RUN_GAP = 200 * PS_PER_US;
// A change of the speaker's level after it has been held this long is faded in.
constexpr Time AUDIO_SPEAKER_HOLD = 5 * PS_PER_MS;
// The speaker's band-limited step reaches this many samples either side of its edge.
constexpr int AUDIO_SPEAKER_STEP_HALF = 6;

constexpr uint64_t AUDIO_MAX_PENDING = 1 << 18;
constexpr size_t AUDIO_MAX_STEPS = 1 << 16;

enum AudioSource {
    AUDIO_DAC,           // the D/A converter on a parallel data port
    AUDIO_SPEAKER,       // the PC speaker
    AUDIO_SOUND_BLASTER, // the Sound Blaster's DSP output
    AUDIO_SOURCE_COUNT
};

struct AudioStep {
    Time t;        // from here
    int32_t level; // the device holds this level
};

// A fade of the speaker's analogue side: from t its output is moved by -delta x fade,
// the fade falling from 1 to 0 over AUDIO_SPEAKER_FADE.
struct AudioOffset {
    Time t;
    double delta; // in AUDIO_LEVEL_UNIT steps
};

struct AudioInput {
    int32_t level;                // level in force, in AUDIO_LEVEL_UNIT steps from the rest level
    Time since;                   // time of the last change (no change may come before it)
    int32_t base;                 // level at Audio::from, before the steps
    std::vector<AudioStep> steps; // changes after Audio::from, in time order
};

// What the speaker's path hands the stream, for tools that measure its sound against a
// model of their own: every change of the speaker's level, and every offset its
// analogue side fades (see audio_take).
struct AudioSpeakerLog {
    std::vector<AudioStep> levels;
    std::vector<AudioOffset> offsets;
};

// The starts of consecutive samples, one addition each: sample k starts at
// ceil(k x den_ps / num) picoseconds.
struct AudioSampleEdges {
    uint64_t k;    // the sample whose end is `end`
    Time end;      // the start of sample k + 1
    uint64_t q, r; // (k + 1) x den_ps = q x num + r
};

// The speaker's edges are added in this many lanes of rises, summed when taken.
constexpr int AUDIO_EDGE_LANES = 2;

// The speaker's path: its record is in[AUDIO_SPEAKER], kept until no sample still to
// come looks at it; these follow its stretches of fast switching.
struct AudioSpeakerPath {
    size_t looked;                    // steps of the record looked at for fast stretches
    bool in_run;                      // the last step looked at is inside one
    bool run_ended;                   // the last step looked at ended one
    bool fading;                      // the last step looked at was faded in after a hold
    size_t run_edges;                 // its edges so far
    bool has_last;                    // a step has been looked at since the path's start
    Time last;                        // the time of that step, or of the start
    std::vector<AudioOffset> offsets; // offsets whose fade has not ended, in time order
    size_t rendered;                  // steps of the record whose rises are in `rise`
    int32_t held;                     // the running sum of the rises up to sample Audio::first
    std::vector<int32_t> rises[AUDIO_EDGE_LANES]; // rises of sample Audio::first + i, to sum
};

struct Audio {
    AudioInput in[AUDIO_SOURCE_COUNT];
    AudioSpeakerPath speaker;
    AudioSpeakerLog* speaker_log; // wiring: a measuring tool's record, or nullptr
    bool handed_over;             // changes go elsewhere: each is kept as a step
    bool unheard;                 // nobody takes the sound: each device keeps its level alone
    uint64_t first;               // index of the first sample not yet taken
    Time from;                    // the levels before this time are summed into `partial`
    int64_t partial;              // level x picoseconds of sample `first` summed so far
    std::vector<int64_t> acc;     // scratch of audio_take: the sums of the samples taken
    std::vector<double> spk;      // scratch of audio_take: the speaker's part of them
    std::vector<Time> centres;    // scratch of audio_take: the speaker's time for each
};

// Start of sample k's interval.
Time audio_sample_time(uint64_t k);
// Power-on: every device at rest, nothing integrated.
void audio_reset(Audio& a, Time now);
// Nobody will take the sound (a front end without sound output): from now on the devices'
// changes are neither kept nor integrated, and audio_take gives no samples.
void audio_unheard(Audio& a);
// A device's level changes at t (not before the last change of the same device).
inline void audio_set_level(Audio& a, AudioSource src, Time t, int32_t level);
// The same in every case, out of line: audio_set_level comes here for a change earlier
// than the device's last, a record grown full, a change before the stream's start, or a
// measuring tool's record.
void audio_record_level(Audio& a, AudioSource src, Time t, int32_t level);
// Sound made away from the machine: the machine's record goes on, and each hand-over moves
// the changes recorded up to now to `out` (copied: the record keeps its room and its memory
// for the next ones), which audio_receive adds to `into` (taking the batch's room over
// when it can, `changes` then coming back with the room `into` had), on which audio_take
// then gives the samples that audio_take on the machine's record would have given. The first
// hand-over copies the whole record; `a` is never taken from again.
struct AudioChanges {
    Time now;
    std::vector<AudioStep> steps[AUDIO_SOURCE_COUNT];
};
void audio_hand_over_first(Audio& a, Time now, Audio& into);
void audio_hand_over(Audio& a, Time now, AudioChanges& out);
void audio_receive(Audio& into, AudioChanges& changes);
// Appends every sample whose interval has ended by now, as a fraction of full scale
// (the converter's full swing is -1 to 127/128). Returns how many were appended.
size_t audio_take(Audio& a, Time now, std::vector<float>& out);

// A change of level that is kept: appended to the device's record, out of line, as it
// comes from every write that changes a device.
void audio_append_level(Audio& a, AudioSource src, Time t, int32_t level);

// The common case inline: nobody hears the sound, and only the level is kept.
inline void audio_set_level(Audio& a, AudioSource src, Time t, int32_t level) {
    if (a.unheard) {
        a.in[src].level = level;
        return;
    }
    audio_append_level(a, src, t, level);
}
