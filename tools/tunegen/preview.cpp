// The preview: the tune pre-mixed by the show's own loader and pre-mixer (showmix), so
// that it can be heard and measured as the show will play it.

#include "show_premix.h"
#include "tune.h"

namespace tunegen {

Render premix(const Bytes& file) {
    const showmix::Premixed p = showmix::premix_module(file);
    Render r;
    for (int k = 0; k < p.pattern_count; ++k) r.patterns.push_back(showmix::pattern_samples(p, k));
    r.song = showmix::song_pass(p);
    return r;
}

Bytes wav_file(const Bytes& pcm, int rate) {
    Bytes w;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) w.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        w.push_back(static_cast<std::uint8_t>(v));
        w.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i) w.push_back(static_cast<std::uint8_t>(t[i]));
    };
    tag("RIFF");
    u32(static_cast<std::uint32_t>(36 + pcm.size()));
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate));
    u16(1);
    u16(8);
    tag("data");
    u32(static_cast<std::uint32_t>(pcm.size()));
    w.insert(w.end(), pcm.begin(), pcm.end());
    if (pcm.size() % 2) w.push_back(0);
    return w;
}

} // namespace tunegen
