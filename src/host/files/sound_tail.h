// The end of a file's sound: the last 10 ms are held back as the sound comes, and when
// the file ends they are brought to zero with a raised cosine, unless they are all zero
// already, so that no file ends (or loops) on a step. The WAV and the video writers use it
// for every device's sound alike.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct SoundTail {
    size_t length = 0;         // samples held: 10 ms at the file's rate
    std::vector<int16_t> held; // the newest samples, at most `length`
};

// Starts a tail of 10 ms at rate samples a second.
void sound_tail_start(SoundTail& t, int rate);
// Takes n samples; appends to out those that can no longer be among the last 10 ms.
void sound_tail_push(SoundTail& t, const int16_t* samples, size_t n, std::vector<int16_t>& out);
// The end of the sound: appends the held samples to out, faded over their length when one
// of them is not zero (the last one becomes zero), and empties the tail.
void sound_tail_finish(SoundTail& t, std::vector<int16_t>& out);
