#include "module_cmd.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "codec.h"
#include "music/module.h"
#include "music/premix.h"
#include "show_premix.h"

namespace qfasset {
namespace {

// The title, the 31 sample headers, the song length, a spare byte, the order table and
// the format tag: a file shorter than this holds no module (the show would play an empty
// song), which the commands refuse.
constexpr size_t MODULE_HEADER_BYTES = 20 + 30 * SAMPLE_COUNT + 2 + ORDER_ENTRIES + 4;

// What the show's loader and pre-mixer leave, and the names from the file's header.
struct Premixed : showmix::Premixed {
    std::string title;
    std::string sample_names[SAMPLE_COUNT];
};

std::string text_field(const Bytes& file, size_t at, size_t size) {
    std::string s;
    for (size_t i = at; i < at + size && i < file.size() && file[i]; i++) {
        s += file[i] >= 32 && file[i] < 127 ? static_cast<char>(file[i]) : '?';
    }
    return s;
}

// Loads and pre-mixes the module as the show does (showmix). A module the show would
// refuse is refused here with the show's own message.
Premixed premix_module(const std::string& path) {
    const Bytes file = read_file(path);
    if (file.empty()) throw AssetError(path + " is empty: no module");
    if (file.size() < MODULE_HEADER_BYTES) {
        throw AssetError(path + " is " + std::to_string(file.size()) +
                         " bytes, shorter than a module's header of " +
                         std::to_string(MODULE_HEADER_BYTES));
    }
    Premixed p;
    try {
        static_cast<showmix::Premixed&>(p) = showmix::premix_module(file);
    } catch (const std::runtime_error& e) {
        throw AssetError(path + ": the show does not load it: " + e.what());
    }
    p.title = text_field(file, 0, 20);
    for (int i = 0; i < SAMPLE_COUNT; i++) p.sample_names[i] = text_field(file, 20 + 30 * i, 22);
    return p;
}

void print_info(const std::string& path) {
    const Premixed p = premix_module(path);
    std::printf("title: \"%s\"\n", p.title.c_str());
    std::printf("samples:\n");
    for (int i = 0; i < SAMPLE_COUNT; i++) {
        if (p.length[i] == 0 && p.sample_names[i].empty()) continue;
        std::printf("  %2d \"%s\": %u bytes, volume %u", i + 1, p.sample_names[i].c_str(),
                    static_cast<unsigned>(p.length[i]), static_cast<unsigned>(p.volume[i]));
        if (p.loops[i]) {
            std::printf(", loops from %u to %u", static_cast<unsigned>(p.repeat_start[i]),
                        static_cast<unsigned>(p.length[i]));
        }
        std::printf("\n");
    }
    std::printf("song length: %u\norder table:", static_cast<unsigned>(p.song_length));
    for (int i = 0; i < p.song_length; i++) std::printf(" %u", static_cast<unsigned>(p.orders[i]));
    std::printf("\npatterns: %u\n", static_cast<unsigned>(p.pattern_count));
    for (size_t k = 0; k < p.lengths.size(); k++) {
        std::printf("  %zu: %u samples, %.2f s\n", k, static_cast<unsigned>(p.lengths[k]),
                    p.lengths[k] / static_cast<double>(MIX_RATE));
    }
}

void write_windows(const std::string& path, const std::string& dir) {
    const Premixed p = premix_module(path);
    std::filesystem::create_directories(dir);
    for (size_t k = 0; k < p.windows.size(); k++) {
        const Bytes& w = p.windows[k];
        write_file((std::filesystem::path(dir) / ("pattern-" + std::to_string(k) + ".u8")).string(),
                   Bytes(w.begin(), w.begin() + p.lengths[k]));
    }
}

void put_le(Bytes& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The patterns in the order the song plays them, once; a pattern of recorded length 0
// plays its whole window, as the playback handlers do. 8-bit unsigned mono PCM.
void write_render(const std::string& path, const std::string& out) {
    const Bytes pcm = showmix::song_pass(premix_module(path));
    Bytes wav;
    wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
    put_le(wav, static_cast<uint32_t>(36 + pcm.size()), 4);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(wav, 16, 4);
    put_le(wav, 1, 2); // PCM
    put_le(wav, 1, 2); // mono
    put_le(wav, MIX_RATE, 4);
    put_le(wav, MIX_RATE, 4); // bytes per second
    put_le(wav, 1, 2);        // block align
    put_le(wav, 8, 2);        // bits per sample
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    put_le(wav, static_cast<uint32_t>(pcm.size()), 4);
    wav.insert(wav.end(), pcm.begin(), pcm.end());
    write_file(out, wav);
}

} // namespace

void add_module_commands(CLI::App& app, ModuleCommands& m) {
    auto* module =
        app.add_subcommand("module", "the tune: read, pre-mixed and rendered as the show does")
            ->require_subcommand(1);
    module->footer("Examples:\n"
                   "  qfasset module info build/data/quillf.000\n"
                   "  qfasset module premix build/data/quillf.000 windows/\n"
                   "  qfasset module render build/data/quillf.000 tune.wav");
    m.info = module->add_subcommand("info", "title, samples, song, order table and patterns");
    m.info->footer("Example: qfasset module info build/data/quillf.000");
    m.info->add_option("FILE", m.file, "module file")->required();
    m.premix =
        module->add_subcommand("premix", "each pattern's pre-mixed window as DIR/pattern-K.u8");
    m.premix->footer("Example: qfasset module premix build/data/quillf.000 windows/\n"
                     "Each pattern's window as the show's pre-mixer leaves it: 8-bit unsigned\n"
                     "mono at 8372 Hz.");
    m.premix->add_option("FILE", m.file, "module file")->required();
    m.premix->add_option("DIR", m.out, "directory to write")->required();
    m.render = module->add_subcommand("render", "one pass through the song as an 8-bit mono WAV");
    m.render->footer("Example: qfasset module render build/data/quillf.000 tune.wav\n"
                     "One pass through the order table at 8372 Hz, 8-bit mono.");
    m.render->add_option("FILE", m.file, "module file")->required();
    m.render->add_option("OUT", m.out, "WAV file to write")->required();
}

bool run_module_commands(const ModuleCommands& m) {
    if (m.info->parsed()) {
        print_info(m.file);
    } else if (m.premix->parsed()) {
        write_windows(m.file, m.out);
    } else if (m.render->parsed()) {
        write_render(m.file, m.out);
    } else {
        return false;
    }
    return true;
}

} // namespace qfasset
