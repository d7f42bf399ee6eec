// The loaders of the show run on one input as their file, on a virtual PC, with the
// invariants that must hold whatever the file holds. Shared by the libFuzzer targets in
// this folder and by the test that replays the inputs kept in fuzz/regressions/.
//
//   harness   loaders                                              file
//   picture   load_picture, load_iff_picture, load_raw_picture      quillf.001
//   font      load_font_shared, load_font, load_font_text           quillf.002
//   module    read_module_header ... read_module_body, every        quillf.000
//             pattern pre-mixed, the samples freed; the program's
//             own exits ("Bad module!", "Out of memory!") allowed
//
// Each returns "" when every invariant held, else what broke. The plain entries take the
// input as the whole file, with 600 KB free for the pictures and fonts and 620 KB for the
// module, and the file always opens and reads whole. The controlled entries, which the
// fuzz targets use, take the machine's set-up from the input's first two bytes, so that
// the loaders' failure paths are fuzzed too:
//
//   byte   bits   meaning
//   0      0-7    free memory: value x 620 / 255 KB, the whole range the show allows
//   1      6-7    3: the file cannot be opened (as if missing)
//          0-3    k, 1 to 15: the k-th read of the file comes short ...
//          4-5    ... giving s quarters (0 to 3) of what was asked and what the file holds
//   2...          the file
//
// An input shorter than two bytes is the empty file with 600 KB (620 for the module). Out-of-bounds
// accesses of host memory are left to AddressSanitizer; the harnesses check what it cannot see
// inside the 1 MB address space: the DOS memory-control-block chain, guard bytes around the blocks
// a loader is given, the video window past what a picture may write, memory outside the DOS arena,
// and what a failing loader promises to leave alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct Machine;

std::string fuzz_pictures(const uint8_t* data, size_t size);
std::string fuzz_fonts(const uint8_t* data, size_t size);
std::string fuzz_module(const uint8_t* data, size_t size);
std::string fuzz_pictures_controlled(const uint8_t* data, size_t size);
std::string fuzz_fonts_controlled(const uint8_t* data, size_t size);
std::string fuzz_module_controlled(const uint8_t* data, size_t size);
// How many loaders returned 0 (for the module: 1 when it was loaded and pre-mixed) in
// the last of those runs.
int fuzz_loaded_count();

// The memory-control-block chain of the machine's DOS, walked from its first block.
struct McbChain {
    std::string problem; // "" when the chain is whole and ends at the top of memory
    int owned_blocks;    // blocks with an owner
    int blocks;          // all blocks
};
McbChain mcb_chain(const Machine& m);
