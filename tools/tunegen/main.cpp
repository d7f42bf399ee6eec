// tunegen SCORE OUT [--wav PREVIEW.wav] [--samples DIR]
// Compiles the score into the module file OUT. --wav also pre-mixes one pass through the
// order table as the show would and writes it as an 8372 Hz WAV; --samples writes every
// instrument as a WAV (played at C-2, twice through its loop) into DIR.

#include "tune.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

void save(const std::string& path, const tunegen::Bytes& b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tunegen SCORE OUT [--wav PREVIEW.wav] [--samples DIR]\n");
        return 2;
    }
    try {
        std::ifstream in(argv[1]);
        if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
        std::stringstream text;
        text << in.rdbuf();
        const auto samples = tunegen::make_samples();
        const tunegen::Bytes file =
            tunegen::write_module(tunegen::compile_score(text.str(), samples));
        save(argv[2], file);
        for (int i = 3; i + 1 < argc; i += 2) {
            if (std::strcmp(argv[i], "--wav") == 0) {
                save(argv[i + 1], tunegen::wav_file(tunegen::premix(file).song, tunegen::MIX_RATE));
            } else if (std::strcmp(argv[i], "--samples") == 0) {
                for (int s = 0; s < tunegen::SAMPLE_SLOTS; ++s) {
                    const tunegen::Sample& x = samples[static_cast<std::size_t>(s)];
                    if (x.data.empty()) continue;
                    tunegen::Bytes pcm;
                    for (auto v : x.data) pcm.push_back(static_cast<std::uint8_t>(v + 128));
                    for (std::uint32_t k = 0; x.loops() && k < x.repeat_length; ++k)
                        pcm.push_back(static_cast<std::uint8_t>(x.data[x.repeat_start + k] + 128));
                    char name[64];
                    std::snprintf(name, sizeof name, "/%02d.wav", s + 1);
                    save(argv[i + 1] + std::string(name),
                         tunegen::wav_file(pcm, tunegen::MIX_RATE));
                }
            } else {
                throw std::runtime_error(std::string("unknown option ") + argv[i]);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tunegen: %s\n", e.what());
        return 1;
    }
    return 0;
}
