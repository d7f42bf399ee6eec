#include "show_premix.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

#include "music/module.h"
#include "music/orchestration.h"
#include "music/premix.h"
#include "pc/machine.h"
#include "pc/runtime.h"

namespace showmix {
namespace {

static_assert(SAMPLES == SAMPLE_COUNT && ORDERS == ORDER_ENTRIES);

constexpr const char* LOADING_LINE = "\nLoading and preparing...";

std::function<void()> g_program;
void run_program() {
    g_program();
}

void on_console(void* ctx, const std::string& text) {
    *static_cast<std::string*>(ctx) += text;
}

} // namespace

Premixed premix_module(const std::vector<uint8_t>& file) {
    auto machine = std::make_unique<Machine>();
    const MemoryFiles files{{"quillf.000", file}};
    MachineConfig cfg;
    cfg.free_memory_kb = MAX_FREE_MEMORY_KB;
    cfg.profile = PROFILE_INSTANT; // the bytes are the same on every machine: no time passes
    cfg.read_file = machine_memory_files(&files);
    std::string console;
    HostHooks hooks;
    hooks.ctx = &console;
    hooks.on_console = on_console;
    machine_power_on(*machine, cfg, hooks);
    machine_set_render(*machine, false); // nobody sees its screen

    Premixed p;
    bool finished = false;
    g_program = [&] {
        reset_music_data();
        read_module_header();
        reserve_premix_windows();
        read_module_body();
        for (int i = 0; i < SAMPLE_COUNT; i++) {
            p.length[i] = sample_length[i];
            p.repeat_start[i] = sample_repeat_start[i];
            p.volume[i] = sample_volume[i];
            p.loops[i] = sample_loops[i];
        }
        p.song_length = song_length;
        std::copy(order_table, order_table + ORDER_ENTRIES, p.orders);
        p.pattern_count = pattern_count;
        for (uint16_t k = 0; k < pattern_count; k++) {
            premix_pattern(k);
            const uint8_t* w = far_pointer(premix_seg[k], 0);
            p.windows.emplace_back(w, w + WINDOW_BYTES);
            p.lengths.push_back(premix_count);
        }
        finished = true;
    };
    RunResult r = machine_run(*machine, run_program);
    g_program = nullptr;
    if (!finished) {
        std::string why = console.rfind(LOADING_LINE, 0) == 0
                              ? console.substr(std::strlen(LOADING_LINE))
                              : console;
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
        while (!why.empty() && why.front() == '\n') why.erase(0, 1);
        throw std::runtime_error(why.empty() ? r.reason : why);
    }
    return p;
}

std::vector<uint8_t> pattern_samples(const Premixed& p, int k) {
    const std::vector<uint8_t>& w = p.windows.at(static_cast<size_t>(k));
    uint32_t n =
        p.lengths[static_cast<size_t>(k)] ? p.lengths[static_cast<size_t>(k)] : WINDOW_BYTES;
    return std::vector<uint8_t>(w.begin(), w.begin() + n);
}

std::vector<uint8_t> song_pass(const Premixed& p) {
    std::vector<uint8_t> pcm;
    for (int i = 0; i < p.song_length; i++) {
        const std::vector<uint8_t> s = pattern_samples(p, p.orders[i]);
        pcm.insert(pcm.end(), s.begin(), s.end());
    }
    return pcm;
}

} // namespace showmix
