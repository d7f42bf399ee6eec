// WAV files of the host's sound: 16-bit PCM, mono, 48 kHz, written a quarter of a MB at a
// time under a temporary name (see host/files/output_file.h), the sizes filled in when it is
// closed. The sound ends at zero: its last 10 ms are faded out when they are not silent
// already (host/files/sound_tail.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/files/output_file.h"
#include "host/files/sound_tail.h"

// The rate of every WAV file: the host sound chain's (host/sound/audio_out.h).
constexpr int WAV_RATE = 48000;

struct WavWriter {
    OutputFile out;
    uint64_t samples = 0;         // written so far, those pending included
    std::vector<int16_t> pending; // not yet handed to the file (wav_close writes them)
    SoundTail tail;               // the last 10 ms, held back until the end
};

// Creates the file with a header for no samples yet; false (out.error) when it cannot.
bool wav_open(WavWriter& w, const std::string& path);
// False (out.error) once a write has failed; a failure shows at the write of the quarter
// MB that holds the samples, or at wav_close.
bool wav_write(WavWriter& w, const std::vector<int16_t>& samples);
// Writes the faded end, fills in the sizes, closes and puts the file in place; false
// (out.error) when writing failed, and then no file appears.
bool wav_close(WavWriter& w);
