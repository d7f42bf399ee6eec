// tunegen SCORE OUT [--wav PREVIEW.wav] [--samples DIR] [--force]
// Compiles the score into the module file OUT. --wav also pre-mixes one pass through the
// order table as the show would and writes it as an 8372 Hz WAV; --samples writes every
// instrument as a WAV (played at C-2, twice through its loop) into DIR. A module the show
// has not the memory to load (the rule of qfasset check) is refused, or with --force
// written with a warning.
//
// A mistake on the command line is one line on standard error and status 2; a mistake in
// the score, or a file it cannot read or write, one line and status 1.

#include "pc/front_end.h"
#include "tool_cli.h"
#include "tune.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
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

// The size of the first picture the tune will load beside: quillf.001 in OUT's folder,
// else the default one (data/ beside tunegen, or an install's), else the largest the
// show reads; and where it came from, for the message.
unsigned picture_bytes(const std::string& out, std::string& from) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path bin = fs::read_symlink("/proc/self/exe", ec).parent_path();
    for (const fs::path& p : {fs::path(out).parent_path() / "quillf.001", bin / "data/quillf.001",
                              bin.parent_path() / "share/quillfern/data/quillf.001"}) {
        const auto size = fs::file_size(p.empty() ? "quillf.001" : p, ec);
        if (!ec) {
            from = "the first picture " + p.string();
            return static_cast<unsigned>(std::min<std::uintmax_t>(size, 65534));
        }
    }
    from = "a first picture of 65534 bytes, the largest the show reads";
    return 65534;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"tunegen: compiles a score into the show's module, quillf.000", "tunegen"};
    app.set_version_flag("-V,--version", "tunegen " QF_VERSION);
    app.footer("Examples:\n"
               "  tunegen tools/tunegen/quillfern.tune my/quillf.000\n"
               "  tunegen my.tune my/quillf.000 --wav preview.wav\n"
               "A mistake in the score stops tunegen with one line, `score line N: what is\n"
               "wrong`, and status 1; nothing is written. A mistake on the command line\n"
               "gives status 2.");
    toolcli::add_man_page_option(
        app, "tunegen", 1, QF_VERSION,
        {{"EXIT STATUS", "0 when the module was written; 1 for a mistake in the score or a file "
                         "that could not be read or written; 2 for a mistake on the command "
                         "line. Each failure is one line on standard error."},
         {"SEE ALSO", ".BR quillfern (6),\n.BR qfasset (1)"}});
    std::string score, out, wav, samples_dir;
    bool force = false;
    app.add_option("SCORE", score, "the score to compile")->required();
    app.add_option("OUT", out, "the module file to write (quillf.000 in a data folder)")
        ->required();
    app.add_option("--wav", wav,
                   "also one pass through the order, pre-mixed as the show does it: 8-bit mono "
                   "at 8372 Hz")
        ->type_name("PREVIEW.wav");
    app.add_option("--samples", samples_dir,
                   "every instrument as DIR/NN.wav (NN the sample number), played at C-2, twice "
                   "through its loop")
        ->type_name("DIR");
    app.add_flag("--force", force,
                 "write the module even when the show has not the memory to load it (a warning "
                 "instead of a refusal)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) { // --help, --version, --man-page
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "%s\n", toolcli::error_line(app, e, "tunegen").c_str());
        return 2;
    }
    try {
        std::ifstream in(score);
        if (!in) throw std::runtime_error("cannot read " + score);
        std::stringstream text;
        text << in.rdbuf();
        const auto samples = tunegen::make_samples();
        const tunegen::Bytes file =
            tunegen::write_module(tunegen::compile_score(text.str(), samples));
        // the rule of qfasset check: the show must have the memory to load it
        std::string picture;
        const unsigned picture_size = picture_bytes(out, picture);
        const tunegen::MemoryFit fit = tunegen::memory_fit(
            tunegen::read_module(file), MachineConfig{}.free_memory_kb, picture_size);
        if (!fit.fits && !force)
            throw std::runtime_error(out + " would not load: " + fit.shortfall + ", with " +
                                     picture +
                                     "; the show would say \"Muisti loppu!\"; nothing "
                                     "written (fewer patterns or shorter samples, or --force)");
        if (!fit.fits)
            std::fprintf(stderr, "tunegen: warning: %s will not load: %s, with %s\n", out.c_str(),
                         fit.shortfall.c_str(), picture.c_str());
        save(out, file);
        if (!wav.empty())
            save(wav, tunegen::wav_file(tunegen::premix(file).song, tunegen::MIX_RATE));
        if (!samples_dir.empty()) {
            for (int s = 0; s < tunegen::SAMPLE_SLOTS; ++s) {
                const tunegen::Sample& x = samples[static_cast<std::size_t>(s)];
                if (x.data.empty()) continue;
                tunegen::Bytes pcm;
                for (auto v : x.data) pcm.push_back(static_cast<std::uint8_t>(v + 128));
                for (std::uint32_t k = 0; x.loops() && k < x.repeat_length; ++k)
                    pcm.push_back(static_cast<std::uint8_t>(x.data[x.repeat_start + k] + 128));
                char name[64];
                std::snprintf(name, sizeof name, "/%02d.wav", s + 1);
                save(samples_dir + name, tunegen::wav_file(pcm, tunegen::MIX_RATE));
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tunegen: %s\n", e.what());
        return 1;
    }
    return 0;
}
