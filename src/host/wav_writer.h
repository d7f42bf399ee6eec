// WAV files of the host's sound: 16-bit PCM, mono, 48 kHz, written as it comes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct WavWriter {
    std::FILE* file = nullptr;
    uint64_t samples = 0; // written so far
};

// Creates the file with a header for no samples yet; false when it cannot be created.
bool wav_open(WavWriter& w, const std::string& path);
void wav_write(WavWriter& w, const std::vector<int16_t>& samples);
// Fills in the sizes and closes; false when writing failed.
bool wav_close(WavWriter& w);
