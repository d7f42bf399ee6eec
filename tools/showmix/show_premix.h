// The show's own module loader and pre-mixer, run on a virtual PC for the tools: qfasset's
// module commands and tunegen's preview hear the tune exactly as the show will play it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace showmix {

constexpr int SAMPLES = 31;              // sample slots of a module
constexpr int ORDERS = 128;              // entries of the order table
constexpr uint32_t WINDOW_BYTES = 65536; // one pattern's pre-mix window

// What the loader and the pre-mixer leave, copied out of the virtual PC.
struct Premixed {
    uint16_t length[SAMPLES], repeat_start[SAMPLES]; // as the loader keeps them
    uint8_t volume[SAMPLES], loops[SAMPLES];
    uint8_t song_length = 0;
    uint8_t orders[ORDERS];
    uint8_t pattern_count = 0;
    std::vector<std::vector<uint8_t>> windows; // each pattern's whole window
    std::vector<uint16_t> lengths;             // samples the pre-mixer recorded, 0 = 65536
};

// Loads and pre-mixes a module file as the show does, on a virtual PC with the most
// conventional memory it offers and the file as quillf.000; the instant machine, which
// draws no picture (its screen is not rendered) and lets no time pass while it works. A module the show refuses
// throws std::runtime_error with the show's own message.
Premixed premix_module(const std::vector<uint8_t>& file);

// Pattern k as the playback handlers send it: its recorded length, or the whole window
// when the recorded length is 0. Unsigned 8-bit samples at the show's mixing rate.
std::vector<uint8_t> pattern_samples(const Premixed& p, int k);
// One pass through the order table.
std::vector<uint8_t> song_pass(const Premixed& p);

} // namespace showmix
